import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// The loaded parts reach this file's items by id.
// qmllint disable unqualified
// A direct message, group or self chat: avatar with presence, name, pin,
// badge, preview and the call line.
Item {
    id: root
    required property ConversationRowPresenter presenter
    property bool isOnline: false
    property bool isSelected: false
    property bool isHovered: hover.hovered

    implicitHeight: Math.max(avatar.height, texts.implicitHeight) + 20
    // The row style's rounded shape; the padding keeps the content off
    // its corners, so the bounds clip the same.
    clip: true

    HoverHandler { id: hover }
    GlassRowStyle {
        anchors.fill: parent
        isHovered: root.isHovered
        isSelected: root.isSelected
    }
    // Only the avatar the row has: the presence dot comes with the person.
    Loader {
        id: avatar
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        sourceComponent: root.presenter.isGroup ? groupAvatar : personAvatar
    }
    Component {
        id: groupAvatar
        GroupAvatarView {
            imageUrl: root.presenter.avatarUrl
            name: root.presenter.displayName
            size: 40
        }
    }
    Component {
        id: personAvatar
        Item {
            UserAvatarView {
                imageUrl: root.presenter.avatarUrl
                name: root.presenter.displayName
                size: 40
                avatarGradient: root.presenter.avatarGradient
            }
            OnlineStatusIndicator {
                objectName: "rowPresence"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                isOnline: root.isOnline
                size: 10
                showPulse: true
            }
        }
    }
    Column {
        id: texts
        anchors.left: avatar.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Item {
            width: parent.width
            height: name.implicitHeight
            Text {
                id: name
                objectName: "rowName"
                anchors.left: parent.left
                anchors.right: marks.left
                anchors.rightMargin: 6
                text: root.presenter.displayName
                font: Theme.body14Medium
                color: Theme.primaryLabel
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            RowMarks {
                id: marks
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                isPinned: root.presenter.isPinned
                badgeText: root.presenter.badgeText
            }
        }
        Text {
            objectName: "rowPreview"
            width: parent.width
            visible: text.length > 0
            text: root.presenter.previewText
            textFormat: Text.PlainText
            font: Theme.caption11
            color: Theme.secondaryLabel
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        // Slides in from the top edge as it fades in, and out again.
        Item {
            id: callLine
            objectName: "callLine"
            readonly property bool active: root.presenter.hasActiveCall || opacity > 0
            width: parent.width
            visible: active
            clip: true
            height: root.presenter.hasActiveCall ? line.implicitHeight : 0
            opacity: root.presenter.hasActiveCall ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Motion.duration(0.3); easing.type: Easing.OutCubic } }
            Behavior on height {
                NumberAnimation {
                    duration: Motion.duration(0.3)
                    easing.type: Motion.easing(0.85)
                    easing.overshoot: Motion.overshoot(0.85)
                }
            }
            // Made only while there is a call to show or one fading out.
            Loader {
                id: line
                y: -(1 - callLine.opacity) * 6
                active: callLine.active
                sourceComponent: CallStatusLine {
                    symbol: root.presenter.callSymbol
                    shortText: root.presenter.callShortText
                    longText: root.presenter.callLongText
                }
            }
        }
    }
}
