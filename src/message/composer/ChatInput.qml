import QtQuick
import QtQuick.Controls.Basic
import Zelk.Ui
import Zelk.Message
import Zelk.EmojiViews

// Parts made on first need are loaded components, which Qt 6.4 will not
// make from a bound file; they reach this file's items by id.
// qmllint disable unqualified

// The composer bar: attach, emoji, the ">" prompt with the text field, and
// the send button (a spinner while attachments upload); above it, while a
// shortcode is typed, its suggestions. Every decision is the controller's.
Item {
    id: root
    required property ChatInputController controller
    // The emoji registry store; the process-wide one when null.
    property QtObject emojiStore: null
    // What the emoji popover stays below (the chat's header lies above it);
    // none: the window's top.
    property Item popoverCeiling: null
    readonly property ComposerField field: field

    implicitHeight: column.implicitHeight
    implicitWidth: 480

    Column {
        id: column
        width: parent.width
        spacing: Metrics.spaceXXS

        // Made at the first shortcode typed, then kept.
        Loader {
            id: strip
            x: 16
            readonly property ShortcodeAutocompleteStrip shown: item as ShortcodeAutocompleteStrip
            width: shown ? Math.min(shown.implicitWidth, parent.width - 32) : 0
            // Its own flag would read false under a hidden loader.
            visible: shown !== null && root.controller.shortcodeQuery.length > 0 && shown.model.count > 0
            active: false
            Connections {
                target: root.controller
                function onShortcodeQueryChanged() {
                    if (root.controller.shortcodeQuery.length > 0)
                        strip.active = true
                }
            }
            sourceComponent: ShortcodeAutocompleteStrip {
                objectName: "autocompleteStrip"
                query: root.controller.shortcodeQuery
                store: root.emojiStore
                onCommit: replacement => root.controller.commitAutocomplete(replacement)
            }
        }

        // Drawn attach, emoji, field, send; the field comes first in the
        // tree, so the keyboard's order is field, attach, emoji, send and
        // the chain ends on send (or emoji while there is nothing to send).
        Item {
            id: row
            x: 16
            width: parent.width - 32
            height: Math.max(36, box.height) + 20

            Rectangle {
                id: box
                objectName: "inputField"
                anchors.left: emojiButton.right
                anchors.leftMargin: 12
                anchors.right: sendSlot.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                height: field.implicitHeight + 12
                radius: Metrics.radiusL
                color: Theme.controlBackground
                border.width: 1
                border.color: root.controller.isFocused ? Theme.accentOrange : Theme.separatorLine
                clip: true
                Behavior on border.color { ColorAnimation { duration: Motion.standardEase.duration } }

                Text {
                    id: prompt
                    objectName: "prompt"
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: ">"
                    font.family: Theme.mono11.family
                    font.pixelSize: 14
                    font.bold: true
                    color: Theme.accentOrange
                    scale: root.controller.chevronScale
                    Accessible.ignored: true
                    Behavior on scale {
                        NumberAnimation {
                            duration: Motion.duration(0.2)
                            easing.type: Easing.OutBack
                            easing.overshoot: root.controller.chevronScale > 1 ? Motion.overshoot(0.5) : Motion.overshoot(0.7)
                        }
                    }
                }
                ComposerField {
                    id: field
                    objectName: "composerField"
                    anchors.left: prompt.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    height: implicitHeight
                    text: root.controller.text
                    onTextEdited: text => root.controller.userEdited(text)
                    onSubmit: root.controller.submit()
                    onFileDrop: url => root.controller.fileDrop(url)
                    onPasteImage: image => root.controller.pasteImage(image)
                    onIsFocusedChanged: root.controller.isFocused = isFocused
                }
            }

            Item {
                id: attach
                objectName: "attachButton"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                readonly property bool hovered: attachHover.hovered
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Attach image or video")
                Accessible.onPressAction: root.controller.attachTap()
                Accessible.focusable: true
                activeFocusOnTab: true
                Keys.onReturnPressed: root.controller.attachTap()
                Keys.onEnterPressed: root.controller.attachTap()
                Keys.onSpacePressed: root.controller.attachTap()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Attach image or video")

                Rectangle {
                    anchors.fill: parent
                    radius: Metrics.radiusL
                    color: attach.hovered ? Theme.withAlpha(Theme.accentOrange, 0.1) : "transparent"
                    border.width: 0.5
                    border.color: attach.hovered ? Theme.withAlpha(Theme.accentOrange, 0.2) : "transparent"
                    Behavior on color { ColorAnimation { duration: Motion.quickEase.duration } }
                }
                Icon {
                    anchors.centerIn: parent
                    name: "paperclip"
                    size: 16
                    color: attach.hovered ? Theme.accentOrange : Theme.secondaryLabel
                    rotation: attach.hovered ? -45 : 0
                    scale: attach.hovered ? 1.1 : 1.0
                    Behavior on rotation { NumberAnimation { duration: Motion.quickEase.duration; easing.type: Easing.OutCubic } }
                    Behavior on scale { NumberAnimation { duration: Motion.quickEase.duration; easing.type: Easing.OutCubic } }
                }
                HoverHandler { id: attachHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: root.controller.attachTap() }
                FocusRing {
                    visible: attach.activeFocus
                    radius: Metrics.radiusL + gap
                }
            }

            Item {
                id: emojiButton
                objectName: "emojiButton"
                anchors.left: attach.right
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                readonly property bool hovered: emojiHover.hovered
                readonly property bool lit: hovered || root.controller.showEmojiPicker
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Insert emoji")
                Accessible.onPressAction: root.controller.toggleEmojiPicker()
                Accessible.focusable: true
                activeFocusOnTab: true
                Keys.onReturnPressed: root.controller.toggleEmojiPicker()
                Keys.onEnterPressed: root.controller.toggleEmojiPicker()
                Keys.onSpacePressed: root.controller.toggleEmojiPicker()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Insert emoji")

                Rectangle {
                    anchors.fill: parent
                    radius: Metrics.radiusL
                    color: emojiButton.lit ? Theme.withAlpha(Theme.accentOrange, 0.1) : "transparent"
                    Behavior on color { ColorAnimation { duration: Motion.quickEase.duration } }
                }
                Icon {
                    anchors.centerIn: parent
                    name: "face.smiling"
                    size: 16
                    color: emojiButton.lit ? Theme.accentOrange : Theme.secondaryLabel
                    scale: emojiButton.hovered ? 1.1 : 1.0
                    Behavior on scale { NumberAnimation { duration: Motion.quickEase.duration; easing.type: Easing.OutCubic } }
                }
                HoverHandler { id: emojiHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: root.controller.toggleEmojiPicker() }
                FocusRing {
                    visible: emojiButton.activeFocus
                    radius: Metrics.radiusL + gap
                }

                Popup {
                    id: popover
                    objectName: "emojiPopover"
                    x: (emojiButton.width - width) / 2
                    y: -height - 10
                    // Kept inside the window; the arrow still points at the button.
                    margins: 8
                    padding: 0
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                    // Takes the keys while open, its search field first; a
                    // closing gives them back to what had them.
                    focus: true
                    property Item opener: null
                    onClosed: {
                        root.controller.showEmojiPicker = false
                        // After the popup's own hand-back, which leaves the
                        // keys with the window itself rather than the opener;
                        // a press elsewhere keeps them where it put them.
                        const back = opener
                        opener = null
                        Qt.callLater(() => {
                            const now = root.Window.activeFocusItem
                            if (back && (!now || now === root.Window.contentItem))
                                back.forceActiveFocus()
                        })
                    }
                    // The button's centre in the popup, wherever the window's
                    // edge pushed it.
                    property real arrowCentre: width / 2
                    // Shorter than the picker where the window leaves less
                    // room above the button; its grid scrolls the rest.
                    property real roomAbove: 0
                    height: roomAbove > 0 ? Math.min(implicitHeight, roomAbove) : implicitHeight
                    function fitBelowCeiling() {
                        const ceiling = root.popoverCeiling ? root.popoverCeiling.mapToItem(null, 0, 0).y : 0
                        roomAbove = Math.max(120, emojiButton.mapToItem(null, 0, 0).y - 10 - 8 - ceiling)
                    }
                    function placeArrow() {
                        if (background)
                            arrowCentre = background.mapFromItem(emojiButton, emojiButton.width / 2, 0).x
                    }
                    // Over the composer's own column, never past its left
                    // edge: Qt 6.4 hands every press to the tap handlers of
                    // what lies below a popup too, and over the sidebar a
                    // tab's click also selected the row under it.
                    function placeInColumn() {
                        const columnLeft = 8 - emojiButton.mapToItem(root, 0, 0).x
                        x = Math.max((emojiButton.width - width) / 2, columnLeft)
                    }
                    onAboutToShow: {
                        opener = root.Window.activeFocusItem
                        picker.active = true
                        fitBelowCeiling()
                        placeInColumn()
                    }
                    onOpened: {
                        placeArrow()
                        if (picker.item)
                            (picker.item as EmojiPickerView).startAgain()
                    }
                    onXChanged: placeArrow()
                    onWidthChanged: placeArrow()
                    background: Item {
                        // Opaque: without a blur, anything showing through
                        // (messages, the sidebar's badges) makes it hard to read.
                        Rectangle {
                            anchors.fill: parent
                            radius: Metrics.radiusXL
                            color: Theme.windowBackground
                            border.width: 1
                            border.color: Theme.separatorLine
                        }

                        Rectangle {
                            objectName: "popoverArrow"
                            width: 12
                            height: 12
                            rotation: 45
                            x: Math.max(Metrics.radiusXL, Math.min(parent.width - width - Metrics.radiusXL,
                                                                   popover.arrowCentre - width / 2))
                            y: parent.height - height / 2 - 1
                            color: Theme.windowBackground
                            border.width: 1
                            border.color: Theme.separatorLine
                            z: -1
                        }
                    }
                    // The pop-up's own item is the dialog a reader enters:
                    // nameless, it is heard before the picker as "dialog".
                    Binding {
                        target: popover.contentItem.parent
                        property: "Accessible.name"
                        value: qsTr("Emoji picker")
                    }
                    // Made at the first opening, then kept.
                    Loader {
                        id: picker
                        height: popover.availableHeight
                        active: false
                        sourceComponent: EmojiPickerView {
                            objectName: "emojiPicker"
                            store: root.emojiStore
                            onPickUnicode: emoji => root.controller.insertPickedEmoji(emoji)
                            onPickCustom: emoji => root.controller.insertPickedCustomEmoji(emoji)
                        }
                    }
                }
                Connections {
                    target: root.controller
                    function onShowEmojiPickerChanged() {
                        if (root.controller.showEmojiPicker)
                            popover.open()
                        else
                            popover.close()
                    }
                }
            }

            Item {
                id: sendSlot
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                Spinner {
                    objectName: "uploadSpinner"
                    anchors.centerIn: parent
                    visible: root.controller.isUploadingAttachments
                    size: 20
                    scale: 0.8
                    color: Theme.secondaryLabel
                    Accessible.role: Accessible.Animation
                    Accessible.name: qsTr("Uploading attachments")
                }
                AnimatedSendButton {
                    id: send
                    objectName: "sendButton"
                    onFocusDropped: field.textArea.forceActiveFocus()
                    anchors.centerIn: parent
                    visible: !root.controller.isUploadingAttachments
                    model: root.controller.sendButton
                }
            }
        }
    }
}
