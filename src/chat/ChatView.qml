import QtQuick
import Zelk.Ui
import Zelk.Chat

// The chat screen of one conversation, for now its name alone: the
// messages come with the full screen.
Rectangle {
    id: root
    objectName: "chatView"

    property Conversation conversation
    // Empty without a signed-in user.
    property string currentUserId: ""

    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: title.text

    PlainText {
        id: title
        objectName: "chatTitle"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Metrics.spaceXL
        elide: Text.ElideRight
        text: root.conversation ? root.conversation.displayName : ""
        font.pixelSize: Type.title3
        font.weight: Font.DemiBold
        color: Theme.primaryLabel
    }
}
