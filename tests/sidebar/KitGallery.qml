import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// Every view of the sidebar kit in its states, over the backdrop.
Item {
    id: root
    width: 1180
    height: 900
    property var rows: []
    property int selectedIndex: -1
    property var hoveredRows: []
    property var members: []
    property var invitations: []
    property ConversationRowPresenter savedMessages: null
    property string pictureUrl
    property int savedTaps: 0
    property int buttonActions: 0

    function accessibleName(item) { return item.Accessible.name }

    GlassSidebarBackground {
        objectName: "backdrop"
        anchors.fill: parent
    }
    Row {
        x: 12
        y: 12
        spacing: 16
        Column {
            width: 300
            spacing: 2
            Repeater {
                model: root.rows
                AnimatedConversationRow {
                    required property var modelData
                    required property int index
                    objectName: "row_" + modelData.conversationId
                    width: 300
                    presenter: modelData
                    isSelected: index === root.selectedIndex
                    isOnline: index % 2 === 0
                    hasOnClose: true
                }
            }
        }
        Column {
            width: 300
            spacing: 2
            Repeater {
                model: root.hoveredRows
                Loader {
                    required property var modelData
                    required property int index
                    width: 300
                    sourceComponent: modelData.variant === ConversationRowPresenter.ConversationVariant ? dmRow : channelRow
                    Component {
                        id: dmRow
                        ConversationRow {
                            objectName: "hovered_" + index
                            presenter: modelData
                            isHovered: true
                            isSelected: index === 0
                            isOnline: true
                        }
                    }
                    Component {
                        id: channelRow
                        ChannelRow {
                            objectName: "hovered_" + index
                            presenter: modelData
                            isHovered: true
                            isClient: modelData.variant === ConversationRowPresenter.ClientChannelVariant
                        }
                    }
                }
            }
            Repeater {
                model: root.members
                MemberRow {
                    required property var modelData
                    required property int index
                    objectName: "member_" + index
                    width: 300
                    memberName: modelData.name
                    avatarName: modelData.avatarName
                    imageUrl: modelData.image
                    avatarGradient: modelData.gradient
                    roleText: modelData.role
                    isOnline: modelData.online
                    isHovered: index === 0
                }
            }
            Repeater {
                model: root.invitations
                PendingMemberRow {
                    required property var modelData
                    required property int index
                    objectName: "pending_" + index
                    width: 300
                    email: modelData.email
                    displayName: modelData.name
                    roleText: modelData.role
                    isHovered: index === 0
                }
            }
        }
        Column {
            width: 300
            spacing: 2
            SavedMessagesUtilityRow { objectName: "savedPlain"; width: 300; conversation: root.savedMessages }
            SavedMessagesUtilityRow { objectName: "savedHovered"; width: 300; conversation: root.savedMessages; isHovered: true }
            SavedMessagesUtilityRow {
                objectName: "savedSelected"; width: 300; conversation: root.savedMessages
                isSelected: true; isHovered: true
            }
            SavedMessagesUtilityRow {
                objectName: "savedEmpty"; width: 300
                onTap: root.savedTaps += 1
            }
            RadarUtilityRow { objectName: "radarPlain"; width: 300; clientCount: 12 }
            RadarUtilityRow { objectName: "radarHovered"; width: 300; clientCount: 0; isHovered: true }
            ZelkAgentUtilityRow { objectName: "agentPlain"; width: 300 }
            ZelkAgentUtilityRow { objectName: "agentHovered"; width: 300; isHovered: true }
            Item { width: 1; height: 12 }
            Flow {
                width: 300
                spacing: 10
                UserAvatarView { objectName: "avatarOcean"; name: "Blue Harbor"; avatarGradient: "ocean"; size: 40 }
                UserAvatarView { objectName: "avatarWrongCase"; name: "Blue Harbor"; avatarGradient: "Ocean"; size: 40 }
                UserAvatarView { objectName: "avatarNeutral"; name: undefined; size: 40 }
                UserAvatarView { objectName: "avatarPicture"; imageUrl: root.pictureUrl; name: "Ada"; avatarGradient: "sunset"; size: 40 }
                UserAvatarView { objectName: "avatarPictureNoGradient"; imageUrl: root.pictureUrl; name: "Ada"; size: 40 }
                UserAvatarView { objectName: "avatarLocalFile"; imageUrl: "file:///etc/hostname"; name: "Ada Lovelace"; avatarGradient: "lavender"; size: 40 }
                GroupAvatarView { objectName: "groupPlaceholder"; name: "Design"; size: 40 }
                GroupAvatarView { objectName: "groupPicture"; imageUrl: root.pictureUrl; name: "Design"; size: 40 }
            }
            Item { width: 1; height: 12 }
            Row {
                spacing: 12
                IconButton {
                    objectName: "iconButton"
                    systemImage: "phone.fill"
                    accessibilityLabel: "Accept call"
                    size: 28; iconSize: 12; hitInset: -8
                    foreground: "white"; background: Theme.statusGreen
                    onAction: root.buttonActions += 1
                }
                IconButton {
                    systemImage: "phone.down.fill"
                    accessibilityLabel: "Decline call"
                    size: 28; iconSize: 12; hitInset: -8
                    foreground: "white"; background: Theme.statusRed
                }
                CallStatusLine {
                    symbol: "phone.fill"; shortText: "In call · 1:05"; longText: "In call with Ben, 1:05"
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}
