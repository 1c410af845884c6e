pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.EmojiViews
import Zelk.Chat

// A message's menu: the quick reactions and the picker's button, the action
// rows, and the readers of the user's own message in a group or channel; or
// the full picker in their place. Its model decides what shows and reports
// every choice. Modal while open: Tab and the arrows go round its entries.
ModalScope {
    id: root
    required property MessageActionMenuModel menu

    implicitWidth: menu.showFullPicker ? picker.implicitWidth : 280
    implicitHeight: menu.showFullPicker ? picker.implicitHeight : body.implicitHeight
    Accessible.role: Accessible.PopupMenu
    Accessible.name: qsTr("Message actions")
    // The picker in its place moves by the arrows itself.
    Keys.onUpPressed: root.moveKeys(false)
    Keys.onDownPressed: root.moveKeys(true)

    // The first entry takes the keys: the first quick reaction.
    function focusFirst() {
        const first = root.nextItemInFocusChain(true)
        if (first)
            first.forceActiveFocus(Qt.TabFocusReason)
    }

    // The emoji-sized buttons: a tinted fill while hovered, the label grown
    // while pressed.
    component EmojiButton: Item {
        id: button
        property string label
        property real side: 32
        default property alias content: face.data
        signal activated()
        width: side
        height: side
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: press.containsMouse ? Theme.withAlpha(Theme.accentOrange, 0.1) : "transparent"
        }
        Item {
            id: face
            anchors.fill: parent
            scale: press.pressed ? 1.2 : 1.0
            Behavior on scale {
                NumberAnimation {
                    duration: Motion.duration(0.2)
                    easing.type: Motion.easing(0.6)
                    easing.overshoot: Motion.overshoot(0.6)
                }
            }
        }
        Pressable {
            id: press
            label: button.label
            ringRadius: 8
            onActivated: button.activated()
        }
    }

    component Divider: Item {
        width: 280
        height: 1
        Rectangle {
            x: 8
            width: parent.width - 16
            height: 1
            color: Theme.separatorLine
        }
    }

    Column {
        id: body
        objectName: "menuBody"
        visible: !root.menu.showFullPicker
        width: 280
        spacing: 0

        Row {
            objectName: "quickReactions"
            leftPadding: 6
            rightPadding: 6
            topPadding: 6
            bottomPadding: 6
            spacing: 2
            Repeater {
                model: root.menu.quickReactions
                EmojiButton {
                    id: quick
                    required property string modelData
                    objectName: "quickReaction_" + modelData
                    label: modelData
                    onActivated: root.menu.chooseQuickReaction(quick.modelData)
                    Text {
                        anchors.centerIn: parent
                        text: quick.modelData
                        font.family: Theme.emojiFamily
                        font.pixelSize: 18
                        Accessible.ignored: true
                    }
                }
            }
            EmojiButton {
                objectName: "morePicker"
                label: qsTr("Add Reaction")
                onActivated: root.menu.openPicker()
                Icon {
                    anchors.centerIn: parent
                    name: "plus"
                    size: 14
                    weight: Font.Medium
                    color: Theme.secondaryLabel
                }
            }
        }

        Divider {}

        Column {
            topPadding: 4
            bottomPadding: 4
            Repeater {
                model: root.menu.rows
                Item {
                    id: row
                    required property var modelData
                    readonly property bool destructive: modelData.isDestructive
                    objectName: "menuRow_" + modelData.label
                    width: 280
                    height: Math.max(16, label.implicitHeight) + 16
                    Rectangle {
                        objectName: "rowHover"
                        anchors.fill: parent
                        visible: rowPress.containsMouse
                        color: Theme.withAlpha(row.destructive ? Theme.statusRed : Theme.accentOrange, 0.08)
                    }
                    Item {
                        id: iconBox
                        x: 12
                        width: 20
                        height: parent.height
                        Icon {
                            anchors.centerIn: parent
                            name: row.modelData.icon
                            size: 12
                            color: row.destructive ? Theme.withAlpha(Theme.statusRed, 0.7) : Theme.secondaryLabel
                        }
                    }
                    Text {
                        id: label
                        anchors.left: iconBox.right
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.modelData.label
                        font.pixelSize: 13
                        color: row.destructive ? Theme.statusRed : Theme.primaryLabel
                        Accessible.ignored: true
                    }
                    Pressable {
                        id: rowPress
                        role: Accessible.MenuItem
                        label: row.modelData.label
                        onActivated: root.menu.trigger(row.modelData.action)
                    }
                }
            }
        }

        Divider {
            visible: root.menu.showsReadBy
        }

        Column {
            objectName: "viewedBy"
            visible: root.menu.showsReadBy
            width: 280
            spacing: 0

            Row {
                leftPadding: 12
                rightPadding: 12
                topPadding: 8
                bottomPadding: 4
                spacing: 4
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "eye"
                    size: 10
                    color: Theme.secondaryLabel
                }
                PlainText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("VIEWED BY")
                    font.family: Theme.monoFamily
                    font.pixelSize: 9
                    font.weight: Font.Medium
                    font.letterSpacing: 0.5
                    color: Theme.secondaryLabel
                }
            }
            Row {
                objectName: "readersLoading"
                visible: root.menu.isLoadingReceipts
                leftPadding: 12
                rightPadding: 12
                bottomPadding: 8
                spacing: 4
                Spinner {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 16
                    scale: 0.5
                    color: Theme.secondaryLabel
                    Accessible.role: Accessible.Animation
                    Accessible.name: qsTr("Loading...")
                }
                PlainText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Loading...")
                    font.pixelSize: 11
                    color: Theme.secondaryLabel
                }
            }
            Column {
                objectName: "readers"
                visible: !root.menu.isLoadingReceipts && root.menu.readers.length > 0
                bottomPadding: 6
                Repeater {
                    model: root.menu.readers
                    Item {
                        id: reader
                        required property var modelData
                        objectName: "reader_" + modelData.userId
                        width: 280
                        height: 28
                        Accessible.role: Accessible.StaticText
                        Accessible.name: reader.modelData.name + ", " + time.text
                        UserAvatarView {
                            id: avatar
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            size: 20
                            imageUrl: reader.modelData.image.length > 0 ? reader.modelData.image : undefined
                            name: reader.modelData.name
                            avatarGradient: reader.modelData.avatarGradient.length > 0
                                            ? reader.modelData.avatarGradient : undefined
                        }
                        Text {
                            anchors.left: avatar.right
                            anchors.leftMargin: 8
                            anchors.right: time.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: reader.modelData.name
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 11
                            color: Theme.primaryLabel
                            Accessible.ignored: true
                        }
                        Text {
                            id: time
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.menu.readTimeText(reader.modelData.readAt)
                            font.family: Theme.monoFamily
                            font.pixelSize: 9
                            color: Theme.secondaryLabel
                            Accessible.ignored: true
                        }
                    }
                }
            }
            PlainText {
                objectName: "notViewedYet"
                visible: !root.menu.isLoadingReceipts && root.menu.readers.length === 0
                leftPadding: 12
                rightPadding: 12
                bottomPadding: 8
                text: qsTr("Not viewed yet")
                font.pixelSize: 11
                color: Theme.secondaryLabel
            }
        }
    }

    Column {
        id: picker
        objectName: "fullPicker"
        visible: root.menu.showFullPicker
        spacing: 0
        Row {
            leftPadding: 6
            rightPadding: 6
            topPadding: 6
            spacing: 6
            EmojiButton {
                objectName: "pickerBack"
                side: 28
                label: qsTr("Back")
                onActivated: root.menu.closePicker()
                Icon {
                    anchors.centerIn: parent
                    name: "chevron.left"
                    size: 12
                    weight: Font.DemiBold
                    color: Theme.secondaryLabel
                }
            }
            PlainText {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Add Reaction")
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.secondaryLabel
            }
        }
        // Made only while it shows. A Repeater, not a Loader: Qt 6.4's Loader
        // gives its item a context of its own, which a bound component refuses.
        Repeater {
            model: root.menu.showFullPicker ? 1 : 0
            EmojiPickerView {
                objectName: "menuEmojiPicker"
                emptyRecentText: qsTr("No recent reactions")
                // The keys follow into the picker from its hidden button.
                Component.onCompleted: focusSearch()
                onPickUnicode: emoji => root.menu.pickUnicode(emoji)
                onPickCustom: emoji => root.menu.pickCustomEmoji(emoji)
            }
        }
    }
}
