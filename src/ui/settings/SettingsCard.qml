import QtQuick
import Vesper.Settings

// The rounded translucent card around each section: its title row, then the
// section's content, 16 points inside every edge.
Rectangle {
    id: card
    property string icon
    property string title
    default property alias content: body.data

    // A screen reader hears the card as a group named by its title.
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    implicitHeight: stack.implicitHeight + 32
    radius: 14
    color: Qt.rgba(1, 1, 1, 0.06)
    border.color: Qt.rgba(1, 1, 1, 0.08)
    border.width: 0.5

    Column {
        id: stack
        x: 16
        y: 16
        width: card.width - 32
        spacing: 12

        GradientText {
            text: card.title
            icon: card.icon
        }

        Column {
            id: body
            width: parent.width
        }
    }
}
