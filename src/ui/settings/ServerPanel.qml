import QtQuick
import QtQuick.Controls
import Vesper.Settings

// The engine "Serveur": dictations go to a transcription server, the local
// model above stays the fallback. Its address, kind and token.
Column {
    id: panel
    required property ServerSectionModel model
    spacing: 6

    Rectangle {
        id: engineRow
        objectName: "serverRow"
        width: parent.width
        height: rowLabels.implicitHeight + 12
        radius: 8
        color: panel.model.enabled ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
        activeFocusOnTab: true
        Accessible.role: Accessible.CheckBox
        Accessible.name: "Serveur de transcription"
        Accessible.checkable: true
        Accessible.checked: panel.model.enabled
        Accessible.onPressAction: toggle()
        Accessible.onToggleAction: toggle()
        Keys.onSpacePressed: toggle()
        Keys.onReturnPressed: toggle()
        Keys.onEnterPressed: toggle()

        function toggle() {
            if (!panel.model.enabled)
                panel.model.apply(addressField.text, kindBox.currentValue)
            panel.model.setEnabled(!panel.model.enabled)
        }

        MouseArea {
            anchors.fill: parent
            onClicked: engineRow.toggle()
        }
        FocusRing {
            margin: 0
        }
        SymbolIcon {
            id: mark
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            name: panel.model.enabled ? "checkmark.circle.fill" : "circle"
            size: 15
            color: panel.model.enabled ? Theme.accent : Theme.secondary
        }
        Column {
            id: rowLabels
            anchors.left: mark.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text {
                text: "Serveur de transcription"
                font.pixelSize: 13
                font.weight: Font.Medium
                color: "white"
            }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                text: "Chaque dictée part vers le serveur ; le modèle coché ci-dessus prend le relais s'il ne répond pas."
                font.pixelSize: Theme.caption2
                color: Theme.secondary
            }
        }
    }

    TextField {
        id: addressField
        objectName: "serverAddress"
        width: parent.width
        text: panel.model.address
        placeholderText: "https://serveur:8080  (http seulement vers 127.0.0.1)"
        font.pixelSize: Theme.caption
        activeFocusOnTab: true
        Accessible.name: "Adresse du serveur"
        FocusRing {}
        onAccepted: panel.model.apply(text, kindBox.currentValue)
    }

    ComboBox {
        id: kindBox
        objectName: "serverKind"
        width: parent.width
        textRole: "text"
        valueRole: "value"
        model: [
            { value: "whisper", text: "whisper.cpp (whisper-server, /inference)" },
            { value: "openai", text: "Compatible OpenAI (/v1/audio/transcriptions)" }
        ]
        currentIndex: panel.model.kind === "openai" ? 1 : 0
        font.pixelSize: Theme.caption
        activeFocusOnTab: true
        Accessible.name: "Type de serveur"
        FocusRing {}
        onActivated: panel.model.apply(addressField.text, currentValue)
    }

    TextField {
        id: tokenField
        objectName: "serverToken"
        width: parent.width
        echoMode: TextInput.Password
        placeholderText: "Jeton (facultatif)"
        font.pixelSize: Theme.caption
        activeFocusOnTab: true
        Accessible.name: "Jeton du serveur"
        FocusRing {}
        onAccepted: saveButton.save()
    }

    Row {
        spacing: 8
        CapsuleButton {
            id: saveButton
            objectName: "serverSave"
            text: "Enregistrer"
            fontSize: Theme.caption2
            horizontalPadding: 8
            verticalPadding: 3
            accessibleName: "Enregistrer le serveur"
            onClicked: save()
            function save() {
                panel.model.apply(addressField.text, kindBox.currentValue)
                if (tokenField.text !== "") {
                    panel.model.saveToken(tokenField.text)
                    tokenField.text = ""
                }
            }
        }
        CapsuleButton {
            objectName: "serverForgetToken"
            text: "Oublier le jeton"
            fontSize: Theme.caption2
            horizontalPadding: 8
            verticalPadding: 3
            accessibleName: "Oublier le jeton du serveur"
            onClicked: panel.model.saveToken("")
        }
        Text {
            objectName: "serverTokenStatus"
            anchors.verticalCenter: parent.verticalCenter
            text: panel.model.tokenStatus
            font.pixelSize: Theme.caption2
            color: Theme.secondary
        }
    }

    Row {
        objectName: "serverError"
        visible: panel.model.errorText !== ""
        width: parent.width
        spacing: 4
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle.fill"
            size: Theme.caption2
            color: Theme.red
        }
        Text {
            objectName: "serverErrorText"
            width: parent.width - 20
            wrapMode: Text.WordWrap
            text: panel.model.errorText
            font.pixelSize: Theme.caption2
            color: Theme.red
        }
    }
}
