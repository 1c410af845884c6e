import QtQuick
import Zelk.Ui
import Zelk.Chat

// A group's or channel's header: the icon square or the group picture, the
// name with the broadcast badge, the member count and description, and the
// media and info buttons.
Item {
    id: root
    required property ChatScreenController controller
    // The buttons that open the side panels, for the keys when one closes.
    readonly property Item mediaToggle: mediaButton
    readonly property Item infoToggle: infoButton

    implicitHeight: 36 + 24
    Accessible.role: Accessible.Pane
    Accessible.name: controller.groupName

    Item {
        id: picture
        x: 16
        width: 36
        height: 36
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            objectName: "channelIcon"
            visible: root.controller.showsChannelIcon
            anchors.fill: parent
            radius: 8
            color: Theme.withAlpha(Theme.accentOrange, 0.1)
            Text {
                anchors.centerIn: parent
                readonly property bool emoji: root.controller.channelEmoji.length > 0
                text: emoji ? root.controller.channelEmoji : qsTr("#")
                textFormat: Text.PlainText
                font.family: emoji ? Theme.emojiFamily : Theme.monoFamily
                font.pixelSize: 18
                font.bold: !emoji
                color: Theme.accentOrange
                Accessible.ignored: true
            }
        }
        GroupAvatarView {
            visible: !root.controller.showsChannelIcon
            imageUrl: root.controller.groupImage
            name: root.controller.groupName
            size: 36
        }
    }
    Column {
        anchors.left: picture.right
        anchors.leftMargin: 12
        anchors.right: buttons.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Row {
            spacing: 6
            width: parent.width
            PlainText {
                objectName: "groupName"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 6 : 0))
                text: root.controller.groupName
                textFormat: Text.PlainText
                font: Theme.body14Semibold
                color: Theme.primaryLabel
                elide: Text.ElideRight
            }
            Rectangle {
                id: badge
                objectName: "broadcastBadge"
                visible: root.controller.isBroadcast
                anchors.verticalCenter: parent.verticalCenter
                width: badgeText.implicitWidth + 10
                height: badgeText.implicitHeight + 4
                radius: 3
                color: Theme.withAlpha(Theme.accentOrange, 0.1)
                PlainText {
                    id: badgeText
                    anchors.centerIn: parent
                    text: qsTr("BROADCAST")
                    font.family: Theme.monoFamily
                    font.pixelSize: 8
                    font.bold: true
                    font.letterSpacing: 0.5
                    color: Theme.accentOrange
                }
            }
        }
        Row {
            objectName: "subtitleRow"
            spacing: 8
            width: parent.width
            PlainText {
                objectName: "memberCount"
                visible: text.length > 0
                text: root.controller.memberCountText
                font: Theme.caption11
                color: Theme.secondaryLabel
            }
            PlainText {
                objectName: "descriptionDot"
                visible: root.controller.descriptionText.length > 0
                text: qsTr("·")
                font: Theme.caption11
                color: Theme.secondaryLabel
                Accessible.ignored: true
            }
            PlainText {
                objectName: "description"
                visible: text.length > 0
                width: Math.min(implicitWidth, parent.width - x)
                text: root.controller.descriptionText
                textFormat: Text.PlainText
                font: Theme.caption11
                color: Theme.secondaryLabel
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        ChatHeaderButton {
            id: mediaButton
            controller: root.controller
            objectName: "mediaButton"
            symbol: "photo.on.rectangle.angled"
            isOpen: root.controller.showMediaGallery
            tooltip: root.controller.showMediaGallery ? qsTr("Hide media") : qsTr("Show media")
            onTapped: root.controller.toggleMediaGallery()
        }
        ChatHeaderButton {
            id: infoButton
            controller: root.controller
            objectName: "infoButton"
            symbol: root.controller.showGroupInfo ? "info.circle.fill" : "info.circle"
            isOpen: root.controller.showGroupInfo
            tooltip: root.controller.showGroupInfo ? qsTr("Hide details") : qsTr("Show details")
            onTapped: root.controller.toggleGroupInfo()
        }
    }
}
