import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Sidebar

// The layout the three fixed sidebar entries share: symbol, title block,
// badge, their own hover plate and, for Saved Messages, the glass.
Item {
    id: root
    property int kind: SidebarKit.Agent
    property string symbol
    property string title
    property string subtitle
    property string badge
    property color badgeColor: Theme.accentOrange
    property color badgeTextColor: "white"
    property string tooltip
    property bool isSelected: false
    property bool isHovered: hover.hovered
    readonly property int tintKind: SidebarKit.utilityTint(kind, isHovered, isSelected)
    readonly property color tint: tintKind === SidebarKit.AccentTint ? Theme.accentOrange
                                : tintKind === SidebarKit.PrimaryTint ? Theme.primaryLabel
                                : tintKind === SidebarKit.RadarBlueTint ? SidebarKit.radarBlue
                                : Theme.secondaryLabel
    readonly property bool showsPlate: SidebarKit.utilityShowsPlate(kind, isHovered, isSelected)
    signal tap()

    implicitHeight: label.implicitHeight + 20
    Accessible.role: Accessible.Button
    Accessible.onPressAction: root.tap()
    activeFocusOnTab: true
    Keys.onReturnPressed: root.tap()
    Keys.onEnterPressed: root.tap()
    Keys.onSpacePressed: root.tap()
    ToolTip.visible: hover.hovered && tooltip.length > 0
    ToolTip.delay: 600
    ToolTip.text: tooltip

    Item {
        id: button
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        HoverHandler { id: hover }
        TapHandler { onTapped: root.tap() }
        Loader {
            objectName: "utilityPlate"
            anchors.fill: parent
            opacity: root.showsPlate ? 1 : 0
            active: root.showsPlate || opacity > 0
            Behavior on opacity { NumberAnimation { duration: Motion.hover; easing.type: Easing.OutCubic } }
            sourceComponent: Rectangle {
                radius: 8
                color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.05) : Qt.rgba(0, 0, 0, 0.03)
                border.width: 0.5
                border.color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.04)
            }
        }
        Loader {
            objectName: "utilityGlass"
            anchors.fill: parent
            opacity: root.kind === SidebarKit.SavedMessages && root.isSelected ? 1 : 0
            active: opacity > 0
            Behavior on opacity { NumberAnimation { duration: Motion.selection; easing.type: Easing.OutCubic } }
            sourceComponent: GlassPlate {}
        }
        FocusRing {
            visible: root.activeFocus
            gap: 1
            radius: 9
        }
        Item {
            id: label
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            implicitHeight: Math.max(titles.implicitHeight, badgeBox.implicitHeight)
            Icon {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                name: root.symbol
                size: 13
                color: root.tint
            }
            Column {
                id: titles
                anchors.left: icon.right
                anchors.leftMargin: 10
                anchors.right: badgeBox.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1
                Text {
                    objectName: "utilityTitle"
                    text: root.title
                    font.family: Theme.monoFamily
                    font.pixelSize: Type.footnote
                    font.weight: Font.Medium
                    font.letterSpacing: 0.5
                    color: root.tint
                }
                Text {
                    objectName: "utilitySubtitle"
                    width: parent.width
                    visible: text.length > 0
                    text: root.subtitle
                    textFormat: Text.PlainText
                    font.pixelSize: Type.footnote
                    color: Theme.secondaryLabel
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Rectangle {
                id: badgeBox
                objectName: "utilityBadge"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: root.badge.length > 0
                implicitWidth: badgeText.implicitWidth + 10
                implicitHeight: badgeText.implicitHeight + 4
                width: visible ? implicitWidth : 0
                radius: 3
                color: root.badgeColor
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: root.badge
                    font.family: Theme.monoFamily
                    font.pixelSize: Type.micro
                    font.weight: Font.Medium
                    color: root.badgeTextColor
                }
            }
        }
    }
}
