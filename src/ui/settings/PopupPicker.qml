import QtQuick
import QtQuick.Controls
import Vesper.Settings

// A settings row: its title in a 60-point column, then a pop-up menu. The
// menu takes the focus with Tab; Space or Enter opens it, the arrows move in
// it, Enter picks; screen readers hear the title.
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
        // Enter on a closed menu opens it when the key comes up (as Space
        // does); on an open one it picks, as the menu itself handles it.
        property bool openOnRelease: false
        Keys.onPressed: event => {
            const enter = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
            box.openOnRelease = enter && !box.popup.visible
            event.accepted = box.openOnRelease
        }
        Keys.onReleased: event => {
            const enter = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
            if (!enter || !box.openOnRelease) {
                event.accepted = false
                return
            }
            box.openOnRelease = false
            box.popup.open()
            event.accepted = true
        }
        background: Rectangle {
            implicitHeight: 26
            radius: 6
            color: box.pressed ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.1)
            border.color: Qt.rgba(1, 1, 1, 0.12)
            FocusRing {
                target: box
            }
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
