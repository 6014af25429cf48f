import QtQuick
import Vesper

// The overlay's content: one of four blob styles with the state's label or
// icon and, under the shape, the message bubble; shown and hidden by the
// controller's scale and opacity.
Item {
    id: root
    required property OverlayController controller

    readonly property string style: controller.blobStyle
    readonly property string stateName: controller.state
    readonly property bool withStateContent: style === "organic" || style === "ring"
    // From the centre down to the top of the message bubble: just under
    // each style's shape, so the bubble fits in the window below it.
    readonly property var messageTops: ({
            "organic": 54,
            "waveBar": 36,
            "ring": 58,
            "minimal": 30
        })
    readonly property real messageWidth: 200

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

    // The no-compositor cut keeps the bubble (window coordinates, full scale).
    Binding {
        target: root.controller
        property: "messageArea"
        value: bubble.visible && root.controller.contentVisible
               ? Qt.rect(content.x + bubble.x, content.y + bubble.y, bubble.width, bubble.height)
               : Qt.rect(0, 0, 0, 0)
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
            spacing: root.stateName === "processing" && root.style !== "ring" ? 6 : 4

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
            // The label's plate: the blob's colours move under the label and
            // its outline moves with the voice, so there the label carries
            // its own dark glass; the ring's hole is dark enough alone.
            Rectangle {
                objectName: "stateLabelPlate"
                readonly property bool plated: root.controller.labelPlate.a > 0
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.stateName === "listening" || root.stateName === "processing"
                width: stateLabel.implicitWidth + (plated ? 14 : 0)
                height: stateLabel.implicitHeight + (plated ? 4 : 0)
                radius: height / 2
                color: root.controller.labelPlate
                Text {
                    id: stateLabel
                    objectName: "stateLabel"
                    readonly property bool listening: root.stateName === "listening"
                    readonly property bool inRing: root.style === "ring"
                    anchors.centerIn: parent
                    text: listening ? "DICTÉE"
                          : root.controller.modelLoading ? "CHARGEMENT" : "TRANSCRIPTION"
                    color: root.controller.labelColor
                    // Smaller and tighter in the ring: "TRANSCRIPTION" stays
                    // inside the hole.
                    font.pixelSize: listening ? 10 : inRing ? 8 : 9
                    font.weight: listening ? Font.Black : Font.Bold
                    font.letterSpacing: listening ? 2 : inRing ? 0.5 : 1.5
                }
            }
        }

        // The message bubble, under the shape in every style: the outcome
        // (the start of the text, or the error said whole), the microphone
        // notice while listening, the engine's notice. Wrapped, then elided;
        // the bubble is the message's shape and its dark glass keeps the text
        // readable over any colour and any desktop.
        Rectangle {
            id: bubble
            objectName: "messageBubble"
            readonly property bool showsOutcome: root.stateName === "success"
                                                 || root.stateName === "error"
                                                 || (root.stateName === "listening"
                                                     && root.controller.message !== "")
            readonly property bool showsNotice: root.controller.notice !== ""
                                                && root.stateName !== "listening"
                                                && root.stateName !== "idle"
            readonly property real padding: 6
            readonly property real spacing: 3
            // Sized and placed by bindings, not a positioner: the bubble
            // follows its texts in the same frame.
            readonly property real outcomeHeight: showsOutcome ? outcome.height : 0
            readonly property real noticeHeight: showsNotice ? engineNotice.height : 0
            visible: showsOutcome || showsNotice
            anchors.horizontalCenter: parent.horizontalCenter
            y: parent.height / 2 + (root.messageTops[root.style] || root.messageTops.organic)
            width: Math.max(showsOutcome ? outcome.width : 0,
                            showsNotice ? engineNotice.width : 0) + 2 * padding
            height: outcomeHeight + noticeHeight + (showsOutcome && showsNotice ? spacing : 0)
                    + 2 * padding
            radius: 10
            color: root.controller.messagePlate

            Text {
                id: outcome
                objectName: "outcomeMessage"
                anchors.horizontalCenter: parent.horizontalCenter
                y: bubble.padding
                visible: bubble.showsOutcome
                text: root.controller.message
                width: Math.min(implicitWidth, root.messageWidth)
                color: root.controller.messageColor
                font.pixelSize: 10
                font.weight: Font.Medium
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                // The start of a text on two lines; an error is said whole
                // ("Pas collé — texte dans le presse-papier (Ctrl+V)"), and so
                // is a notice with a long microphone name.
                maximumLineCount: root.stateName === "success" || bubble.showsNotice ? 2 : 4
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
            // The transcription server failed: why, and that the local model took over.
            Text {
                id: engineNotice
                objectName: "engineNotice"
                anchors.horizontalCenter: parent.horizontalCenter
                y: bubble.padding + (bubble.showsOutcome ? bubble.outcomeHeight + bubble.spacing : 0)
                visible: bubble.showsNotice
                text: root.controller.notice
                width: Math.min(implicitWidth, root.messageWidth)
                color: root.controller.messageColor
                font.pixelSize: 9
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: bubble.showsOutcome ? 2 : 4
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
