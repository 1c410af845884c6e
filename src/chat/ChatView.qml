import QtQuick
import QtQuick.Layouts
import Zelk.Ui
import Zelk.Message
import Zelk.Chat
import Zelk.GroupInfo

// The list's far end is made by the list itself, outside this file's
// context, so its components cannot be bound; they reach the screen by id.
// qmllint disable unqualified
// The chat screen of one open conversation: the header, the message list,
// the typing line, the banners, the staged attachments with their notices
// and the composer (or the posting notice); beside them the slot of the
// group information panel and the media gallery. One per conversation; its
// controller decides everything shown.
Rectangle {
    id: root
    objectName: "chatView"

    property QtObject appState: null
    property Conversation conversation
    // Empty without a signed-in user.
    property string currentUserId: ""
    readonly property ChatScreenController controller: screen
    readonly property ChatViewModel viewModel: screen.viewModel
    // Where the group information panel goes; zero wide while closed.
    readonly property Item groupInfoSlot: infoSlot
    // The panes F6 moves between, set by the body once made.
    property Item messageList: null
    property Item composerField: null

    // An Escape nothing nearer takes (on the header's toggle, say) closes
    // the open panel; the keys stay where they are.
    Keys.onEscapePressed: event => {
        if (screen.hasGroupInfoPanel && screen.showGroupInfo)
            screen.showGroupInfo = false
        else if (screen.showMediaGallery)
            screen.showMediaGallery = false
        else
            event.accepted = false
    }
    // Whether the open message menu came from the keyboard: it then has the
    // keys, and gives them back to the list when it closes.
    property bool menuFromKeyboard: false
    property int bannerAtMenu: ChatScreenController.None

    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: screen.headerKind === ChatScreenController.Chat ? screen.displayName : screen.groupName

    // The pieces below take the controller's conversation, which stays
    // while the selection moves on and this screen is torn down.
    ChatScreenController {
        id: screen
        objectName: "chatScreenController"
        appState: root.appState
        conversation: root.conversation
        currentUserId: root.currentUserId
        hostWindow: root.Window.window
        onNotice: text => failure.say(text)
    }
    // What went, or failed, told where the keys are.
    Announcement {
        id: failure
        objectName: "failureNotice"
    }
    Component.onCompleted: {
        // The list makes its first rows as it takes its size, before it tells
        // its width: every row was laid out again at the bubbles' new width.
        // The list is as wide as the column.
        if (column.width > 0)
            screen.containerWidth = column.width
        screen.appear()
    }
    Component.onDestruction: screen.handleDisappear()

    // The message column's least width. With both side panels open the
    // window's own minimum left the column some 75 points, the composer's
    // field drawn under the group panel; the window then grows to hold it.
    readonly property real minimumColumnWidth: 320
    readonly property bool bothPanelsOpen: screen.hasGroupInfoPanel && screen.showGroupInfo && screen.showMediaGallery
    // Set once as the panels open, not bound: the window's width moves
    // before the screen's during a resize.
    property real roomNeeded: 0
    onBothPanelsOpenChanged: {
        const window = root.Window.window
        if (!window)
            return
        // Whatever the window holds beside this screen (the sidebar), and
        // the screen's own columns.
        root.roomNeeded = root.bothPanelsOpen ? Math.ceil(window.width - root.width + root.minimumColumnWidth
                                                          + screen.groupInfoWidth + screen.mediaGalleryWidth) : 0
        if (window.width < root.roomNeeded)
            window.width = root.roomNeeded
    }
    Binding {
        target: root.Window.window
        when: root.roomNeeded > 0
        property: "minimumWidth"
        value: root.roomNeeded
        restoreMode: Binding.RestoreBindingOrValue
    }

    // A panel closed by Escape gives the keys to the stop before it: the
    // other open panel's last, or else the header's button that opens it,
    // which is not the stop before the gallery when the details come first.
    function keysBefore(panel: Item, toggleName: string) {
        let before = panel.nextItemInFocusChain(false)
        let inHeader = false
        for (let at = before; at && !inHeader; at = at.parent)
            inHeader = at === header
        const toggle = inHeader ? header.item[toggleName] : null
        if (toggle && toggle.visible)
            before = toggle
        if (before)
            WindowKeys.place(before, Qt.BacktabFocusReason)
    }

    // A panel opened from the header's keys takes them at its first stop,
    // once it is on (made, for the gallery, on the next turn).
    function keysInto(panel: Item) {
        const focused = root.Window.activeFocusItem
        let fromHeader = false
        for (let at = focused; at && !fromHeader; at = at.parent)
            fromHeader = at === header
        if (!fromHeader)
            return
        Qt.callLater(() => {
            const first = panel.nextItemInFocusChain(true)
            for (let at = first; at; at = at.parent) {
                if (at === panel) {
                    WindowKeys.place(first, Qt.TabFocusReason)
                    return
                }
            }
        })
    }
    Connections {
        target: screen
        function onShowGroupInfoChanged() { if (screen.showGroupInfo) root.keysInto(infoSlot) }
        function onShowMediaGalleryChanged() { if (screen.showMediaGallery) root.keysInto(gallery) }
    }

    // The panels' spring, from the shared motion table.
    component PanelSpring: NumberAnimation {
        duration: Motion.duration(0.25)
        easing.type: Motion.easing(0.85)
        easing.overshoot: Motion.overshoot(0.85)
    }

    // The header comes before the side panels in the tree, so an open
    // panel is the Tab chain's next stop after the header's buttons.
    Loader {
        id: header
        objectName: "chatHeader"
        width: column.width
        active: root.viewModel !== null
        sourceComponent: screen.headerKind === ChatScreenController.SavedMessages ? savedHeader
                       : screen.headerKind === ChatScreenController.GroupChannel ? groupHeader
                       : directHeader
    }

    Item {
        id: infoSlot
        objectName: "groupInfoSlot"
        anchors.right: gallery.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: screen.hasGroupInfoPanel && screen.showGroupInfo ? screen.groupInfoWidth : 0
        opacity: screen.hasGroupInfoPanel && screen.showGroupInfo ? 1 : 0
        clip: true
        // Closed, it takes no keyboard stop and leaves the reader's tree
        // once it has narrowed away.
        enabled: screen.hasGroupInfoPanel && screen.showGroupInfo
        visible: enabled || width > 0
        // Escape closes it; the keys go to the stop before it, the header's.
        Keys.onEscapePressed: {
            root.keysBefore(infoSlot, "infoToggle")
            screen.showGroupInfo = false
        }
        // The panel's own close button hides it at once; the header's
        // button animates.
        property bool animates: true
        Behavior on width { enabled: infoSlot.animates; PanelSpring {} }
        Behavior on opacity { enabled: infoSlot.animates; PanelSpring {} }

        // Made at its first opening, at once so that it takes the keys as
        // it slides in, then kept while hidden. A screen whose panel never
        // opens pays nothing for it: built with every group screen, it held
        // its types, its rows and its member list for nothing.
        Loader {
            id: groupInfoLoader
            objectName: "groupInfoLoader"
            x: 1
            width: screen.groupInfoWidth - 1
            height: parent.height
            active: false
            Connections {
                target: screen
                function onShowGroupInfoChanged() {
                    if (screen.showGroupInfo && screen.hasGroupInfoPanel)
                        groupInfoLoader.active = true
                }
            }
            sourceComponent: GroupInfoPanel {
                objectName: "groupInfoPanel"
                appState: root.appState
                conversation: screen.conversation
                cachedMembers: root.viewModel ? root.viewModel.channelMembers : undefined
                onCloseRequested: {
                    infoSlot.animates = false
                    screen.showGroupInfo = false
                    infoSlot.animates = true
                }
                onMembersRefreshed: members => screen.writeChannelMembers(members)
            }
        }
        Rectangle {
            width: 1
            height: parent.height
            color: Theme.separatorLine
            visible: screen.hasGroupInfoPanel && screen.showGroupInfo
        }
    }

    Item {
        id: gallery
        objectName: "mediaGallerySlot"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: screen.showMediaGallery ? screen.mediaGalleryWidth : 0
        opacity: screen.showMediaGallery ? 1 : 0
        clip: true
        enabled: screen.showMediaGallery
        visible: enabled || width > 0
        Keys.onEscapePressed: {
            root.keysBefore(gallery, "mediaToggle")
            screen.showMediaGallery = false
        }
        Behavior on width { PanelSpring {} }
        Behavior on opacity { PanelSpring {} }

        // The gallery's first page comes with the screen, so that opening
        // the panel finds it; the panel's views are made when first opened.
        MediaGalleryModel {
            id: galleryModel
            objectName: "screenGalleryModel"
            client: root.viewModel ? root.viewModel.apiClient : null
            channelId: screen.conversation ? screen.conversation.id : ""
            Component.onCompleted: galleryModel.loadInitial()
        }
        // Made when first opened, then kept: closing only narrows it. The whole
        // 280 points: the line below lies over the grid's padding.
        Loader {
            id: galleryLoader
            objectName: "mediaGalleryLoader"
            width: screen.mediaGalleryWidth
            height: parent.height
            active: false
            Connections {
                target: screen
                function onShowMediaGalleryChanged() { if (screen.showMediaGallery) galleryLoader.active = true }
            }
            sourceComponent: MediaGalleryView {
                objectName: "mediaGallery"
                client: root.viewModel ? root.viewModel.apiClient : null
                source: galleryModel
                channelId: screen.conversation ? screen.conversation.id : ""
                onClose: screen.showMediaGallery = false
                onAttachmentTap: attachment => screen.openAttachment(attachment)
            }
        }
        Rectangle {
            width: 1
            height: parent.height
            color: Theme.separatorLine
            visible: screen.showMediaGallery
        }
    }

    Item {
        id: column
        objectName: "chatColumn"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: infoSlot.left

        // After the header: made first, the list laid its rows out for a
        // column the header's height then took from. Once made it stays
        // while the header changes (its draft and list with it).
        Loader {
            id: body
            anchors.fill: parent
            property bool headerMade: false
            Connections {
                target: header
                function onLoaded() { body.headerMade = true }
            }
            active: root.viewModel !== null && body.headerMade
            sourceComponent: chatBody
        }
    }

    Component {
        id: chatBody
        ColumnLayout {
            id: main
            spacing: 0
            readonly property ChatViewModel vm: root.viewModel
            Component.onCompleted: {
                root.messageList = messages.listView
                root.composerField = composer.field.textArea
            }
            readonly property ChatInput composerInput: composer
            // A banner's cancel button goes with its banner: the field has the keys.
            function keysToField() {
                if (composer.visible)
                    WindowKeys.place(composer.field.textArea)
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: header.height
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.separatorLine
            }

            Item {
                id: listArea
                objectName: "listArea"
                clip: true
                Layout.fillWidth: true
                Layout.fillHeight: true
                onWidthChanged: if (width > 0) screen.containerWidth = width

                ChatMessageList {
                    id: messages
                    anchors.fill: parent
                    viewModel: main.vm
                    isGroupChat: screen.isGroupChat
                    isChannelAdmin: main.vm.isCurrentUserChannelAdmin
                    maxBubbleWidth: screen.maxBubbleWidth
                    onReaction: (messageId, emoji) => screen.reactFromMenu(messageId, emoji)
                    onCustomReaction: (messageId, emoji) => screen.reactCustomFromMenu(messageId, emoji)
                    onImageTap: attachment => screen.openAttachment(attachment)
                    onMenuOpen: (messageId, frame) => {
                        root.menuFromKeyboard = false
                        screen.setMenuRoom(messages.mapToItem(null, 0, 0, messages.width, messages.height))
                        screen.showActionMenu(messageId, frame)
                    }
                    onKeyboardMenuOpen: (messageId, frame) => {
                        root.menuFromKeyboard = true
                        root.bannerAtMenu = screen.banner
                        screen.setMenuRoom(messages.mapToItem(null, 0, 0, messages.width, messages.height))
                        screen.showActionMenu(messageId, frame)
                    }
                    onMenuClose: screen.closeMenuFromRow()
                    onReply: messageId => screen.replyToMessage(messageId)
                    onEdit: messageId => screen.startEditing(messageId)
                    onDeleteMessage: messageId => screen.deleteMessage(messageId)
                }
                // The top of the bottom-to-top list: the spacer, the older
                // page's spinner and the state row.
                Binding {
                    target: messages.listView
                    property: "footer"
                    value: farEnd
                }
                TapHandler {
                    acceptedButtons: Qt.LeftButton
                    grabPermissions: PointerHandler.ApprovesTakeOverByAnything
                    onTapped: screen.handleListTap()
                }

                Component {
                    id: farEnd
                    Column {
                        width: messages.width
                        // The state rows stand alone in an empty list.
                        readonly property real stateHeight: Math.max(0, messages.height - 16 - 12 - olderRow.height)
                        Item { width: 1; height: 16 }
                        Item {
                            id: olderRow
                            width: parent.width
                            height: main.vm.hasMoreOlder || main.vm.isLoadingOlder ? 32 : 0
                            visible: height > 0
                            Spinner {
                                objectName: "olderSpinner"
                                anchors.centerIn: parent
                                visible: main.vm.isLoadingOlder
                                scale: 0.7
                                size: 20
                                color: Theme.secondaryLabel
                                Accessible.role: Accessible.Animation
                                Accessible.name: qsTr("Loading older messages")
                            }
                        }
                        Item {
                            objectName: "stateRow"
                            width: parent.width
                            // The empty state leaves by its own fade, so its
                            // room goes only once that has ended.
                            height: screen.stateRow !== ChatScreenController.None || emptyState.visible
                                    ? parent.stateHeight : 0
                            Loader {
                                width: parent.width
                                active: screen.stateRow === ChatScreenController.Loading
                                sourceComponent: LoadingIndicator {
                                    objectName: "loadingIndicator"
                                }
                            }
                            Loader {
                                y: 80
                                width: parent.width
                                active: screen.stateRow === ChatScreenController.Error
                                sourceComponent: errorRow
                            }
                            Item {
                                id: emptyState
                                objectName: "emptyStateHolder"
                                anchors.fill: parent
                                readonly property bool shown: screen.stateRow === ChatScreenController.Empty
                                visible: opacity > 0
                                opacity: shown ? 1 : 0
                                scale: shown ? 1 : 0.95
                                Behavior on opacity { NumberAnimation { duration: Motion.standardEase.duration; easing.type: Easing.OutCubic } }
                                Behavior on scale { NumberAnimation { duration: Motion.standardEase.duration; easing.type: Easing.OutCubic } }
                                Loader {
                                    width: parent.width
                                    active: emptyState.visible
                                    sourceComponent: screen.isSavedMessages ? savedEmpty : regularEmpty
                                }
                            }
                        }
                    }
                }
                Component {
                    id: errorRow
                    Column {
                        objectName: "errorRow"
                        spacing: 12
                        PlainText {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: main.vm.loadError
                            textFormat: Text.PlainText
                            font: Theme.body14
                            color: Theme.secondaryLabel
                        }
                        Item {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: retryText.implicitWidth + 16
                            height: retryText.implicitHeight + 8
                            Text {
                                id: retryText
                                anchors.centerIn: parent
                                text: qsTr("RETRY")
                                font: Theme.mono13Bold
                                color: Theme.accentOrange
                                Accessible.ignored: true
                            }
                            Pressable {
                                objectName: "retryButton"
                                label: qsTr("Retry")
                                onActivated: screen.retryLoad()
                            }
                        }
                    }
                }
                Component {
                    id: savedEmpty
                    SavedMessagesEmptyState { objectName: "savedMessagesEmptyState" }
                }
                Component {
                    id: regularEmpty
                    RegularChatEmptyState { objectName: "regularEmptyState" }
                }
            }

            Reveal {
                Layout.fillWidth: true
                shown: main.vm.typingUsers.length > 0
                TypingIndicator {
                    objectName: "typingLine"
                    width: parent.width
                    userIds: main.vm.typingUsers
                    conversation: screen.conversation
                    appState: root.appState
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.separatorLine
            }
            Reveal {
                Layout.fillWidth: true
                shown: screen.banner !== ChatScreenController.None
                duration: Motion.microEase.duration
                Column {
                    EditBanner {
                        objectName: "editBanner"
                        width: parent.width
                        visible: screen.banner === ChatScreenController.Edit
                        onCancel: {
                            screen.cancelEdit()
                            main.keysToField()
                        }
                    }
                    ReplyBanner {
                        objectName: "replyBanner"
                        width: parent.width
                        visible: screen.banner === ChatScreenController.Reply
                        message: screen.replyingTo
                        onCancel: {
                            screen.cancelReply()
                            main.keysToField()
                        }
                    }
                }
            }
            Reveal {
                Layout.fillWidth: true
                shown: screen.showsStrip && screen.showsUploadFailure
                fadeOnly: true
                ChatNotice {
                    objectName: "uploadFailureNotice"
                    width: parent.width
                    symbol: "exclamationmark.triangle.fill"
                    text: screen.uploadFailureText
                }
            }
            Reveal {
                Layout.fillWidth: true
                shown: screen.showsStrip
                AttachmentPreviewStrip {
                    objectName: "attachmentStrip"
                    width: parent.width
                    attachments: screen.stagedAttachments
                    onRemove: attachment => main.vm.removeStagedAttachment(attachment as StagedAttachment)
                }
            }
            Reveal {
                Layout.fillWidth: true
                shown: screen.showsSendFailure
                ChatNotice {
                    objectName: "sendFailureNotice"
                    width: parent.width
                    symbol: "exclamationmark.triangle.fill"
                    verticalPadding: 6
                    text: main.vm.sendError
                }
            }
            ChatNotice {
                objectName: "postingNotice"
                Layout.fillWidth: true
                visible: screen.showsPostingNotice
                symbol: "megaphone.fill"
                symbolSize: 11
                textSize: 12
                tint: Theme.secondaryLabel
                color: Theme.controlBackground
                verticalPadding: 14
                centred: true
                text: qsTr("Only admins can post in this channel")
            }
            ChatInput {
                id: composer
                objectName: "chatInput"
                Layout.fillWidth: true
                visible: !screen.showsPostingNotice
                controller: input
                popoverCeiling: listArea
            }
            ChatInputController {
                id: input
                text: main.vm.inputText
                canSend: main.vm.canSend
                hasAttachments: screen.showsStrip
                isUploadingAttachments: screen.isUploadingAttachments
                conversationId: screen.conversation ? screen.conversation.id : ""
                onTextChanged: if (main.vm.inputText !== text) main.vm.inputText = text
                onSend: screen.send()
                Component.onCompleted: screen.takeTypingReports(input)
                onAttachTap: screen.attachTap()
                onFileDrop: url => drop.handleFileDrop(url)
                onPasteImage: image => screen.handlePasteImage(image)
            }
        }
    }

    // Files dragged anywhere over the screen, side panels included. Over
    // everything else so the composer's own drop area does not hide it; it
    // takes no clicks.
    property bool isDropTargeted: false
    ChatDropTarget {
        id: drop
        viewModel: root.viewModel
    }
    DropArea {
        objectName: "chatDropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: drag => {
            drag.accepted = drop.acceptsDrag(drag.urls)
            root.isDropTargeted = drag.accepted
        }
        onExited: root.isDropTargeted = false
        onDropped: dropped => {
            root.isDropTargeted = false
            if (!drop.acceptsDrag(dropped.urls))
                return
            drop.handleDrop(dropped.urls)
            dropped.accept(Qt.CopyAction)
            // Dropped on the composer: it keeps the keyboard, as after its own drop.
            const input = body.item ? body.item.composerInput : null
            if (input && input.visible && input.contains(input.mapFromItem(root, dropped.x, dropped.y)))
                Qt.callLater(() => input.field.textArea.forceActiveFocus())
        }
    }
    // Made at the first drag over the screen.
    Loader {
        id: dropOverlay
        anchors.fill: parent
        active: false
        Connections {
            target: root
            function onIsDropTargetedChanged() { if (root.isDropTargeted) dropOverlay.active = true }
        }
        sourceComponent: DropOverlay {
            objectName: "dropOverlay"
            // Made while a drag is already over: it still fades in.
            opacity: 0
            Component.onCompleted: opacity = Qt.binding(() => root.isDropTargeted ? 1 : 0)
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        }
    }

    // A new dialog each time, which opens itself.
    Loader {
        id: filePicker
        objectName: "filePicker"
        function show() {
            setSource("", {})
            setSource("qrc:/qt/qml/Zelk/Chat/ChatFilePicker.qml",
                      { "nameFilters": root.viewModel ? root.viewModel.filePickerNameFilters : [] })
        }
        Connections {
            target: filePicker.item
            ignoreUnknownSignals: true
            function onPicked(files) {
                if (root.viewModel)
                    root.viewModel.stageChosenFiles(files)
            }
        }
    }
    Connections {
        target: root.viewModel
        function onFilePickerRequested() { filePicker.show() }
    }
    // The open message's menu, in the window's overlay.
    Loader {
        objectName: "actionPanelLoader"
        active: screen.actionPanel !== null
        sourceComponent: MessageActionPopup {
            panel: screen.actionPanel
            takesFocus: root.menuFromKeyboard
            // A reply or an edit chosen in it is typed next: the field has the keys.
            onGaveUpFocus: {
                if (screen.banner !== root.bannerAtMenu && screen.banner !== ChatScreenController.None && body.item)
                    body.item.keysToField()
                else if (root.messageList)
                    WindowKeys.place(root.messageList)
            }
        }
    }

    Component {
        id: savedHeader
        SavedMessagesHeader {}
    }
    Component {
        id: directHeader
        ChatHeader { controller: screen }
    }
    Component {
        id: groupHeader
        GroupChannelHeader { controller: screen }
    }
}
