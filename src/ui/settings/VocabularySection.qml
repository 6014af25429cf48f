pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Vesper.Settings

// The user's words (vocabulary.txt): terms written as they should be, and
// replacements "forme, forme => Écriture"; add, edit, remove, import, export;
// the lines skipped are named with their numbers.
SettingsCard {
    id: section
    required property VocabularySectionModel model
    /// The entry being edited, -1 when the field adds a new one.
    property int editing: -1

    icon: "doc.on.doc"
    title: "VOCABULAIRE"

    function submit() {
        const ok = section.editing >= 0 ? section.model.edit(section.editing, input.text)
                                        : section.model.add(input.text)
        if (ok) {
            input.text = ""
            section.editing = -1
        }
    }

    Column {
        width: parent.width
        spacing: 8

        Text {
            width: parent.width
            text: "Un terme par ligne (Kubernetes, Dr Lefèvre), ou un remplacement : chat gpt, chatgpt => ChatGPT"
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.caption2
            color: Theme.secondary
        }

        Item {
            width: parent.width
            height: addButton.height + 8
            TextField {
                id: input
                objectName: "vocabularyInput"
                anchors.left: parent.left
                anchors.right: addButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                placeholderText: "Terme, ou forme => Écriture"
                font.pixelSize: Theme.caption
                activeFocusOnTab: true
                Accessible.name: "Entrée du vocabulaire"
                FocusRing {}
                onAccepted: section.submit()
            }
            CapsuleButton {
                id: addButton
                objectName: "vocabularyAddButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: section.editing >= 0 ? "Enregistrer" : "Ajouter"
                onClicked: section.submit()
            }
        }

        Text {
            objectName: "vocabularyMessage"
            width: parent.width
            visible: text !== ""
            text: section.model.message
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.caption2
            color: Theme.secondary
        }

        Repeater {
            model: section.model.entries
            delegate: Item {
                id: row
                required property string modelData
                required property int index
                objectName: "vocabularyRow"
                width: parent.width
                height: Math.max(line.implicitHeight, editButton.height)
                Text {
                    id: line
                    anchors.left: parent.left
                    anchors.right: editButton.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData
                    elide: Text.ElideRight
                    font.pixelSize: Theme.caption
                    color: section.editing === row.index ? Theme.green : "white"
                }
                CapsuleButton {
                    id: editButton
                    objectName: "vocabularyEditButton"
                    anchors.right: removeButton.left
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Modifier"
                    onClicked: {
                        section.editing = row.index
                        input.text = row.modelData
                        input.forceActiveFocus()
                    }
                }
                CapsuleButton {
                    id: removeButton
                    objectName: "vocabularyRemoveButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Supprimer"
                    textColor: Qt.rgba(1, 0.23, 0.19, 0.9)
                    onClicked: {
                        if (section.editing === row.index)
                            section.editing = -1
                        section.model.remove(row.index)
                    }
                }
            }
        }

        Repeater {
            model: section.model.problems
            delegate: Text {
                required property string modelData
                objectName: "vocabularyProblem"
                width: parent.width
                text: modelData + " — ligne ignorée"
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.caption2
                color: Theme.red
            }
        }

        Row {
            spacing: 8
            CapsuleButton {
                objectName: "vocabularyImportButton"
                text: "Importer…"
                onClicked: importDialog.open()
            }
            CapsuleButton {
                objectName: "vocabularyExportButton"
                text: "Exporter…"
                onClicked: exportDialog.open()
            }
        }
    }

    FileDialog {
        id: importDialog
        objectName: "vocabularyImportDialog"
        title: "Importer un vocabulaire"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Texte (*.txt)", "Tous les fichiers (*)"]
        onAccepted: section.model.importFile(selectedFile)
    }
    FileDialog {
        id: exportDialog
        objectName: "vocabularyExportDialog"
        title: "Exporter le vocabulaire"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Texte (*.txt)"]
        onAccepted: section.model.exportFile(selectedFile)
    }
}
