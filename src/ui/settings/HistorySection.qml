pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Vesper.Settings

// How many dictations are kept, clearing them, and the newest ones; a click
// on a row copies its text; "Corriger…" turns the right form of a word the
// user types into a replacement of the vocabulary.
SettingsCard {
    id: section
    required property HistorySectionModel model
    property VocabularySectionModel vocabulary: null
    property bool isExpanded: false

    icon: "clock.fill"
    title: "HISTORIQUE"

    Column {
        width: parent.width
        spacing: 8

        Item {
            width: parent.width
            height: 20
            Text {
                objectName: "historyCount"
                anchors.verticalCenter: parent.verticalCenter
                text: section.model.countText
                font.pixelSize: Theme.caption
                color: Theme.secondary
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Text {
                    objectName: "historyClear"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: section.model.count > 0
                    text: "Effacer"
                    font.pixelSize: Theme.caption2
                    color: Qt.rgba(1, 0.23, 0.19, 0.7)
                    PressArea {
                        anchors.fill: parent
                        name: "Effacer l'historique"
                        onActivated: section.model.clear()
                    }
                }
                SymbolIcon {
                    objectName: "historyToggle"
                    anchors.verticalCenter: parent.verticalCenter
                    name: section.isExpanded ? "chevron.up" : "chevron.down"
                    size: Theme.caption + 2
                    color: Theme.secondary
                    PressArea {
                        objectName: "historyTogglePress"
                        anchors.fill: parent
                        anchors.margins: -4
                        cursorShape: Qt.ArrowCursor
                        ringMargin: 0
                        name: section.isExpanded ? "Masquer l'historique" : "Afficher l'historique"
                        onActivated: section.isExpanded = !section.isExpanded
                    }
                }
            }
        }

        Text {
            objectName: "historyEmpty"
            visible: section.isExpanded && section.model.count === 0
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 8
            bottomPadding: 8
            text: "Aucune dictee enregistree"
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }

        ListView {
            id: list
            objectName: "historyList"
            visible: section.isExpanded && section.model.count > 0
            width: parent.width
            height: visible ? Math.min(contentHeight, 200) : 0
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: section.model.rows

            delegate: Item {
                id: entry
                required property var modelData
                required property int index
                objectName: "historyRow"
                property bool correcting: false
                width: list.width
                height: Math.max(when.implicitHeight, text.implicitHeight) + 4 +
                        (correcting ? correction.height + 4 : 0)

                Text {
                    id: when
                    y: 2
                    width: 70
                    text: entry.modelData.when
                    font.pixelSize: 10
                    color: Theme.secondary
                }
                Text {
                    id: text
                    x: 78
                    y: 2
                    width: parent.width - 78 - (copied.visible ? copied.width + 8 : 0) -
                           (correct.visible ? correct.width + 8 : 0)
                    text: entry.modelData.text
                    font.pixelSize: 11
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    color: Qt.rgba(1, 1, 1, 0.8)
                }
                Text {
                    id: copied
                    objectName: "copiedLabel"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    y: 2
                    visible: section.model.copiedId === entry.modelData.id
                    text: "Copié"
                    font.pixelSize: 10
                    color: Theme.green
                }
                PressArea {
                    objectName: "historyRowPress"
                    anchors.fill: parent
                    ringMargin: 0
                    name: entry.modelData.text
                    description: entry.modelData.when + " — copier le texte"
                    onActivated: section.model.copyEntry(entry.modelData.id)
                    // A row reached with Tab scrolls into the list's view.
                    onActiveFocusChanged: if (activeFocus)
                                              list.positionViewAtIndex(entry.index, ListView.Contain)
                }
                Text {
                    id: correct
                    objectName: "historyCorrect"
                    anchors.right: parent.right
                    anchors.rightMargin: copied.visible ? copied.width + 16 : 8
                    y: 2
                    visible: section.vocabulary !== null
                    text: "Corriger…"
                    font.pixelSize: 10
                    font.underline: activeFocus
                    color: Theme.secondary
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: "Corriger un mot de cette dictée"
                    Accessible.onPressAction: open()
                    Keys.onSpacePressed: open()
                    Keys.onReturnPressed: open()
                    Keys.onEnterPressed: open()
                    FocusRing {}
                    function open() {
                        entry.correcting = !entry.correcting
                        if (entry.correcting)
                            correction.forceActiveFocus()
                    }
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -3
                        cursorShape: Qt.PointingHandCursor
                        onClicked: correct.open()
                    }
                }
                // The right form of a misheard word: the closest words of the
                // dictation become its variant.
                TextField {
                    id: correction
                    objectName: "historyCorrection"
                    visible: entry.correcting
                    x: 78
                    y: Math.max(when.implicitHeight, text.implicitHeight) + 6
                    width: parent.width - 86
                    placeholderText: "La bonne écriture, puis Entrée"
                    font.pixelSize: 11
                    activeFocusOnTab: true
                    Accessible.name: "Bonne écriture"
                    FocusRing {}
                    onAccepted: {
                        if (section.vocabulary.correct(entry.modelData.text, correction.text)) {
                            correction.text = ""
                            entry.correcting = false
                        }
                    }
                    Keys.onEscapePressed: entry.correcting = false
                }
            }
        }
    }
}
