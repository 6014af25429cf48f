import QtQuick
import Vesper.Settings

// The product web site's link and the version.
Item {
    id: footer
    required property SettingsController controller

    implicitHeight: row.implicitHeight

    Row {
        id: row
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 4
        bottomPadding: 8
        spacing: 8

        Text {
            id: siteLink
            objectName: "footerSiteLink"
            text: footer.controller.siteName
            font.pixelSize: 11
            color: Qt.rgba(1, 1, 1, 0.55 * 0.5)
            PressArea {
                anchors.fill: parent
                role: Accessible.Link
                name: footer.controller.siteName
                onActivated: footer.controller.openSite()
            }
        }

        Text {
            objectName: "footerVersion"
            text: "v" + footer.controller.versionString
            font.pixelSize: 11
            color: Qt.rgba(1, 1, 1, 0.55 * 0.3)
        }
    }
}
