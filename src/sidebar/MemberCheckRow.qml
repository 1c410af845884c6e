import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// One workspace member to pick for a new group: the mark, the avatar with
// its presence dot, the name and the e-mail (none without a user).
// Selection shows only in the mark.
Item {
    id: root
    // The member list's roles.
    required property string userId
    required property string name
    required property string email
    required property var avatarName
    required property var imageUrl
    required property var avatarGradient
    required property bool isSelected
    required property bool isOnline
    readonly property bool isHovered: hover.hovered
    signal toggle()

    implicitHeight: content.implicitHeight + 12
    implicitWidth: content.implicitWidth + 16

    Rectangle {
        objectName: "hoverTint"
        anchors.fill: parent
        radius: 4
        color: root.isHovered ? Theme.withAlpha(Theme.accentOrange, 0.06) : "transparent"
    }
    HoverHandler { id: hover }
    Pressable {
        label: root.name
        role: Accessible.CheckBox
        checked: root.isSelected
        ringRadius: 4
        onActivated: root.toggle()
    }
    Row {
        id: content
        x: 8
        y: 6
        spacing: 10
        Icon {
            objectName: "selectionMark"
            anchors.verticalCenter: parent.verticalCenter
            name: root.isSelected ? "checkmark.circle.fill" : "circle"
            size: 16
            color: root.isSelected ? Theme.accentOrange : Theme.secondaryLabel
        }
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28
            UserAvatarView {
                imageUrl: root.imageUrl
                name: root.avatarName
                size: 28
                avatarGradient: root.avatarGradient
            }
            OnlineStatusIndicator {
                objectName: "presenceDot"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                isOnline: root.isOnline
                size: 7
                showPulse: root.isOnline
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text {
                text: root.name
                font.pixelSize: Type.body
                color: Theme.primaryLabel
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
            Text {
                visible: root.email.length > 0
                text: root.email
                font.pixelSize: Type.caption
                color: Theme.secondaryLabel
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
        }
    }
}
