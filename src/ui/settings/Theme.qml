pragma Singleton
import QtQuick

// The settings window's colours and text sizes.
QtObject {
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.55)
    readonly property color accent: "#007AFF"
    readonly property color green: "#34C759"
    readonly property color red: "#FF3B30"
    readonly property color orange: "#FF9500"
    readonly property int body: 13
    readonly property int caption: 12
    readonly property int caption2: 11
}
