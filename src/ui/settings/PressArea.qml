import QtQuick
import Vesper.Settings

// The pointer and key surface of a control drawn from plain items: a click,
// Space, Enter or a screen reader's press action all give `activated`. It
// takes the focus with Tab and shows it with a focus ring; `name` is what a
// screen reader says (its `role` a button unless told otherwise).
MouseArea {
    id: area
    property string name
    property string description
    property int role: Accessible.Button
    property bool checkable: false
    property bool checked: false
    property real ringMargin: 3
    signal activated

    activeFocusOnTab: true
    cursorShape: Qt.PointingHandCursor
    onClicked: area.activated()

    Keys.onSpacePressed: event => {
        if (!event.isAutoRepeat)
            area.activated()
    }
    Keys.onReturnPressed: area.activated()
    Keys.onEnterPressed: area.activated()

    Accessible.role: area.role
    Accessible.name: area.name
    Accessible.description: area.description
    Accessible.focusable: true
    Accessible.checkable: area.checkable
    Accessible.checked: area.checked
    Accessible.onPressAction: area.activated()
    Accessible.onToggleAction: area.activated()

    FocusRing {
        margin: area.ringMargin
    }
}
