import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesper.Settings

// The settings window's content: one scrolling column on a dark vertical
// gradient. The settings sections go between the header and the footer.
Item {
    id: root
    required property SettingsController controller
    required property UpdateService updateService
    required property LaunchAtLogin launchAtLogin

    implicitWidth: 580
    implicitHeight: 720

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#1a1a2e" }
            GradientStop { position: 1.0; color: "#16213e" }
        }
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        Column {
            id: column
            objectName: "settingsColumn"
            width: scroller.width
            padding: 20
            spacing: 16

            SettingsHeader {
                width: column.width - column.leftPadding - column.rightPadding
                controller: root.controller
            }

            UpdateSection {
                objectName: "updateSection"
                width: column.width - column.leftPadding - column.rightPadding
                updateService: root.updateService
            }

            SettingsFooter {
                width: column.width - column.leftPadding - column.rightPadding
                controller: root.controller
            }
        }
    }
}
