import QtQuick
import Zelk.Ui

// A switch row: the label, a space, then the track with its knob. Only the
// track reacts; a click asks for the other value through `toggled`, and the
// owner's binding of `checked` moves the knob.
Item {
    id: root
    property bool checked: false
    property string accessibleName
    // The card's line about it, which readers hear with the switch.
    property string accessibleDescription
    default property alias label: labelSlot.data

    signal toggled(bool value)

    readonly property bool dark: Theme.isDark
    readonly property color trackFill: checked
        ? Theme.withAlpha(Theme.accentOrange, dark ? 0.25 : 0.18)
        : (dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.06))
    readonly property color trackOutline: checked
        ? Theme.withAlpha(Theme.accentOrange, 0.35)
        : (dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.08))
    readonly property color knobFill: checked
        ? Theme.accentOrange
        : (dark ? Qt.rgba(1, 1, 1, 0.9) : "white")

    implicitHeight: Math.max(labelSlot.childrenRect.height, track.height)

    Item {
        id: labelSlot
        anchors.left: parent.left
        anchors.right: track.left
        anchors.rightMargin: Metrics.spaceS
        anchors.verticalCenter: parent.verticalCenter
        height: childrenRect.height
    }

    Rectangle {
        id: track
        objectName: "toggleTrack"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 24
        radius: height / 2
        color: root.trackFill
        border.width: 0.5
        border.color: root.trackOutline
        activeFocusOnTab: true
        Accessible.role: Accessible.CheckBox
        Accessible.name: root.accessibleName
        Accessible.description: root.accessibleDescription
        Accessible.checkable: true
        Accessible.checked: root.checked
        Accessible.onToggleAction: root.toggled(!root.checked)
        Accessible.onPressAction: root.toggled(!root.checked)
        Keys.onSpacePressed: root.toggled(!root.checked)

        Behavior on color {
            ColorAnimation {
                duration: 150
                easing.type: Easing.OutQuad
            }
        }

        SoftShadow {
            x: knob.x
            y: knob.y + 1
            width: knob.width
            height: knob.height
            radius: width / 2
            blur: 3
            steps: 4
            color: Qt.rgba(0, 0, 0, 0.12)
        }
        Rectangle {
            id: knob
            objectName: "toggleKnob"
            width: 18
            height: 18
            radius: 9
            y: 3
            x: root.checked ? track.width - width - 3 : 3
            color: root.knobFill
            Behavior on x {
                NumberAnimation {
                    duration: 150
                    easing.type: Easing.OutQuad
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            radius: height / 2
            color: "transparent"
            border.width: track.activeFocus ? 1.5 : 0
            border.color: Theme.accentOrange
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                track.forceActiveFocus(Qt.MouseFocusReason)
                root.toggled(!root.checked)
            }
        }
    }
}
