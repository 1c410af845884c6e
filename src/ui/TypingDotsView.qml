pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui

// Three dots bobbing one after another, moved by scene-graph animators; still
// while the window is hidden or minimised.
Row {
    id: root
    property color dotColor: "gray"
    property real dotSize: 6
    readonly property bool bobbing: visible && Window.visibility !== Window.Hidden
                                    && Window.visibility !== Window.Minimized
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
                y: 4
                width: root.dotSize
                height: root.dotSize
                radius: width / 2
                color: root.dotColor
            }
            SequentialAnimation {
                running: root.bobbing
                onRunningChanged: if (!running) dot.y = 4
                PauseAnimation { duration: 150 * cell.index }
                SequentialAnimation {
                    loops: Animation.Infinite
                    YAnimator { target: dot; from: 4; to: 0; duration: 400; easing.type: Easing.InOutQuad }
                    YAnimator { target: dot; from: 0; to: 4; duration: 400; easing.type: Easing.InOutQuad }
                }
            }
        }
    }
}
