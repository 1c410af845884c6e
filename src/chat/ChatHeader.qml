import QtQuick
import Zelk.Ui
import Zelk.Chat

// A direct conversation's header: the avatar with the presence dot, the
// name over the status line, and the call and media buttons.
Rectangle {
    id: root
    required property ChatScreenController controller
    // The button that opens the gallery, for the keys when it closes.
    readonly property Item mediaToggle: mediaButton
    readonly property bool isOnline: controller.isOtherUserOnline

    implicitHeight: 30 + 16
    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: controller.displayName

    Item {
        id: avatar
        x: 16
        width: 30
        height: 30
        anchors.verticalCenter: parent.verticalCenter
        ChatAvatarView {
            objectName: "headerAvatar"
            imageUrl: root.controller.otherUserImage
            name: root.controller.displayName
            size: 30
            avatarGradient: root.controller.otherUserGradient
        }
        OnlineStatusIndicator {
            objectName: "headerPresence"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            isOnline: root.isOnline
            size: 8
            showPulse: true
        }
    }
    Column {
        anchors.left: avatar.right
        anchors.leftMargin: 10
        anchors.right: buttons.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        PlainText {
            objectName: "headerName"
            width: parent.width
            text: root.controller.displayName
            textFormat: Text.PlainText
            font: Theme.body14Semibold
            color: Theme.primaryLabel
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Row {
            spacing: 4
            readonly property color tint: root.isOnline ? Theme.statusGreen : Theme.secondaryLabel
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 5
                height: 5
                radius: 2.5
                color: parent.tint
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            }
            PlainText {
                objectName: "headerStatus"
                text: root.controller.statusText
                font.family: Theme.monoFamily
                font.pixelSize: 10
                font.letterSpacing: 0.8
                color: parent.tint
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            }
        }
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        ChatHeaderButton {
            controller: root.controller
            objectName: "callButton"
            visible: root.controller.showsCallButton
            symbol: "phone.fill"
            hasOpenState: false
            accentOnHover: true
            accessibleName: qsTr("Voice call")
            hitOutset: 7
            onTapped: root.controller.startVoiceCall()
        }
        ChatHeaderButton {
            id: mediaButton
            controller: root.controller
            objectName: "mediaButton"
            symbol: "photo.on.rectangle.angled"
            isOpen: root.controller.showMediaGallery
            accessibleName: qsTr("Media")
            tooltip: root.controller.showMediaGallery ? qsTr("Hide media") : qsTr("Show media")
            hitOutset: 7
            onTapped: root.controller.toggleMediaGallery()
        }
    }
}
