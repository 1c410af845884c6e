pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui

// Three squares pulsing in a wave while the first page loads.
Item {
    id: root
    property bool isAnimating: false

    implicitHeight: 8 + 32
    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("Loading messages")
    Component.onCompleted: isAnimating = true

    Row {
        anchors.centerIn: parent
        spacing: 8
        Repeater {
            model: 3
            Rectangle {
                id: dot
                required property int index
                width: 8
                height: 8
                radius: 2
                color: Theme.withAlpha(Theme.secondaryLabel, 0.5)
                scale: 0.5
                SequentialAnimation {
                    running: root.isAnimating && root.visible
                    PauseAnimation { duration: dot.index * 200 }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        NumberAnimation { target: dot; property: "scale"; from: 0.5; to: 1.0; duration: 600; easing.type: Easing.InOutQuad }
                        NumberAnimation { target: dot; property: "scale"; from: 1.0; to: 0.5; duration: 600; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
    }
}
