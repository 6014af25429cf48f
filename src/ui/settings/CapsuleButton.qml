import QtQuick
import Vesper.Settings

// A plain button drawn as a capsule: an optional symbol and a text. Space
// and Enter press it too; screen readers call it by `accessibleName`.
Rectangle {
    id: button
    property string icon
    property string text
    property string accessibleName: text
    property int fontSize: Theme.caption
    property color textColor: "white"
    property real horizontalPadding: 12
    property real verticalPadding: 5
    signal clicked

    implicitWidth: row.implicitWidth + 2 * horizontalPadding
    implicitHeight: row.implicitHeight + 2 * verticalPadding
    radius: height / 2
    color: area.pressed ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(1, 1, 1, 0.1)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.icon !== ""
            name: button.icon
            size: button.fontSize
            color: button.textColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font.pixelSize: button.fontSize
            font.weight: Font.Medium
            color: button.textColor
        }
    }
    PressArea {
        id: area
        objectName: button.objectName + "Press"
        anchors.fill: parent
        ringMargin: 2
        name: button.accessibleName
        onActivated: button.clicked()
    }
}
