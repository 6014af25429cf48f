pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Dialogs
import Vesper.Settings

// The blob's style and colours, the preset pairs and a live preview.
SettingsCard {
    id: section
    required property AppearanceSectionModel model

    icon: "paintbrush.fill"
    title: "APPARENCE"

    // What a screen reader says for each style segment.
    readonly property var styleNames: ({
            "organic": "Style organique",
            "waveBar": "Style barres",
            "ring": "Style anneau",
            "minimal": "Style minimal"
        })

    Column {
        width: parent.width
        spacing: 12

        Item {
            width: parent.width
            height: segments.height
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Style"
                font.pixelSize: Theme.caption
                color: Theme.secondary
            }
            Rectangle {
                id: segments
                objectName: "stylePicker"
                anchors.right: parent.right
                width: 200
                height: 24
                radius: 6
                color: Qt.rgba(1, 1, 1, 0.08)
                Row {
                    anchors.fill: parent
                    Repeater {
                        model: section.model.styleSegments
                        delegate: Rectangle {
                            required property var modelData
                            objectName: "styleSegment_" + modelData.value
                            width: segments.width / 4
                            height: segments.height
                            radius: 6
                            readonly property bool chosen: section.model.blobStyle === modelData.value
                            color: chosen ? Qt.rgba(1, 1, 1, 0.22) : "transparent"
                            SymbolIcon {
                                anchors.centerIn: parent
                                name: parent.modelData.icon
                                size: 14
                                color: parent.chosen ? "white" : Theme.secondary
                            }
                            PressArea {
                                anchors.fill: parent
                                ringMargin: 0
                                role: Accessible.RadioButton
                                checkable: true
                                checked: parent.chosen
                                name: section.styleNames[parent.modelData.value] || parent.modelData.value
                                onActivated: section.model.blobStyle = parent.modelData.value
                            }
                        }
                    }
                }
            }
        }

        Row {
            spacing: 16
            ColourWell {
                objectName: "colourWell1"
                label: "Primaire"
                colour: section.model.color1
                onPicked: c => section.model.color1 = c
            }
            ColourWell {
                objectName: "colourWell2"
                label: "Secondaire"
                colour: section.model.color2
                onPicked: c => section.model.color2 = c
            }
        }

        Item {
            width: parent.width
            height: 26
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Presets"
                font.pixelSize: Theme.caption2
                color: Theme.secondary
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Repeater {
                    model: section.model.presets
                    delegate: Item {
                        required property var modelData
                        required property int index
                        objectName: "preset" + (index + 1)
                        width: 22
                        height: 22
                        Rectangle {
                            width: 18
                            height: 18
                            radius: 9
                            color: parent.modelData.c1
                        }
                        Rectangle {
                            x: 8
                            y: 8
                            width: 10
                            height: 10
                            radius: 5
                            color: parent.modelData.c2
                        }
                        PressArea {
                            anchors.fill: parent
                            name: "Couleurs prédéfinies " + (parent.index + 1)
                            description: parent.modelData.c1 + " et " + parent.modelData.c2
                            onActivated: section.model.applyPreset(parent.index)
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "appearancePreview"
            width: parent.width
            height: 70
            radius: 10
            color: Qt.rgba(0, 0, 0, 0.3)
            Item {
                anchors.centerIn: parent
                width: 55
                height: 55
                SettingsHeaderBlob {
                    objectName: "previewBlob"
                    anchors.centerIn: parent
                    width: 90
                    height: 90
                    baseRadius: 22
                    shadowOpacity: 0.5
                    color1: section.model.color1
                    color2: section.model.color2
                    offsets: section.model.offsets
                }
            }
        }
    }
}
