import QtQuick
import Vesper.Settings

// What the dictation needs from this desktop — the microphone, the way keys
// reach the focused application, the hotkey — one row each with its state
// and what serves it or what is missing; a link to the sound settings or the
// help while one is missing.
SettingsCard {
    id: section
    required property PermissionsSectionModel model

    icon: "lock.shield.fill"
    title: "PERMISSIONS"

    Column {
        width: parent.width
        spacing: 8

        // One item per row, kept while the rows are read again at each check.
        PermissionDot {
            objectName: "micDot"
            width: parent.width
            row: section.model.rows[0]
            onRequested: section.model.requestPermission(0)
        }
        PermissionDot {
            objectName: "keyboardDot"
            width: parent.width
            row: section.model.rows[1]
            onRequested: section.model.requestPermission(1)
        }
        PermissionDot {
            objectName: "shortcutDot"
            width: parent.width
            row: section.model.rows[2]
            onRequested: section.model.requestPermission(2)
        }

        // Which of the hotkey and the paste is missing, and the fix.
        Text {
            objectName: "accessProblem"
            width: parent.width
            visible: text !== ""
            text: section.model.accessProblem
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.caption2
            color: Theme.secondary
        }

        Item {
            objectName: "systemSettingsLink"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !section.model.allGranted
            implicitWidth: linkRow.implicitWidth
            implicitHeight: linkRow.implicitHeight

            Row {
                id: linkRow
                spacing: 4
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.up.forward.square"
                    size: Theme.caption2
                    color: Theme.accent
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: section.model.settingsLinkText
                    font.pixelSize: Theme.caption2
                    color: Theme.accent
                }
            }
            PressArea {
                anchors.fill: parent
                role: Accessible.Link
                name: section.model.settingsLinkText
                onActivated: section.model.openSystemSettings()
            }
        }
    }
}
