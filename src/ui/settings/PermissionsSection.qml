import QtQuick
import Vesper.Settings

// Microphone, speech and keyboard access as three dots; a link to the
// desktop's settings while one is missing.
SettingsCard {
    id: section
    required property PermissionsSectionModel model

    icon: "lock.shield.fill"
    title: "PERMISSIONS"

    Column {
        width: parent.width
        spacing: 8

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            PermissionDot {
                objectName: "micDot"
                name: "Micro"
                icon: "mic.fill"
                ok: section.model.hasMic
                onRequested: section.model.requestPermission(0)
            }
            PermissionDot {
                objectName: "speechDot"
                name: "Vocale"
                icon: "waveform"
                ok: section.model.hasSpeech
                onRequested: section.model.requestPermission(1)
            }
            PermissionDot {
                objectName: "accessDot"
                name: "Accessibilite"
                icon: "accessibility"
                ok: section.model.hasAccess
                onRequested: section.model.requestPermission(2)
            }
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
                    text: "Ouvrir Reglages Systeme"
                    font.pixelSize: Theme.caption2
                    color: Theme.accent
                }
            }
            PressArea {
                anchors.fill: parent
                role: Accessible.Link
                name: "Ouvrir Reglages Systeme"
                onActivated: section.model.openSystemSettings()
            }
        }
    }
}
