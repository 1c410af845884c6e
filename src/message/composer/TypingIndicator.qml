import QtQuick
import Zelk.Ui
import Zelk.Message

// The typing line: bobbing dots and who is typing.
Rectangle {
    id: root
    property var userIds: []
    property QtObject conversation: null
    property QtObject appState: null

    implicitHeight: row.implicitHeight + 16
    implicitWidth: row.implicitWidth + 32
    color: Theme.withAlpha(Theme.controlBackground, 0.5)
    Accessible.role: Accessible.StaticText
    Accessible.name: typing.typingText

    TypingIndicatorModel {
        id: typing
        userIds: root.userIds
        conversation: root.conversation
        appState: root.appState
    }
    Row {
        id: row
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        TypingDotsView {
            anchors.verticalCenter: parent.verticalCenter
            dotColor: Theme.accentOrange
            dotSize: 6
        }
        Text {
            objectName: "typingText"
            anchors.verticalCenter: parent.verticalCenter
            text: typing.typingText
            font.family: Theme.mono11.family
            font.pixelSize: Theme.mono11.pixelSize
            font.letterSpacing: 1.0
            color: Theme.secondaryLabel
        }
    }
}
