import QtQuick
import Zelk.Sidebar

// The loaded rows reach this file's items by id.
// qmllint disable unqualified
// The row for the conversation's kind. Bound, not set once: a list that
// reuses the delegate hands it another conversation, maybe of another kind.
Loader {
    id: root
    required property ConversationRowPresenter presenter
    property bool isOnline: false
    property bool isSelected: false

    sourceComponent: root.presenter.variant === ConversationRowPresenter.ChannelVariant ? channelRow
                   : root.presenter.variant === ConversationRowPresenter.ClientChannelVariant ? clientChannelRow
                   : conversationRow

    Component {
        id: conversationRow
        ConversationRow {
            presenter: root.presenter
            isOnline: root.isOnline
            isSelected: root.isSelected
        }
    }
    Component {
        id: channelRow
        ChannelRow {
            presenter: root.presenter
            isSelected: root.isSelected
        }
    }
    Component {
        id: clientChannelRow
        ClientChannelRow {
            presenter: root.presenter
            isSelected: root.isSelected
        }
    }
}
