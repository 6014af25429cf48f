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
    property int titleWidth: 60
    property int boxWidth: 240
    signal picked(int index)

    spacing: 8

    Text {
        anchors.verticalCenter: parent.verticalCenter
        width: row.titleWidth
        text: row.title
        font.pixelSize: Theme.body
        color: Theme.secondary
    }
    ComboBox {
        id: box
        objectName: row.objectName + "Box"
        width: row.boxWidth
        font.pixelSize: Theme.body
        background: Rectangle {
            implicitHeight: 26
            radius: 6
            color: box.pressed ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.1)
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
        contentItem: Text {
            leftPadding: 10
            rightPadding: box.indicator.width + 4
            text: box.displayText
            font: box.font
            color: "white"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        Accessible.name: row.title
        Accessible.role: Accessible.ComboBox
        onActivated: index => row.picked(index)
    }
}
