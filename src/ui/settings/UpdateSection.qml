import QtQuick
import QtQuick.Layouts
import Vesper.Settings

// The update card's body: the self-updater's state and the one action that
// fits it. Only this card starts an update check, always a forced one.
ColumnLayout {
    id: section
    required property UpdateService updateService

    readonly property string kind: updateService.kind

    spacing: 10

    // A plain text link in the accent colour.
    component LinkButton: Text {
        signal clicked
        color: Theme.accent
        font.pixelSize: Theme.caption2
        PressArea {
            anchors.fill: parent
            name: parent.text
            onActivated: parent.clicked()
        }
    }

    component Symbol: SymbolIcon {
        size: 14
        color: Theme.secondary
        Layout.alignment: Qt.AlignVCenter
    }

    component Caption: Text {
        color: Theme.secondary
        font.pixelSize: Theme.caption
        Layout.alignment: Qt.AlignVCenter
    }

    component Spinning: Image {
        id: spinning
        source: "qrc:/vesper/overlay/icons/spinner.svg"
        sourceSize { width: 14; height: 14 }
        Layout.alignment: Qt.AlignVCenter
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinning.visible
        }
    }

    // Installed by a system package: its package manager brings the updates.
    RowLayout {
        objectName: "updatePackageManaged"
        visible: section.updateService.packageManaged
        Layout.fillWidth: true
        spacing: 8
        Symbol { name: "arrow.triangle.2.circlepath" }
        Caption { text: "Version actuelle : " + section.updateService.currentVersionString }
        Item { Layout.fillWidth: true }
        Caption {
            objectName: "updatePackageManagedText"
            text: "Mises à jour : gestionnaire de paquets"
        }
    }

    // idle
    RowLayout {
        objectName: "updateIdle"
        visible: section.kind === "idle" && !section.updateService.packageManaged
        Layout.fillWidth: true
        spacing: 8
        Symbol { name: "arrow.triangle.2.circlepath" }
        Caption { text: "Version actuelle : " + section.updateService.currentVersionString }
        Item { Layout.fillWidth: true }
        CapsuleButton {
            objectName: "updateCheckButton"
            text: "Verifier les mises a jour"
            fontSize: Theme.caption2
            horizontalPadding: 10
            verticalPadding: 4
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
        Symbol {
            name: "checkmark.circle.fill"
            color: Theme.green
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
            Symbol {
                name: "arrow.down.circle.fill"
                color: Theme.accent
            }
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
                color: Theme.secondary
                font.pixelSize: Theme.caption2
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
            color: Theme.secondary
            font.pixelSize: Theme.caption2
        }
        CapsuleButton {
            objectName: "updateDownloadButton"
            icon: "arrow.down.to.line"
            text: "Telecharger"
            fontSize: Theme.caption
            horizontalPadding: 14
            verticalPadding: 6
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
                    color: Theme.accent
                }
            }
            Text {
                objectName: "updateProgressText"
                text: Math.trunc(section.updateService.progress * 100) + "%"
                color: "white"
                font.pixelSize: Theme.caption2
            }
            SymbolIcon {
                objectName: "updateCancelButton"
                name: "xmark.circle.fill"
                size: 14
                color: Theme.secondary
                PressArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    ringMargin: 0
                    name: "Annuler"
                    onActivated: section.updateService.cancelDownload()
                }
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Telechargement en cours..."
            color: Theme.secondary
            font.pixelSize: Theme.caption2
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
            Symbol {
                name: "checkmark.circle.fill"
                color: Theme.green
            }
            Caption { text: "Pret a installer" }
            Item { Layout.fillWidth: true }
        }
        CapsuleButton {
            objectName: "updateInstallButton"
            Layout.alignment: Qt.AlignHCenter
            icon: "arrow.triangle.2.circlepath"
            text: "Installer et relancer"
            fontSize: Theme.caption
            horizontalPadding: 14
            verticalPadding: 6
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
            Symbol {
                name: "exclamationmark.triangle.fill"
                color: Theme.red
            }
            Text {
                objectName: "updateErrorText"
                Layout.fillWidth: true
                text: section.updateService.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.red
                font.pixelSize: Theme.caption2
            }
        }
        LinkButton {
            objectName: "updateRetryButton"
            text: "Reessayer"
            onClicked: section.updateService.checkForUpdates(true)
        }
    }
}
