pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Vesper.Settings

// The catalogue's models: which one is in use, switching, downloads, deletion.
SettingsCard {
    id: section
    required property ModelSectionModel model
    /// The engine "Serveur" beside the local models.
    property ServerSectionModel server: null

    icon: "waveform.badge.magnifyingglass"
    title: "MODELE WHISPER"

    Column {
        width: parent.width
        spacing: 8

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Plus le modele est grand, meilleure est la transcription (surtout en francais)."
            font.pixelSize: Theme.caption2
            color: Theme.secondary
        }

        Repeater {
            model: section.model.rows

            delegate: Rectangle {
                id: row
                required property var modelData
                objectName: "modelRow_" + modelData.id
                width: parent.width
                height: content.implicitHeight + 12
                radius: 8
                color: modelData.selected ? Qt.rgba(1, 1, 1, 0.05) : "transparent"

                PressArea {
                    objectName: "modelRowPress"
                    anchors.fill: parent
                    ringMargin: 0
                    cursorShape: Qt.ArrowCursor
                    role: Accessible.RadioButton
                    checkable: true
                    checked: row.modelData.selected
                    name: row.modelData.displayName + ", " + row.modelData.detail
                    onActivated: section.model.tapRow(row.modelData.id)
                }

                Item {
                    id: content
                    x: 10
                    y: 6
                    width: parent.width - 20
                    implicitHeight: Math.max(labels.implicitHeight, trailing.implicitHeight)

                    SymbolIcon {
                        id: mark
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.modelData.selected ? "checkmark.circle.fill" : "circle"
                        size: 15
                        color: row.modelData.selected ? Theme.accent : Theme.secondary
                    }

                    Column {
                        id: labels
                        anchors.left: mark.right
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 1
                        Row {
                            spacing: 6
                            Text {
                                text: row.modelData.displayName
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                color: "white"
                            }
                            Rectangle {
                                visible: row.modelData.embedded
                                anchors.verticalCenter: parent.verticalCenter
                                width: badge.implicitWidth + 10
                                height: badge.implicitHeight + 2
                                radius: height / 2
                                color: Qt.rgba(0.5, 0.5, 0.5, 0.2)
                                Text {
                                    id: badge
                                    anchors.centerIn: parent
                                    text: "embarque"
                                    font.pixelSize: 9
                                    color: Theme.secondary
                                }
                            }
                        }
                        Text {
                            text: row.modelData.detail
                            font.pixelSize: Theme.caption2
                            color: Theme.secondary
                        }
                    }

                    Row {
                        id: trailing
                        objectName: "trailing"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8

                        BusyIndicator {
                            objectName: "loadingSpinner"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.modelData.loading
                            running: visible
                            Accessible.name: "Chargement du modèle"
                            width: 18
                            height: 18
                        }

                        // A: a download runs
                        Row {
                            visible: row.modelData.control === "progress"
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 6
                            ProgressBar {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 60
                                from: 0
                                to: 1
                                value: section.model.progress
                                Accessible.name: "Téléchargement de " + row.modelData.displayName
                            }
                            Text {
                                objectName: "progressText"
                                anchors.verticalCenter: parent.verticalCenter
                                text: section.model.progressText
                                font.pixelSize: Theme.caption2
                                font.family: "monospace"
                                color: "white"
                            }
                            SymbolIcon {
                                objectName: "cancelButton"
                                anchors.verticalCenter: parent.verticalCenter
                                name: "xmark.circle.fill"
                                size: 14
                                color: Theme.secondary
                                PressArea {
                                    anchors.fill: parent
                                    name: "Annuler le téléchargement"
                                    onActivated: section.model.cancelDownload()
                                }
                            }
                        }

                        // B: not on this machine
                        CapsuleButton {
                            objectName: "downloadButton"
                            visible: row.modelData.control === "download"
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Telecharger"
                            accessibleName: "Télécharger " + row.modelData.displayName
                            fontSize: Theme.caption2
                            textColor: Qt.rgba(1, 1, 1, 0.8)
                            horizontalPadding: 8
                            verticalPadding: 3
                            onClicked: section.model.downloadModel(row.modelData.id)
                        }

                        // A downloaded f16 Parakeet file: made smaller and faster here
                        CapsuleButton {
                            objectName: "optimizeButton"
                            visible: row.modelData.optimizable === true
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Optimiser pour ce processeur"
                            accessibleName: "Optimiser " + row.modelData.displayName
                                            + " pour ce processeur"
                            fontSize: Theme.caption2
                            textColor: Qt.rgba(1, 1, 1, 0.8)
                            horizontalPadding: 8
                            verticalPadding: 3
                            onClicked: section.model.optimizeModel(row.modelData.id)
                        }
                        ProgressBar {
                            objectName: "optimizeProgress"
                            visible: row.modelData.optimizing === true
                            anchors.verticalCenter: parent.verticalCenter
                            width: 60
                            from: 0
                            to: 1
                            value: section.model.optimizeProgress
                            Accessible.name: "Optimisation"
                        }

                        // C and D: "Actif", and the bin for a downloaded model
                        Text {
                            objectName: "activeLabel"
                            visible: row.modelData.selected && (row.modelData.control === "delete"
                                                                || row.modelData.control === "active")
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Actif"
                            font.pixelSize: Theme.caption2
                            font.bold: true
                            color: Theme.green
                        }
                        SymbolIcon {
                            objectName: "deleteButton"
                            visible: row.modelData.control === "delete"
                            anchors.verticalCenter: parent.verticalCenter
                            name: "trash"
                            size: Theme.caption + 1
                            color: Qt.rgba(1, 0.23, 0.19, 0.7)
                            PressArea {
                                anchors.fill: parent
                                name: "Supprimer " + row.modelData.displayName
                                onActivated: section.model.deleteModel(row.modelData.id)
                            }
                        }
                    }
                }
            }
        }

        ServerPanel {
            objectName: "serverPanel"
            visible: section.server !== null
            width: parent.width
            model: section.server
        }

        PopupPicker {
            objectName: "unloadPicker"
            title: "Libérer la mémoire après"
            titleWidth: 160
            boxWidth: 140
            labels: section.model.unloadLabels
            currentIndex: section.model.unloadIndex
            onPicked: index => section.model.unloadIndex = index
        }

        Row {
            objectName: "modelError"
            visible: section.model.errorText !== ""
            width: parent.width
            spacing: 4
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: Theme.caption2
                color: Theme.red
            }
            Text {
                objectName: "modelErrorText"
                width: parent.width - 20
                wrapMode: Text.WordWrap
                text: section.model.errorText
                font.pixelSize: Theme.caption2
                color: Theme.red
            }
        }
    }
}
