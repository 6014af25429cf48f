import QtQuick
import Vesper.Settings

// One permission: a green or orange dot and symbol, then its name. A click
// asks again for a missing permission.
Item {
    id: dot
    property string name
    property string icon
    property bool ok
    signal requested

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        spacing: 4

        Rectangle {
            objectName: "dot"
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: dot.ok ? Theme.green : Theme.orange
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: dot.icon
            size: Theme.caption2
            color: dot.ok ? Theme.green : Theme.orange
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: dot.name
            font.pixelSize: Theme.caption2
            color: Theme.secondary
        }
    }
    PressArea {
        anchors.fill: parent
        cursorShape: dot.ok ? Qt.ArrowCursor : Qt.PointingHandCursor
        name: dot.name + (dot.ok ? " : accordé" : " : manquant")
        description: dot.ok ? "" : "Demander à nouveau"
        onActivated: if (!dot.ok) dot.requested()
    }
}
