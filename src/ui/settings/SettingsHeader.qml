import QtQuick
import Vesper.Settings

// The live blob with the microphone, the product's name in the appearance
// colours, and the tagline.
Item {
    id: header
    required property SettingsController controller

    implicitHeight: stack.implicitHeight

    Column {
        id: stack
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 4
        bottomPadding: 8
        spacing: 8

        Item {
            objectName: "headerBlobFrame"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 70
            height: 70

            // Drawn larger than its 70 × 70 frame so the shadow has room.
            SettingsHeaderBlob {
                objectName: "headerBlob"
                anchors.centerIn: parent
                width: 110
                height: 110
                baseRadius: 28
                color1: header.controller.color1
                color2: header.controller.color2
                offsets: header.controller.offsets
            }
            Image {
                anchors.centerIn: parent
                source: "qrc:/vesper/overlay/icons/mic.fill.svg"
                sourceSize { width: 20; height: 20 }
            }
        }

        GradientTitle {
            objectName: "headerTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Vesper"
            pixelSize: 24
            color1: header.controller.color1
            color2: header.controller.color2
        }

        Text {
            objectName: "headerSubtitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Dictée vocale intelligente"
            font.pixelSize: 12
            color: Qt.rgba(1, 1, 1, 0.55)
        }
    }
}
