import QtQuick
import Vesper.Settings

// One thing the dictation needs: a dot and symbol in the colour of its state
// (green: works, blue: asked at the first use or being asked, orange:
// missing), its name and state in words, then what serves it or what is
// missing. A click on a missing one asks again or opens the help.
Item {
    id: dot
    /// One row of PermissionsSectionModel.rows: name, icon, state, label, detail.
    property var row
    readonly property string name: dot.row ? dot.row.name : ""
    readonly property string icon: dot.row ? dot.row.icon : ""
    /// "granted", "pending" or "missing".
    readonly property string status: dot.row ? dot.row.state : "missing"
    readonly property string label: dot.row ? dot.row.label : ""
    readonly property string detail: dot.row ? dot.row.detail : ""
    readonly property bool ok: status === "granted"
    readonly property color tint: status === "granted" ? Theme.green
                                  : status === "pending" ? Theme.accent : Theme.orange
    signal requested

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width
        spacing: 2

        Row {
            id: heading
            spacing: 4

            Rectangle {
                objectName: "dot"
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: dot.tint
            }
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: dot.icon
                size: Theme.caption2
                color: dot.tint
            }
            Text {
                objectName: "stateText"
                anchors.verticalCenter: parent.verticalCenter
                text: dot.label === "" ? dot.name : dot.name + " : " + dot.label
                font.pixelSize: Theme.caption2
                color: Theme.secondary
            }
        }
        Text {
            objectName: "detail"
            width: parent.width
            visible: text !== ""
            leftPadding: 10
            text: dot.detail
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.caption2
            color: Theme.secondary
        }
    }
    PressArea {
        anchors.fill: parent
        cursorShape: dot.ok ? Qt.ArrowCursor : Qt.PointingHandCursor
        name: dot.name + " : " + (dot.label === "" ? (dot.ok ? "accordé" : "manquant") : dot.label)
        description: dot.ok ? "" : "Demander à nouveau"
        onActivated: if (!dot.ok) dot.requested()
    }
}
