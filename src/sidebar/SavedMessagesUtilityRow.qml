import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// The self chat, with its latest preview and unread count once known.
UtilityRow {
    // The self chat's row values; null while it is not known yet.
    property ConversationRowPresenter conversation: null
    objectName: "savedMessagesRow"
    kind: SidebarKit.SavedMessages
    symbol: "bookmark.fill"
    title: qsTr("SAVED MESSAGES")
    subtitle: conversation ? conversation.previewText : ""
    badge: conversation ? conversation.badgeText : ""
    tooltip: qsTr("Your personal notes and saved items")
    Accessible.name: qsTr("Saved Messages")
    // The latest note, as the row shows it.
    Accessible.description: subtitle
}
