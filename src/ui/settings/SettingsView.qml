import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Vesper.Settings

// The settings window's content: one scrolling column on a dark vertical
// gradient: the header, "Premiers pas" until dismissed, the six cards, the
// footer. The column follows the keyboard focus.
Item {
    id: root
    required property SettingsController controller
    required property DictationSectionModel dictation
    required property ModelSectionModel models
    required property ServerSectionModel server
    required property PermissionsSectionModel permissions
    required property AppearanceSectionModel appearance
    required property HistorySectionModel history
    required property VocabularySectionModel vocabulary
    required property UpdateService updateService
    required property LaunchAtLogin launchAtLogin
    required property FirstRunSectionModel firstRun

    /// Scrolls the column so "Premiers pas" is at the top.
    function showFirstRunCard() {
        const y = firstRunSection.mapToItem(column, 0, 0).y - column.topPadding
        scroller.contentY = Math.max(0, Math.min(y, scroller.contentHeight - scroller.height))
    }

    /// Scrolls so `item`, a control of the column, is fully in view (the
    /// keyboard focus moving to it).
    function ensureVisible(item) {
        if (!item)
            return
        let inColumn = false
        for (let p = item; p; p = p.parent) {
            if (p === column) {
                inColumn = true
                break
            }
        }
        if (!inColumn)
            return
        const margin = 12
        const top = item.mapToItem(column, 0, 0).y - margin
        const bottom = top + item.height + 2 * margin
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(bottom - scroller.height,
                                         scroller.contentHeight - scroller.height)
    }

    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            root.ensureVisible(root.Window.window.activeFocusItem)
        }
    }

    /// Scrolls the column so the model card is at the top.
    function showModelCard() {
        const y = modelSection.mapToItem(column, 0, 0).y - column.topPadding
        scroller.contentY = Math.max(0, Math.min(y, scroller.contentHeight - scroller.height))
    }

    /// Scrolls the column so the update card is at the top (as far as it goes).
    function showUpdateCard() {
        const y = updateCard.mapToItem(column, 0, 0).y - column.topPadding
        scroller.contentY = Math.max(0, Math.min(y, scroller.contentHeight - scroller.height))
    }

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

            FirstRunSection {
                id: firstRunSection
                objectName: "firstRunSection"
                width: column.width - column.leftPadding - column.rightPadding
                model: root.firstRun
                models: root.models
                onShowModels: root.showModelCard()
            }

            DictationSection {
                objectName: "dictationSection"
                width: column.width - column.leftPadding - column.rightPadding
                model: root.dictation
                launchAtLogin: root.launchAtLogin
            }

            ModelSection {
                id: modelSection
                objectName: "modelSection"
                width: column.width - column.leftPadding - column.rightPadding
                model: root.models
                server: root.server
            }

            PermissionsSection {
                objectName: "permissionsSection"
                width: column.width - column.leftPadding - column.rightPadding
                model: root.permissions
            }

            AppearanceSection {
                objectName: "appearanceSection"
                width: column.width - column.leftPadding - column.rightPadding
                model: root.appearance
            }

            SettingsCard {
                id: updateCard
                objectName: "updateCard"
                width: column.width - column.leftPadding - column.rightPadding
                icon: "arrow.down.circle.fill"
                title: "MISE A JOUR"
                UpdateSection {
                    objectName: "updateSection"
                    width: parent.width
                    updateService: root.updateService
                }
            }

            VocabularySection {
                objectName: "vocabularySection"
                width: column.width - column.leftPadding - column.rightPadding
                model: root.vocabulary
            }

            HistorySection {
                objectName: "historySection"
                width: column.width - column.leftPadding - column.rightPadding
                model: root.history
                vocabulary: root.vocabulary
            }

            SettingsFooter {
                width: column.width - column.leftPadding - column.rightPadding
                controller: root.controller
            }
        }
    }
}
