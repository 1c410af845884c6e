import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// The loaded parts reach this file's items by id.
// qmllint disable unqualified
// A public or private channel, or (with `isClient`) a client channel.
Item {
    id: root
    required property ConversationRowPresenter presenter
    property bool isSelected: false
    property bool isHovered: hover.hovered
    property bool isClient: false
    // Channels show no presence; taken so every row kind has one shape.
    property bool isOnline: false

    implicitHeight: Math.max(36, texts.implicitHeight) + 16
    // The row style's rounded shape; the padding keeps the content off
    // its corners, so the bounds clip the same.
    clip: true

    HoverHandler { id: hover }
    GlassRowStyle {
        anchors.fill: parent
        isHovered: root.isHovered
        isSelected: root.isSelected
    }
    ChannelMark {
        id: mark
        objectName: "channelMark"
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        icon: root.presenter.channelIcon
        fallbackSymbol: root.isClient ? "person.crop.rectangle" : ""
        fillOpacity: root.isClient ? (root.isSelected || root.isHovered ? 0.18 : 0.10)
                                   : (root.isSelected || root.isHovered ? 0.15 : 0.08)
    }
    Column {
        id: texts
        anchors.left: mark.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Item {
            width: parent.width
            height: name.implicitHeight
            Row {
                anchors.left: parent.left
                anchors.right: marks.left
                anchors.rightMargin: 6
                spacing: 6
                Text {
                    id: name
                    objectName: "rowName"
                    width: Math.min(implicitWidth, parent.width - (tag.visible ? tag.width + 6 : 0)
                                    - (megaphone.visible ? megaphone.width + 6 : 0))
                    text: root.presenter.displayName
                    font: Theme.body14Medium
                    color: Theme.primaryLabel
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                // Each made only for the rows that show it.
                Loader {
                    id: megaphone
                    active: !root.isClient && root.presenter.showsMegaphone
                    visible: active
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: Icon {
                        objectName: "megaphone"
                        name: "megaphone.fill"
                        size: 8
                        color: Theme.secondaryLabel
                    }
                }
                Loader {
                    id: tag
                    active: root.isClient
                    visible: active
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: Rectangle {
                        objectName: "extTag"
                        width: ext.implicitWidth + 8
                        height: ext.implicitHeight + 2
                        color: Theme.withAlpha(Theme.accentOrange, 0.15)
                        Text {
                            id: ext
                            anchors.centerIn: parent
                            text: qsTr("EXT")
                            font.family: Theme.monoFamily
                            font.pixelSize: 7
                            font.bold: true
                            font.letterSpacing: 0.5
                            color: Theme.accentOrange
                        }
                    }
                }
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
            objectName: "rowSecondLine"
            width: parent.width
            visible: text.length > 0
            text: root.presenter.channelSecondLine
            textFormat: Text.PlainText
            font: Theme.caption11
            color: Theme.secondaryLabel
            elide: Text.ElideRight
            // The preview keeps to one line; the member count has no limit.
            maximumLineCount: root.presenter.previewText.length > 0 ? 1 : 2147483647
            wrapMode: Text.Wrap
        }
    }
}
