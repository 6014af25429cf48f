import QtQuick

// A small white circular activity indicator.
Image {
    id: spinner
    property real size: 20
    property bool running: false
    visible: running
    source: "qrc:/vesper/overlay/icons/spinner.svg"
    sourceSize { width: size; height: size }
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.running
    }
}
