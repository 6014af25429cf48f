import QtQuick
import QtQuick.Controls
import Vesper.Settings

// A settings row: its title in a 60-point column, then a pop-up menu.
Row {
    id: row
    property string title
    property alias labels: box.model
    property alias currentIndex: box.currentIndex
    property alias picker: box
    signal picked(int index)

    spacing: 8

    Text {
        anchors.verticalCenter: parent.verticalCenter
        width: 60
        text: row.title
        font.pixelSize: Theme.body
        color: Theme.secondary
    }
    ComboBox {
        id: box
        objectName: row.objectName + "Box"
        width: 240
        font.pixelSize: Theme.body
        palette.button: Qt.rgba(1, 1, 1, 0.1)
        palette.buttonText: "white"
        palette.window: "#22263d"
        palette.windowText: "white"
        palette.text: "white"
        palette.base: "#22263d"
        palette.highlight: Theme.accent
        palette.highlightedText: "white"
        palette.light: Qt.rgba(1, 1, 1, 0.2)
        palette.mid: Qt.rgba(1, 1, 1, 0.3)
        palette.dark: Qt.rgba(1, 1, 1, 0.5)
        onActivated: index => row.picked(index)
    }
}
