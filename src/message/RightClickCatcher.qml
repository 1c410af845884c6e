import QtQuick

// Lies over a view and takes its right presses only, reporting the view's
// rectangle in window coordinates; left presses, hover and the wheel reach
// what lies below.
MouseArea {
    id: root
    signal rightClicked(rect frame)

    acceptedButtons: Qt.RightButton
    hoverEnabled: false
    onPressed: mouse => {
        const origin = root.mapToItem(null, 0, 0)
        root.rightClicked(Qt.rect(origin.x, origin.y, root.width, root.height))
        mouse.accepted = true
    }
}
