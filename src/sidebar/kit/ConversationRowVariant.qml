import QtQuick
import Zelk.SidebarKit

// The row for the conversation's kind, which never changes for a record.
Loader {
    id: root
    required property ConversationRowPresenter presenter
    property bool isOnline: false
    property bool isSelected: false

    Component.onCompleted: {
        const file = presenter.variant === ConversationRowPresenter.ChannelVariant ? "ChannelRow.qml"
                   : presenter.variant === ConversationRowPresenter.ClientChannelVariant ? "ClientChannelRow.qml"
                   : "ConversationRow.qml"
        setSource(file, { presenter: root.presenter, isOnline: root.isOnline, isSelected: root.isSelected })
    }
    Binding { target: root.item; property: "isSelected"; value: root.isSelected; when: root.item !== null }
    Binding { target: root.item; property: "isOnline"; value: root.isOnline; when: root.item !== null }
}
