pragma ComponentBehavior: Bound
import QtQuick

// A faint square grid every 32 with a dot every 128.
Item {
    id: root
    readonly property int step: 32
    readonly property int dotStep: 128

    Repeater {
        model: Math.ceil(root.width / root.step)
        Rectangle {
            required property int index
            x: index * root.step - 0.5
            width: 1
            height: root.height
            color: Qt.rgba(0, 0, 0, 0.03)
        }
    }
    Repeater {
        model: Math.ceil(root.height / root.step)
        Rectangle {
            required property int index
            y: index * root.step - 0.5
            width: root.width
            height: 1
            color: Qt.rgba(0, 0, 0, 0.03)
        }
    }
    Repeater {
        readonly property int columns: Math.max(0, Math.ceil(root.width / root.dotStep) - 1)
        readonly property int rows: Math.max(0, Math.ceil(root.height / root.dotStep) - 1)
        id: dots
        model: columns * rows
        Rectangle {
            required property int index
            x: (index % dots.columns + 1) * root.dotStep - 1.5
            y: (Math.floor(index / dots.columns) + 1) * root.dotStep - 1.5
            width: 3
            height: 3
            radius: 1.5
            color: Qt.rgba(0, 0, 0, 0.06)
        }
    }
}
