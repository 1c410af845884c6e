import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// The animation, made on demand, reaches this file's items by id.
// qmllint disable unqualified
// The sidebar's clickable row: a pop and glow when it becomes selected, and
// its context menu (pin or unpin, and close for a direct message).
Item {
    id: root
    required property ConversationRowPresenter presenter
    property bool isSelected: false
    property bool isOnline: false
    // Whether the owner handles closeRequested.
    property bool hasOnClose: false
    property real popScale: 1.0
    property real glowOpacity: 0
    readonly property bool popping: pop !== null && pop.running
    property bool shown: false
    // Set while a list keeps the row for reuse: a selection handed over with
    // the next conversation is no selection arriving.
    property bool pooled: false
    signal tap()
    signal pin()
    signal closeRequested()

    implicitHeight: variant.implicitHeight
    Accessible.role: Accessible.ListItem
    Accessible.name: presenter.accessibilityLabel
    Accessible.description: SidebarKit.rowDescription(presenter.isDirectMessage, isOnline, presenter.isPinned,
                                                      presenter.callLongText, presenter.previewText)
    Accessible.selectable: true
    Accessible.selected: isSelected && presenter.hasSelectedTrait
    Accessible.focusable: true
    Accessible.onPressAction: root.tap()

    // Only while it shows, so a resting row carries no shadow.
    Loader {
        anchors.fill: body
        active: root.glowOpacity > 0
        opacity: root.glowOpacity
        sourceComponent: SoftShadow {
            color: Theme.accentOrange
            radius: 8
            blur: 8
        }
    }
    Item {
        id: body
        anchors.fill: parent
        scale: root.popScale
        ConversationRowVariant {
            id: variant
            width: parent.width
            presenter: root.presenter
            isOnline: root.isOnline
            isSelected: root.isSelected
        }
    }
    FocusRing {
        visible: root.activeFocus
        gap: 1
        radius: 11
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onTapped: (point, button) => {
            if (button === Qt.RightButton)
                root.openContextMenu(point.position.x, point.position.y)
            else
                root.tap()
        }
    }

    onIsSelectedChanged: {
        if (isSelected && shown && !pooled)
            playPop()
    }
    onPooledChanged: {
        if (!pooled || !pop)
            return
        pop.stop()
        popScale = 1.0
        glowOpacity = 0
    }
    Component.onCompleted: shown = true

    // Made at the first selection that plays it: a resting row carries no
    // animation objects.
    property SequentialAnimation pop: null
    function playPop() {
        if (!pop)
            pop = popComponent.createObject(root) as SequentialAnimation
        pop.restart()
    }
    Component {
        id: popComponent
        SequentialAnimation {
            NumberAnimation {
                target: root; property: "popScale"; to: 0.97
                duration: Motion.duration(0.08); easing.type: Easing.OutCubic
            }
            ParallelAnimation {
                NumberAnimation {
                    target: root; property: "popScale"; to: 1.02
                    duration: Motion.duration(0.2); easing.type: Motion.easing(0.5); easing.overshoot: Motion.overshoot(0.5)
                }
                NumberAnimation { target: root; property: "glowOpacity"; to: 0.3; duration: 250; easing.type: Easing.OutCubic }
            }
            ParallelAnimation {
                NumberAnimation {
                    target: root; property: "popScale"; to: 1.0
                    duration: Motion.duration(0.2); easing.type: Motion.easing(0.7); easing.overshoot: Motion.overshoot(0.7)
                }
                NumberAnimation { target: root; property: "glowOpacity"; to: 0; duration: 200; easing.type: Easing.OutCubic }
            }
        }
    }

    // Made when it opens, so that a resting row carries no menu.
    function openContextMenu(x, y) {
        const menu = menuComponent.createObject(root, { presenter: root.presenter, hasOnClose: root.hasOnClose }) as RowContextMenu
        menu.pinTriggered.connect(root.pin)
        menu.closeTriggered.connect(root.closeRequested)
        menu.popup(root, x, y)
        return menu
    }
    // Opened by the keyboard: it takes the keys at its first entry and gives
    // them back when it closes.
    function openKeyboardMenu() {
        const menu = openContextMenu(width / 2, height / 2)
        menu.currentIndex = 0
        menu.forceActiveFocus()
        menu.closed.connect(() => WindowKeys.place(root))
        return menu
    }
    Component {
        id: menuComponent
        RowContextMenu {}
    }
}
