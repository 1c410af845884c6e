import QtQuick
import Zelk.Ui

// Makes what it fills operable: a click, Return or Space while it has the
// keyboard focus, and a screen reader's press all end in `activated`. A
// screen reader names it by `label`, what a person sees on it; the visible
// label inside should then be Accessible.ignored. Tab reaches it and a ring
// shows while it has the focus; while disabled, readers are told it is off.
ControlItem {
    id: root
    property string label: ""
    // Accessible.Button, .CheckBox, .RadioButton or .Link.
    property int role: Accessible.Button
    property bool checked: false
    property real ringRadius: 0
    // Narrows the clicks and the hover to a shape (an object with
    // contains(point)); the whole rectangle when null.
    property QtObject hitMask: null
    readonly property alias containsMouse: area.containsMouse
    readonly property alias pressed: area.pressed
    signal activated()

    anchors.fill: parent
    activeFocusOnTab: true
    Keys.onReturnPressed: root.activated()
    Keys.onEnterPressed: root.activated()
    Keys.onSpacePressed: root.activated()

    Accessible.role: root.role
    Accessible.name: root.label
    Accessible.focusable: true
    Accessible.checkable: root.role === Accessible.CheckBox || root.role === Accessible.RadioButton
    Accessible.checked: root.checked
    Accessible.onPressAction: if (root.enabled) root.activated()

    MouseArea {
        id: area
        anchors.fill: parent
        containmentMask: root.hitMask
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activated()
    }
    FocusRing {
        visible: root.activeFocus
        radius: root.ringRadius
    }
}
