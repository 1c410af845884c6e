import QtQuick
import Zelk.Ui
import Zelk.Chat

Rectangle {
    id: root
    required property ChatViewModel viewModel
    color: Theme.windowBackground
    ChatMessageList {
        objectName: "messageList"
        anchors.fill: parent
        viewModel: root.viewModel
        isGroupChat: true
    }
}
