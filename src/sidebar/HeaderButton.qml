import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Sidebar

// One of the header's 30-point square buttons: a symbol over a rounded
// square whose tint follows hover and selection.
Item {
    id: root
    property string symbol
    property int symbolWeight: Font.Normal
    property string tooltip
    property string spokenName
    property bool isSelected: false
    // A button that stays on while selected: readers hear it checked.
    // Qt 6.4's bridge sends no "checkable" and has no toggle-button role,
    // and Orca 43 says no state of a push button: such a button is a
    // check box to readers.
    property bool toggles: false
    property bool turnsOnHover: false
    property int hoverDuration: Motion.quick
    property color hoverSymbolColor: Theme.primaryLabel
    property color hoverFill: Theme.withAlpha(Theme.accentOrange, 0.08)
    // True while a pop-up this button opened is up: the tooltip gives way
    // to it and comes back only once the pointer has left and returned.
    property bool popupOpen: false
    property bool tipSpent: false
    readonly property bool isHovered: hover.hovered
    readonly property color symbolColor: isSelected ? Theme.primaryLabel
                                       : isHovered ? hoverSymbolColor : Theme.secondaryLabel
    readonly property color fillColor: isSelected ? Theme.withAlpha(Theme.accentOrange, 0.12)
                                     : isHovered ? hoverFill : "transparent"
    readonly property real symbolRotation: turnsOnHover && isHovered ? 45 : 0
    signal clicked()

    width: 30
    height: 30
    Accessible.role: toggles ? Accessible.CheckBox : Accessible.Button
    Accessible.name: spokenName.length > 0 ? spokenName : tooltip
    Accessible.description: tooltip
    Accessible.onPressAction: root.clicked()
    Accessible.onToggleAction: root.clicked()
    Accessible.checkable: root.toggles
    Accessible.checked: root.toggles && root.isSelected
    activeFocusOnTab: true
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
    Keys.onSpacePressed: root.clicked()
    onPopupOpenChanged: if (popupOpen) tipSpent = true
    ToolTip.visible: hover.hovered && tooltip.length > 0 && !popupOpen && !tipSpent
    ToolTip.delay: 600
    ToolTip.text: tooltip

    HoverHandler {
        id: hover
        onHoveredChanged: if (!hovered) root.tipSpent = false
    }
    TapHandler { onTapped: root.clicked() }
    Rectangle {
        objectName: "buttonFill"
        anchors.fill: parent
        radius: 6
        color: root.fillColor
        Behavior on color { ColorAnimation { duration: root.hoverDuration; easing.type: Easing.OutCubic } }
    }
    Icon {
        objectName: "buttonSymbol"
        anchors.centerIn: parent
        name: root.symbol
        size: 14
        weight: root.symbolWeight
        color: root.symbolColor
        rotation: root.symbolRotation
        Behavior on rotation { NumberAnimation { duration: root.hoverDuration; easing.type: Easing.OutCubic } }
    }
    FocusRing {
        visible: root.activeFocus
        radius: 8
    }
}
