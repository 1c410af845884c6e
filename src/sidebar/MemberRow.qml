import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// A workspace member: avatar with presence, name, presence word, role.
Item {
    id: root
    property string memberName
    property var avatarName
    property var imageUrl
    property var avatarGradient
    property string roleText
    property bool isOnline: false
    property bool isHovered: hover.hovered

    implicitHeight: 52
    // The row style's rounded shape; the padding keeps the content off
    // its corners, so the bounds clip the same.
    clip: true
    Accessible.role: Accessible.Button
    // What the row draws beside the name, in words: "Ben Demo, Admin, offline".
    Accessible.name: (roleText.length > 0 ? memberName + ", " + UiKit.spokenLabel(roleText) : memberName) + ", "
                     + (isOnline ? qsTr("online") : qsTr("offline"))

    HoverHandler { id: hover }
    GlassRowStyle {
        anchors.fill: parent
        isHovered: root.isHovered
        isSelected: false
    }
    Item {
        id: avatar
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        UserAvatarView {
            imageUrl: root.imageUrl
            name: root.avatarName
            size: 32
            avatarGradient: root.avatarGradient
        }
        OnlineStatusIndicator {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            isOnline: root.isOnline
            size: 8
            showPulse: root.isOnline
        }
    }
    Column {
        anchors.left: avatar.right
        anchors.leftMargin: 12
        anchors.right: role.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "memberName"
            width: parent.width
            text: root.memberName
            textFormat: Text.PlainText
            font: Theme.body14Medium
            color: Theme.primaryLabel
            elide: Text.ElideRight
        }
        Text {
            objectName: "presenceWord"
            text: root.isOnline ? qsTr("ONLINE") : qsTr("OFFLINE")
            font.family: Theme.mono11.family
            font.pixelSize: Theme.mono11.pixelSize
            font.letterSpacing: 1
            color: root.isOnline ? Theme.statusGreen : Theme.secondaryLabel
        }
    }
    Text {
        id: role
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: root.roleText
        textFormat: Text.PlainText
        font.family: Theme.mono11.family
        font.pixelSize: Theme.mono11.pixelSize
        font.letterSpacing: 1
        color: Theme.secondaryLabel
    }
}
