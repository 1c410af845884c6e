pragma ComponentBehavior: Bound
import QtQuick

// Three dots bobbing one after another.
Row {
    id: root
    property color dotColor: "gray"
    property real dotSize: 6
    spacing: Metrics.spaceXXS
    height: dotSize + 4

    Repeater {
        model: 3
        Item {
            id: cell
            required property int index
            width: root.dotSize
            height: root.height
            Rectangle {
                id: dot
                property real lift: 0
                y: 4 - lift
                width: root.dotSize
                height: root.dotSize
                radius: width / 2
                color: root.dotColor
                SequentialAnimation {
                    running: root.visible
                    PauseAnimation { duration: 150 * cell.index }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        NumberAnimation { target: dot; property: "lift"; to: 4; duration: 400; easing.type: Easing.InOutQuad }
                        NumberAnimation { target: dot; property: "lift"; to: 0; duration: 400; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
    }
}
