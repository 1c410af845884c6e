import QtQuick
import QtQuick.Controls.Basic
import Zelk.Ui
import Zelk.Chat

// A header button: a symbol in a 30-point frame, its look open, hovered or
// idle (open beats hover).
Item {
    id: root
    required property ChatScreenController controller
    property string symbol
    property bool isOpen: false
    // The call button has no open state.
    property bool hasOpenState: true
    // The hovered colour when it differs from the primary label's.
    property bool accentOnHover: false
    property string accessibleName
    property string tooltip
    // How far the hit area reaches beyond the frame.
    property real hitOutset: 0
    signal tapped()

    readonly property int look: controller.buttonLook(hasOpenState && isOpen, hover.hovered)

    width: 30
    height: 30
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName.length > 0 ? accessibleName : tooltip
    Accessible.onPressAction: root.tapped()
    activeFocusOnTab: true
    Keys.onReturnPressed: root.tapped()
    Keys.onEnterPressed: root.tapped()
    Keys.onSpacePressed: root.tapped()
    ToolTip.visible: tooltip.length > 0 && hover.hovered
    ToolTip.delay: 600
    ToolTip.text: tooltip

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: root.look === ChatScreenController.Open || (root.look === ChatScreenController.Hovered && root.accentOnHover)
               ? Theme.withAlpha(Theme.accentOrange, 0.1)
               : root.look === ChatScreenController.Hovered ? Theme.controlBackground : "transparent"
        Behavior on color { ColorAnimation { duration: Motion.quick } }
    }
    Icon {
        objectName: "headerButtonSymbol"
        anchors.centerIn: parent
        name: root.symbol
        size: 13
        color: root.look === ChatScreenController.Open || (root.look === ChatScreenController.Hovered && root.accentOnHover)
               ? Theme.accentOrange
               : root.look === ChatScreenController.Hovered ? Theme.primaryLabel : Theme.secondaryLabel
        Behavior on color { ColorAnimation { duration: Motion.quick } }
    }
    Item {
        anchors.fill: parent
        anchors.margins: -root.hitOutset
        HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: root.tapped() }
    }
    FocusRing {
        visible: root.activeFocus
        radius: 8
    }
}
