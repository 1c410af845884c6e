import QtQuick
import Zelk.Ui

// A round close button: the cross on the control colour, hit on the circle.
Item {
    id: root
    property real size: 28
    property string label: qsTr("Close")
    signal clicked()

    width: size
    height: size
    // On the press area, which takes the clicks; it fills the square.
    QtObject {
        id: circle
        function contains(point: point): bool {
            const dx = point.x - root.size / 2
            const dy = point.y - root.size / 2
            return dx * dx + dy * dy <= root.size * root.size / 4
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.controlBackground
    }
    Icon {
        anchors.centerIn: parent
        name: "xmark"
        size: 12
        weight: Font.Medium
        color: Theme.secondaryLabel
        Accessible.ignored: true
    }
    Pressable {
        objectName: "circleClosePress"
        label: root.label
        hitMask: circle
        ringRadius: root.size / 2
        onActivated: root.clicked()
    }
}
