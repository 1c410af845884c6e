import QtQuick
import QtQuick.Layouts
import Zelk.Ui

// What every call banner shares: the orange rounded row with the avatar,
// a caption over the peer's name, and the buttons at the end.
Rectangle {
    id: root
    property string peerName
    property string peerImage
    property string peerGradient
    property string caption
    // What a reader hears first: the caption, or the words a banner draws
    // in its own caption item.
    property string spokenCaption: caption
    // A short line under the name: no microphone or speaker, why it failed.
    property string notice
    // Drawn around the avatar (the pulse, the ring).
    default property alias avatarDecoration: decoration.data
    property alias captionItem: captionSlot.data
    property alias buttons: buttonRow.data

    implicitHeight: Math.max(row.implicitHeight + 16, notice.visible ? notice.y + notice.implicitHeight + 8 : 0)
    radius: 10
    color: Theme.systemOrange
    clip: true
    Accessible.role: Accessible.Grouping
    Accessible.name: root.spokenName(root.spokenCaption, root.peerName, root.notice)
    // The parts that are there, with no blank where one is missing.
    function spokenName(first: string, second: string, third: string): string {
        let out = ""
        for (const part of [first, second, third]) {
            if (part.length > 0)
                out += (out.length > 0 ? ", " : "") + part
        }
        return out
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        spacing: 10

        Item {
            implicitWidth: 40
            implicitHeight: 40
            Item {
                id: decoration
                anchors.fill: parent
            }
            ChatAvatarView {
                anchors.centerIn: parent
                size: 32
                name: root.peerName
                imageUrl: root.peerImage
                avatarGradient: root.peerGradient
            }
        }
        Column {
            id: texts
            Layout.fillWidth: true
            spacing: 1
            Item {
                id: captionSlot
                width: parent.width
                height: childrenRect.height
                Text {
                    visible: root.caption.length > 0
                    text: root.caption
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    color: Qt.rgba(1, 1, 1, 0.8)
                    Accessible.ignored: true
                }
            }
            Text {
                width: parent.width
                text: root.peerName
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: "white"
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }
        Row {
            id: buttonRow
            spacing: 8
        }
    }
    // Under the name, running on below the buttons: beside them the line
    // had room for a word or two at the sidebar's width.
    Text {
        id: notice
        objectName: "bannerNotice"
        visible: root.notice.length > 0
        x: row.x + texts.x
        y: row.y + texts.y + texts.height + 1
        width: root.width - x - row.anchors.rightMargin
        text: root.notice
        font.pixelSize: 10
        font.weight: Font.Medium
        color: "white"
        // Two lines at most: a cut reason says nothing.
        wrapMode: Text.WordWrap
        elide: Text.ElideRight
        maximumLineCount: 2
        Accessible.ignored: true
    }
}
