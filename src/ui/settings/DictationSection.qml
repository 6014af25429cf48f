import QtQuick
import QtQuick.Controls
import Vesper.Settings

// The dictation mode, language, output and microphone pickers, the hotkey, the
// sounds and music switches and the test button.
SettingsCard {
    id: section
    required property DictationSectionModel model
    required property LaunchAtLogin launchAtLogin

    icon: "mic.fill"
    title: "DICTÉE"

    Column {
        width: parent.width
        spacing: 10

        PopupPicker {
            objectName: "modePicker"
            title: "Mode"
            labels: section.model.modeLabels
            currentIndex: section.model.modeIndex
            onPicked: index => section.model.modeIndex = index
        }
        PopupPicker {
            objectName: "languagePicker"
            title: "Langue"
            labels: section.model.languageLabels
            currentIndex: section.model.languageIndex
            onPicked: index => section.model.languageIndex = index
        }
        PopupPicker {
            objectName: "outputPicker"
            title: "Sortie"
            labels: section.model.outputLabels
            currentIndex: section.model.outputIndex
            onPicked: index => section.model.outputIndex = index
        }
        // Which way a dictation takes here in that mode, and why.
        Text {
            objectName: "outputNote"
            width: parent.width
            visible: text !== ""
            text: section.model.outputNote
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
        PopupPicker {
            objectName: "microphonePicker"
            title: "Micro"
            labels: section.model.microphoneLabels
            currentIndex: section.model.microphoneIndex
            onPicked: index => section.model.microphoneIndex = index
        }

        Item {
            width: parent.width
            height: modifyButton.height
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Raccourci"
                font.pixelSize: Theme.body
                color: Theme.secondary
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text {
                    objectName: "hotkeyChord"
                    anchors.verticalCenter: parent.verticalCenter
                    text: section.model.recording ? "Appuyez sur le raccourci…" : section.model.chord
                    font.pixelSize: Theme.body
                    color: "white"
                }
                CapsuleButton {
                    id: modifyButton
                    objectName: "hotkeyModifyButton"
                    icon: "keyboard"
                    text: section.model.recording ? "Annuler" : "Modifier"
                    accessibleName: section.model.recording
                                    ? "Annuler l'enregistrement du raccourci"
                                    : "Modifier le raccourci " + section.model.chord
                    onClicked: {
                        if (section.model.recording) {
                            section.model.cancelRecording()
                        } else {
                            section.model.startRecording()
                            recorder.forceActiveFocus()
                        }
                    }
                }
            }
            // Takes the keys while recording: the next chord pressed.
            Item {
                id: recorder
                objectName: "hotkeyRecorder"
                focus: section.model.recording
                Keys.onPressed: event => {
                    if (!section.model.recording)
                        return
                    if (!event.isAutoRepeat)
                        section.model.recordKey(event.nativeScanCode, true)
                    event.accepted = true
                }
                Keys.onReleased: event => {
                    if (!section.model.recording)
                        return
                    if (!event.isAutoRepeat)
                        section.model.recordKey(event.nativeScanCode, false)
                    event.accepted = true
                }
            }
        }
        // Where the desktop binds the keys (its portal): its own dialog or settings.
        CapsuleButton {
            objectName: "hotkeyChooseButton"
            x: parent.width - width
            visible: section.model.canChooseKeys
            icon: "keyboard"
            text: "Choisir le raccourci…"
            accessibleName: "Choisir le raccourci dans les réglages du bureau"
            onClicked: section.model.chooseKeys()
        }
        Text {
            objectName: "hotkeyMessage"
            width: parent.width
            visible: text !== ""
            text: section.model.hotkeyMessage
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.caption
            color: Theme.red
        }

        Item {
            width: parent.width
            height: launchSwitch.implicitHeight
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Lancer au démarrage"
                font.pixelSize: Theme.body
                color: Theme.secondary
            }
            Switch {
                id: launchSwitch
                objectName: "launchAtLoginSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                checked: section.launchAtLogin.enabled
                onToggled: section.launchAtLogin.enabled = checked
                Accessible.name: "Lancer au démarrage"
                Keys.onReturnPressed: launchSwitch.toggleByKey()
                Keys.onEnterPressed: launchSwitch.toggleByKey()
                function toggleByKey() {
                    launchSwitch.toggle()
                    launchSwitch.toggled()
                }
                FocusRing {}
            }
        }

        Item {
            width: parent.width
            height: Math.max(soundsSwitch.implicitHeight, soundsSwitchLabel.implicitHeight)
            Text {
                id: soundsSwitchLabel
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.right: soundsSwitch.left
                anchors.rightMargin: 8
                text: "Sons"
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.body
                color: Theme.secondary
            }
            Switch {
                id: soundsSwitch
                objectName: "soundsSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                activeFocusOnTab: true
                Accessible.name: "Sons"
                Accessible.role: Accessible.CheckBox
                checked: section.model.soundsEnabled
                onToggled: section.model.soundsEnabled = checked
                Keys.onReturnPressed: {
                    toggle()
                    toggled()
                }
                Keys.onEnterPressed: {
                    toggle()
                    toggled()
                }
                FocusRing {}
            }
        }

        Item {
            width: parent.width
            height: Math.max(pauseMediaSwitch.implicitHeight, pauseMediaSwitchLabel.implicitHeight)
            Text {
                id: pauseMediaSwitchLabel
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.right: pauseMediaSwitch.left
                anchors.rightMargin: 8
                text: "Mettre en pause la musique pendant la dictée"
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.body
                color: Theme.secondary
            }
            Switch {
                id: pauseMediaSwitch
                objectName: "pauseMediaSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                activeFocusOnTab: true
                Accessible.name: "Mettre en pause la musique pendant la dictée"
                Accessible.role: Accessible.CheckBox
                checked: section.model.pauseMedia
                onToggled: section.model.pauseMedia = checked
                Keys.onReturnPressed: {
                    toggle()
                    toggled()
                }
                Keys.onEnterPressed: {
                    toggle()
                    toggled()
                }
                FocusRing {}
            }
        }

        // "virgule", "à la ligne"… (French), "comma", "new line"… (English)
        // become their signs in the text.
        Item {
            width: parent.width
            height: commandsSwitch.implicitHeight
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Commandes vocales"
                font.pixelSize: Theme.body
                color: Theme.secondary
            }
            Switch {
                id: commandsSwitch
                objectName: "spokenCommandsSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                activeFocusOnTab: true
                Accessible.role: Accessible.CheckBox
                Accessible.name: "Commandes vocales"
                checked: section.model.spokenCommands
                onToggled: section.model.spokenCommands = checked
                Keys.onReturnPressed: {
                    toggle()
                    toggled()
                }
                Keys.onEnterPressed: {
                    toggle()
                    toggled()
                }
                FocusRing {}
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Qt.rgba(1, 1, 1, 0.3)
            opacity: 0.3
        }

        // The hotkey from the input devices, for Wayland desktops without a
        // shortcut portal: off unless the user turns it on.
        Column {
            width: parent.width
            spacing: 2

            Item {
                objectName: "readInputDevicesToggle"
                width: parent.width
                implicitHeight: toggleRow.implicitHeight

                Row {
                    id: toggleRow
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: section.model.readInputDevices ? "☑" : "☐"
                        font.pixelSize: Theme.caption
                        color: Theme.secondary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Lire le clavier directement"
                        font.pixelSize: Theme.caption
                        color: Theme.secondary
                    }
                }
                PressArea {
                    anchors.fill: parent
                    name: "Lire le clavier directement"
                    role: Accessible.CheckBox
                    checkable: true
                    checked: section.model.readInputDevices
                    onActivated: section.model.readInputDevices = !section.model.readInputDevices
                }
            }
            Text {
                objectName: "inputDevicesNote"
                width: parent.width
                text: section.model.inputDevicesNote
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.caption2
                color: Theme.secondary
            }
        }

        Item {
            width: parent.width
            height: testButton.height

            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "keyboard"
                    size: Theme.caption
                    color: Theme.secondary
                }
                Text {
                    objectName: "hotkeyLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: section.model.chord
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                }
            }

            CapsuleButton {
                id: testButton
                objectName: "testButton"
                anchors.right: parent.right
                icon: section.model.idle ? "mic.fill" : "stop.fill"
                text: section.model.idle ? "Tester" : "Stop"
                accessibleName: section.model.idle ? "Tester la dictée" : "Arrêter la dictée"
                onClicked: section.model.testOrStop()
            }
        }
    }
}
