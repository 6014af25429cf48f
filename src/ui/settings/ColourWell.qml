import QtQuick
import QtQuick.Dialogs
import QtQuick.Window
import Vesper.Settings

// A colour swatch with its label; a click, Space or Enter opens the colour dialog.
Row {
    id: well
    property string label
    property color colour
    signal picked(color c)

    spacing: 6

    Rectangle {
        objectName: "swatch"
        anchors.verticalCenter: parent.verticalCenter
        width: 34
        height: 20
        radius: 5
        color: well.colour
        border.color: Qt.rgba(1, 1, 1, 0.3)
        border.width: 1
        PressArea {
            objectName: "swatchPress"
            anchors.fill: parent
            name: "Couleur " + well.label.toLowerCase()
            description: well.colour.toString()
            onActivated: {
                dialog.selectedColor = well.colour
                dialog.open()
            }
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: well.label
        font.pixelSize: Theme.caption
        color: "white"
    }
    ColorDialog {
        id: dialog
        objectName: "colourDialog"
        title: well.label
        // Found from the well: the view is not in its window yet when this is made.
        parentWindow: well.Window.window
        onAccepted: well.picked(selectedColor)
    }
}
