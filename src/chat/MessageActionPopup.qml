import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Chat

// The panel a message's menu floats in, over the window: opened by the
// pointer it takes no focus, and a press outside closes it while still
// reaching what was pressed. Opened from the keyboard it takes the keys at
// its first entry, Escape closes it, and it says when it gives them back.
// Its place comes from the panel, given the menu's size as it grows.
Popup {
    id: popup
    objectName: "actionPanel"
    required property MessageActionPanel panel
    property bool takesFocus: false
    property bool focusGivenBack: false
    signal gaveUpFocus()

    parent: Overlay.overlay
    modal: false
    focus: takesFocus
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    padding: 0
    x: popup.panel ? popup.panel.position.x : 0
    y: popup.panel ? popup.panel.position.y : 0

    onImplicitWidthChanged: if (popup.panel) popup.panel.updateSize(implicitWidth, implicitHeight)
    onImplicitHeightChanged: if (popup.panel) popup.panel.updateSize(implicitWidth, implicitHeight)
    onAboutToHide: if (popup.panel) popup.panel.dismissLater()
    Component.onCompleted: {
        popup.panel.updateSize(implicitWidth, implicitHeight)
        popup.open()
    }
    onOpened: if (takesFocus) (contentItem as MessageActionMenu).focusFirst()
    function giveBackFocus() {
        if (!takesFocus || focusGivenBack)
            return
        focusGivenBack = true
        gaveUpFocus()
    }
    onClosed: giveBackFocus()
    Component.onDestruction: giveBackFocus()
    Connections {
        target: popup.panel
        function onIsShownChanged() {
            if (!popup.panel.isShown)
                popup.close()
        }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Motion.microEase.duration }
    }

    background: Item {
        SoftShadow {
            anchors.fill: parent
            anchors.topMargin: 4
            anchors.bottomMargin: -4
            radius: 12
            blur: 18
            // The fill hides the shadow's middle; it lies 4 down, so 4 in.
            coveredInset: 4
            color: Qt.rgba(0, 0, 0, Theme.isDark ? 0.35 : 0.16)
        }
        // The material without its blur, which would need a shader: opaque,
        // as any show-through leaves the text beneath sharp enough to read.
        Rectangle {
            objectName: "actionPanelFill"
            anchors.fill: parent
            radius: 12
            color: Theme.isDark ? Theme.windowBackground : Theme.controlBackground
        }
        // Over the fill: a rectangle's own border takes the place of its
        // fill, so a translucent one would show what lies beneath.
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: Theme.separatorLine
        }
    }
    // The pop-up's own item is the dialog a reader enters: named as the
    // menu is, or it is heard as a nameless dialog.
    Binding {
        target: popup.contentItem.parent
        property: "Accessible.name"
        value: qsTr("Message actions")
    }
    contentItem: MessageActionMenu {
        menu: popup.panel.menu
    }
}
