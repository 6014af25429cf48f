import QtQuick
import QtQuick.Layouts
import Vesper.Settings

// The update card's body: the self-updater's state and the one action that
// fits it. Only this card starts an update check, always a forced one.
ColumnLayout {
    id: section
    required property UpdateService updateService

    readonly property string kind: updateService.kind
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.55)
    readonly property color accent: "#0A84FF"
    readonly property color green: "#34C759"
    readonly property color red: "#FF453A"
    readonly property int caption: 12
    readonly property int caption2: 11

    spacing: 10

    // A symbol and a text in a translucent white capsule.
    component CapsuleButton: Rectangle {
        id: capsule
        property string text
        property string icon
        property int pixelSize: section.caption
        property int padX: 14
        property int padY: 6
        signal clicked
        implicitWidth: row.implicitWidth + 2 * padX
        implicitHeight: row.implicitHeight + 2 * padY
        radius: height / 2
        color: mouse.pressed ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(1, 1, 1, 0.1)
        Accessible.role: Accessible.Button
        Accessible.name: text
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 4
            Image {
                visible: capsule.icon !== ""
                anchors.verticalCenter: parent.verticalCenter
                source: capsule.icon
                sourceSize: Qt.size(capsule.pixelSize, capsule.pixelSize)
            }
            Text {
                text: capsule.text
                color: "white"
                font.pixelSize: capsule.pixelSize
                font.weight: Font.Medium
            }
        }
        MouseArea {
            id: mouse
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: capsule.clicked()
        }
    }

    // A plain text link in the accent colour.
    component LinkButton: Text {
        signal clicked
        color: section.accent
        font.pixelSize: section.caption2
        Accessible.role: Accessible.Button
        Accessible.name: text
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: parent.clicked()
        }
    }

    component Symbol: Image {
        property string name
        property int size: 14
        source: "qrc:/vesper/settings/icons/" + name + ".svg"
        sourceSize: Qt.size(size, size)
        Layout.alignment: Qt.AlignVCenter
    }

    component Caption: Text {
        color: section.secondary
        font.pixelSize: section.caption
        Layout.alignment: Qt.AlignVCenter
    }

    component Spinning: Image {
        id: spinning
        source: "qrc:/vesper/overlay/icons/spinner.svg"
        sourceSize: Qt.size(14, 14)
        Layout.alignment: Qt.AlignVCenter
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinning.visible
        }
    }

    // idle
    RowLayout {
        objectName: "updateIdle"
        visible: section.kind === "idle"
        Layout.fillWidth: true
        spacing: 8
        Symbol { name: "arrow.triangle.2.circlepath" }
        Caption { text: "Version actuelle : " + section.updateService.currentVersionString }
        Item { Layout.fillWidth: true }
        CapsuleButton {
            objectName: "updateCheckButton"
            text: "Verifier les mises a jour"
            pixelSize: section.caption2
            padX: 10
            padY: 4
            onClicked: section.updateService.checkForUpdates(true)
        }
    }

    // checking
    RowLayout {
        objectName: "updateChecking"
        visible: section.kind === "checking"
        Layout.fillWidth: true
        spacing: 8
        Spinning {}
        Caption { text: "Recherche de mises a jour..." }
        Item { Layout.fillWidth: true }
    }

    // upToDate
    RowLayout {
        objectName: "updateUpToDate"
        visible: section.kind === "upToDate"
        Layout.fillWidth: true
        spacing: 8
        Image {
            source: "qrc:/vesper/overlay/icons/checkmark.circle.fill.svg"
            sourceSize: Qt.size(14, 14)
            Layout.alignment: Qt.AlignVCenter
        }
        Caption {
            objectName: "updateUpToDateText"
            text: "Vesper est a jour (" + section.updateService.currentVersionString + ")"
        }
        Item { Layout.fillWidth: true }
        LinkButton {
            objectName: "updateRecheckButton"
            text: "Verifier"
            onClicked: section.updateService.checkForUpdates(true)
        }
    }

    // updateAvailable
    ColumnLayout {
        objectName: "updateAvailable"
        visible: section.kind === "updateAvailable"
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Symbol { name: "arrow.down.circle.fill.accent" }
            Text {
                objectName: "updateAvailableVersion"
                text: "v" + section.updateService.version + " disponible"
                color: "white"
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Text {
                objectName: "updateAvailableSize"
                text: "(" + section.updateService.sizeText + ")"
                color: section.secondary
                font.pixelSize: section.caption2
            }
            Item { Layout.fillWidth: true }
        }
        Text {
            objectName: "updateNotes"
            visible: section.updateService.notes !== ""
            Layout.fillWidth: true
            text: section.updateService.notes
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            color: section.secondary
            font.pixelSize: section.caption2
        }
        CapsuleButton {
            objectName: "updateDownloadButton"
            icon: "qrc:/vesper/settings/icons/arrow.down.to.line.svg"
            text: "Telecharger"
            onClicked: section.updateService.downloadUpdate()
        }
    }

    // downloading
    ColumnLayout {
        objectName: "updateDownloading"
        visible: section.kind === "downloading"
        Layout.fillWidth: true
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                objectName: "updateProgressBar"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                height: 4
                radius: 2
                color: Qt.rgba(1, 1, 1, 0.12)
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, section.updateService.progress))
                    height: parent.height
                    radius: 2
                    color: section.accent
                }
            }
            Text {
                objectName: "updateProgressText"
                text: Math.trunc(section.updateService.progress * 100) + "%"
                color: "white"
                font.pixelSize: section.caption2
                font.features: { "tnum": 1 }
            }
            Image {
                objectName: "updateCancelButton"
                source: "qrc:/vesper/settings/icons/xmark.circle.fill.svg"
                sourceSize: Qt.size(14, 14)
                Accessible.role: Accessible.Button
                Accessible.name: "Annuler"
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    cursorShape: Qt.PointingHandCursor
                    onClicked: section.updateService.cancelDownload()
                }
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Telechargement en cours..."
            color: section.secondary
            font.pixelSize: section.caption2
        }
    }

    // verifying
    RowLayout {
        objectName: "updateVerifying"
        visible: section.kind === "verifying"
        Layout.fillWidth: true
        spacing: 8
        Spinning {}
        Caption { text: "Verification de l'integrite..." }
        Item { Layout.fillWidth: true }
    }

    // readyToInstall
    ColumnLayout {
        objectName: "updateReady"
        visible: section.kind === "readyToInstall"
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Image {
                source: "qrc:/vesper/overlay/icons/checkmark.circle.fill.svg"
                sourceSize: Qt.size(14, 14)
                Layout.alignment: Qt.AlignVCenter
            }
            Caption { text: "Pret a installer" }
            Item { Layout.fillWidth: true }
        }
        CapsuleButton {
            objectName: "updateInstallButton"
            Layout.alignment: Qt.AlignHCenter
            icon: "qrc:/vesper/settings/icons/arrow.triangle.2.circlepath.white.svg"
            text: "Installer et relancer"
            onClicked: section.updateService.installUpdate()
        }
    }

    // installing
    RowLayout {
        objectName: "updateInstalling"
        visible: section.kind === "installing"
        Layout.fillWidth: true
        spacing: 8
        Spinning {}
        Caption { text: "Installation en cours..." }
        Item { Layout.fillWidth: true }
    }

    // error
    ColumnLayout {
        objectName: "updateError"
        visible: section.kind === "error"
        Layout.fillWidth: true
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Symbol { name: "exclamationmark.triangle.fill" }
            Text {
                objectName: "updateErrorText"
                Layout.fillWidth: true
                text: section.updateService.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: section.red
                font.pixelSize: section.caption2
            }
        }
        LinkButton {
            objectName: "updateRetryButton"
            text: "Reessayer"
            onClicked: section.updateService.checkForUpdates(true)
        }
    }
}
