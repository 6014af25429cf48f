import QtQuick
import Vesper.Settings

// The keyboard focus, drawn around the control that holds it: an accent
// outline a little outside the control's edges. Put it inside the control;
// `target` is the item whose focus it follows (the parent by default).
Rectangle {
    id: ring
    property Item target: parent
    property real margin: 3

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -margin
    visible: target !== null && target.activeFocus
    color: "transparent"
    radius: 6
    border.width: 2
    border.color: Theme.accent
    z: 100
}
