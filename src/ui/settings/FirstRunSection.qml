import QtQuick
import Vesper.Settings

// "Premiers pas": how to dictate in this session, the model in use (and the
// fast one when there is no GPU), a test dictation, and a way to dismiss it.
SettingsCard {
    id: section
    required property FirstRunSectionModel model
    required property ModelSectionModel models
    signal showModels

    // The model card's row in use.
    readonly property var inUse: {
        const rows = section.models.rows
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].selected)
                return rows[i]
        }
        return null
    }

    icon: "checkmark.circle.fill"
    title: "Premiers pas"
    visible: model.shown

    component Line: Text {
        width: parent.width
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.caption
        color: "white"
    }

    Column {
        width: parent.width
        spacing: 10

        Line {
            objectName: "firstRunHotkey"
            text: section.model.hotkeyGuide
        }
        Line {
            objectName: "firstRunModel"
            text: "Modèle : " + (section.inUse ? section.inUse.displayName : "aucun pour l'instant")
        }
        Item {
            width: parent.width
            height: Math.max(fastText.implicitHeight, fastButton.height)
            visible: section.model.cpuOnly
                     && !(section.inUse && section.inUse.id === section.model.fastModelId)
            Line {
                id: fastText
                objectName: "firstRunFastEngine"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - fastButton.width - 8
                color: Theme.secondary
                text: "Sans GPU, « " + section.model.fastModelName
                      + " » transcrit plus vite sur ce processeur."
            }
            CapsuleButton {
                id: fastButton
                objectName: "firstRunModelsButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "Voir les modèles"
                fontSize: Theme.caption2
                onClicked: section.showModels()
            }
        }
        Item {
            width: parent.width
            height: Math.max(testText.implicitHeight, testButton.height)
            Line {
                id: testText
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - testButton.width - 8
                color: Theme.secondary
                text: "« Tester » écoute le micro et transcrit une phrase ; « Stop » la termine "
                      + "et la phrase entendue s'affiche ici."
            }
            CapsuleButton {
                id: testButton
                objectName: "firstRunTestButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                icon: section.model.testing ? "stop.fill" : "mic.fill"
                text: section.model.testing ? "Stop" : "Tester"
                accessibleName: section.model.testing ? "Arrêter le test" : "Tester le micro et le modèle"
                onClicked: section.model.testOrStop()
            }
        }
        Line {
            objectName: "firstRunTestResult"
            visible: text !== ""
            text: section.model.testResult
        }
        CapsuleButton {
            objectName: "firstRunDismissButton"
            anchors.right: parent.right
            icon: "xmark.circle.fill"
            text: "Masquer"
            accessibleName: "Masquer « Premiers pas »"
            onClicked: section.model.dismiss()
        }
    }
}
