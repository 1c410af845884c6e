pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Ui
import Zelk.GroupInfo

// One member of the group: avatar with presence, name, role badge and
// presence text, and for a viewer who may remove them the remove control on
// hover and in the context menu. The panel decides; the row only asks.
Item {
    id: root
    required property string userId
    required property string displayName
    required property string avatarName
    required property var image
    required property var avatarGradient
    required property string roleBadge
    required property bool isOnline
    required property bool canRemove
    required property bool isRemoving
    readonly property bool isHovered: hover.hovered
    readonly property int trailing: GroupInfo.trailingControl(canRemove, isRemoving, isHovered)
    readonly property bool menuHasEntry: canRemove && !isRemoving
    signal removeRequested()

    objectName: "groupMemberRow"
    implicitHeight: row.implicitHeight + 12
    Accessible.role: Accessible.ListItem
    // What the row draws, in words: "Ben Demo, Admin, Offline".
    Accessible.name: root.displayName + (root.roleBadge ? ", " + UiKit.spokenLabel(root.roleBadge) : "")
                     + ", " + (root.isOnline ? qsTr("Online") : qsTr("Offline"))
    Accessible.focusable: true
    // The list's arrows bring the keys here; the menu key opens the row's menu.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            event.accepted = true
            root.openMenu()
        }
    }
    function openMenu() {
        if (!root.menuHasEntry)
            return
        const menu = menuComponent.createObject(root) as Menu
        menu.popup()
        menu.forceActiveFocus()
    }

    Rectangle {
        objectName: "hoverTint"
        anchors.fill: parent
        radius: 4
        color: root.isHovered ? Theme.withAlpha(Theme.accentOrange, 0.04) : "transparent"
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }
    }
    HoverHandler { id: hover }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: root.openMenu()
    }
    FocusRing {
        visible: root.activeFocus
        gap: 0
        radius: 4
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 10

        Item {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            UserAvatarView {
                imageUrl: root.image
                name: root.avatarName
                size: 32
                avatarGradient: root.avatarGradient
            }
            OnlineStatusIndicator {
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                isOnline: root.isOnline
                size: 8
                showPulse: true
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PlainText {
                objectName: "memberName"
                Layout.fillWidth: true
                text: root.displayName
                textFormat: Text.PlainText
                font: Theme.body14Medium
                color: Theme.primaryLabel
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
            }
            RowLayout {
                spacing: 4
                Rectangle {
                    objectName: "roleBadge"
                    visible: root.roleBadge !== ""
                    implicitWidth: badgeText.implicitWidth + 8
                    implicitHeight: badgeText.implicitHeight + 2
                    radius: 2
                    color: Theme.withAlpha(Theme.accentOrange, 0.1)
                    MonoText {
                        id: badgeText
                        anchors.centerIn: parent
                        text: root.roleBadge
                        textFormat: Text.PlainText
                        font.pixelSize: 8
                        font.bold: true
                        font.letterSpacing: 0.5
                        color: Theme.accentOrange
                        Accessible.ignored: true
                    }
                }
                PlainText {
                    objectName: "presenceText"
                    text: root.isOnline ? qsTr("Online") : qsTr("Offline")
                    font: Theme.caption11
                    color: root.isOnline ? Theme.statusGreen : Theme.secondaryLabel
                    Accessible.ignored: true
                }
            }
        }
        Item {
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            visible: root.canRemove
            Spinner {
                objectName: "removingSpinner"
                anchors.centerIn: parent
                size: 11
                color: Theme.secondaryLabel
                visible: root.trailing === GroupInfo.SpinnerControl
            }
            Rectangle {
                id: removeButton
                objectName: "removeButton"
                anchors.fill: parent
                radius: 4
                color: Theme.withAlpha(Theme.statusRed, 0.1)
                opacity: root.trailing === GroupInfo.RemoveControl ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
                Icon {
                    anchors.centerIn: parent
                    name: "person.badge.minus"
                    size: 11
                    weight: Font.Medium
                    color: Theme.statusRed
                    Accessible.ignored: true
                }
                Pressable {
                    id: removePress
                    label: qsTr("Remove from group")
                    ringRadius: 4
                    enabled: root.trailing === GroupInfo.RemoveControl
                    onActivated: root.removeRequested()
                    ToolTip.visible: removePress.containsMouse
                    ToolTip.delay: 600
                    ToolTip.text: qsTr("Remove from group")
                }
            }
        }
    }

    Component {
        id: menuComponent
        Menu {
            objectName: "memberContextMenu"
            // A layer of keys: what it opens (the confirmation) stacks above
            // it, and the keys come back to the row once both have gone.
            onOpened: WindowKeys.open(contentItem, null)
            onClosed: {
                WindowKeys.close(contentItem)
                destroy()
            }
            MenuItem {
                objectName: "removeFromGroupItem"
                text: qsTr("Remove from group")
                IconSource { id: removeIcon; name: "person.badge.minus"; color: Theme.statusRed }
                icon.source: removeIcon.url
                palette.windowText: Theme.statusRed
                onTriggered: root.removeRequested()
            }
        }
    }
}
