import QtQuick
import Vesper.Settings

// A card's title row: its symbol in the secondary colour, then the title.
Row {
    property string text
    property string icon

    spacing: 6

    SymbolIcon {
        anchors.verticalCenter: parent.verticalCenter
        name: parent.icon
        size: 13
        color: Theme.secondary
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: parent.text
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Qt.rgba(1, 1, 1, 0.9)
    }
}
