import QtQuick
import Vesper

// The overlay's content: one of four blob styles with the state's label or
// icon, shown and hidden by the controller's scale and opacity.
Item {
    id: root
    required property OverlayController controller

    readonly property string style: controller.blobStyle
    readonly property string stateName: controller.state
    readonly property bool withStateContent: style === "organic" || style === "ring"
    readonly property color green: "#34C759"
    readonly property color red: "#FF3B30"

    width: 260
    height: 260

    // Without a compositor the window cannot be see-through: the window is
    // cut to this dark rounded panel instead.
    Rectangle {
        visible: !root.controller.compositing && root.controller.contentVisible
        anchors.centerIn: parent
        width: root.controller.backgroundSize.width
        height: root.controller.backgroundSize.height
        radius: 18
        color: "#1C1C22"
        opacity: Math.max(0, Math.min(1, root.controller.opacity))
    }

    // The state for screen readers: an alert whose name is the state in
    // words. Qt 6.4 has no live region or announcement for Linux: what
    // reaches the accessibility bus is the alert showing and its name
    // changing (screen readers present both).
    Item {
        objectName: "overlayAnnouncement"
        visible: root.controller.contentVisible && root.controller.announcement !== ""
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.controller.announcement
    }

    Item {
        id: content
        objectName: "overlayContent"
        width: 300
        height: 300
        anchors.centerIn: parent
        visible: root.controller.contentVisible
        scale: root.controller.scale
        opacity: Math.max(0, Math.min(1, root.controller.opacity))

        BlobCanvas {
            anchors.fill: parent
            blobStyle: root.style
            color1: root.controller.color1
            color2: root.controller.color2
            offsets: root.controller.offsets
            time: root.controller.engineTime
            amplitude: root.controller.amplitude
            ringThickness: root.controller.ringThickness
            dotSize: root.controller.dotSize
        }

        // Label content of the organic and ring styles.
        Column {
            visible: root.withStateContent && root.stateName !== "idle"
            anchors.centerIn: parent
            spacing: root.stateName === "processing" ? 6 : 4

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 22
                height: 22
                Image {
                    anchors.centerIn: parent
                    visible: root.stateName === "listening"
                    source: "qrc:/vesper/overlay/icons/mic.fill.svg"
                    sourceSize: Qt.size(20, 20)
                }
                Image {
                    anchors.centerIn: parent
                    visible: root.stateName === "success"
                    source: "qrc:/vesper/overlay/icons/checkmark.circle.fill.svg"
                    sourceSize: Qt.size(22, 22)
                }
                Image {
                    anchors.centerIn: parent
                    visible: root.stateName === "error"
                    source: "qrc:/vesper/overlay/icons/exclamationmark.circle.fill.svg"
                    sourceSize: Qt.size(22, 22)
                }
                Spinner {
                    anchors.centerIn: parent
                    size: 20
                    running: root.stateName === "processing" && root.controller.contentVisible
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.stateName === "listening" || root.stateName === "processing"
                text: root.stateName === "listening" ? "DICTÉE"
                      : root.controller.modelLoading ? "CHARGEMENT" : "TRANSCRIPTION"
                color: "white"
                opacity: root.stateName === "listening" ? 0.8 : 0.7
                font.pixelSize: root.stateName === "listening" ? 10 : 9
                font.weight: root.stateName === "listening" ? Font.Black : Font.Bold
                font.letterSpacing: root.stateName === "listening" ? 2 : 1.5
            }
            Text {
                objectName: "outcomeMessage"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.stateName === "success" || root.stateName === "error"
                         || (root.stateName === "listening" && text !== "")
                text: root.controller.message
                width: Math.min(implicitWidth, 110)
                color: "white"
                opacity: 0.8
                font.pixelSize: 10
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                // An error is said whole ("Pas collé — texte dans le presse-papier (Ctrl+V)").
                maximumLineCount: root.stateName === "success" ? 2 : 4
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
            // The transcription server failed: why, and that the local model took over.
            Text {
                objectName: "engineNotice"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.controller.notice !== "" && root.stateName !== "listening"
                text: root.controller.notice
                width: 150
                color: "white"
                opacity: 0.7
                font.pixelSize: 8
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
        }

        // Small state icon of the wave-bar and minimal styles.
        Item {
            id: stateIcon
            visible: !root.withStateContent && root.stateName !== "idle"
            width: 14
            height: 14
            y: (parent.height - height) / 2
            x: root.style === "waveBar"
               ? parent.width / 2 + 66
               : (parent.width - width) / 2 + root.controller.dotSize / 2 + 16
            Image {
                anchors.centerIn: parent
                visible: root.stateName === "listening"
                source: "qrc:/vesper/overlay/icons/mic.fill.svg"
                sourceSize: Qt.size(14, 14)
            }
            Image {
                anchors.centerIn: parent
                visible: root.stateName === "success"
                source: "qrc:/vesper/overlay/icons/checkmark.svg"
                sourceSize: Qt.size(14, 14)
            }
            Image {
                anchors.centerIn: parent
                visible: root.stateName === "error"
                source: "qrc:/vesper/overlay/icons/xmark.svg"
                sourceSize: Qt.size(14, 14)
            }
            Spinner {
                anchors.centerIn: parent
                size: 14
                running: root.stateName === "processing" && root.controller.contentVisible
            }
        }
    }
}
