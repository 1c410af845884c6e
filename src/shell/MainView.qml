import QtQuick
import Zelk.Ui
import Zelk.Shell
import Zelk.Sidebar
import Zelk.Chat
import Zelk.Recap
import Zelk.Settings

// Its components reach the window's model by the root's id: bound
// components cannot be made by a view loaded from C++.
// qmllint disable unqualified
// The signed-in window: the first-workspace screen, or the sidebar beside
// the detail card over the glass backdrop. Every showing makes its own
// model, so the next person to sign in starts with fresh view state.
// Readers find nothing of it while a modal sheet is open over it.
ReaderScope {
    id: root
    objectName: "mainView"
    covered: ModalOverlays.anyOpen
    Accessible.role: Accessible.Pane
    // Keys fall back here for a moment while a chat or screen is rebuilt,
    // and a reader said "panel." and nothing else. Named as the
    // application, it is passed over as a frame when the keys are inside.
    Accessible.name: Qt.application.name

    // The application state.
    property QtObject appState: null
    readonly property MainWindowModel mainModel: MainWindowModel {
        objectName: "mainWindowModel"
    }

    Component.onCompleted: mainModel.appState = appState
    // The keys to a control a reader can name: the sidebar's row.
    function takeKeys() {
        root.forceActiveFocus()
        root.keysWanted()
    }
    signal keysWanted()
    // The window shown or brought back renders the detail column again.
    Window.onVisibilityChanged: mainModel.rereadBillingRule()
    Window.onActiveChanged: mainModel.rereadBillingRule()

    Loader {
        anchors.fill: parent
        sourceComponent: root.mainModel.showsFirstWorkspaceScreen ? firstWorkspace : mainLayout
    }

    // The settings page made once, unseen and without the application state
    // (so it asks the server nothing), when the window has settled: its first
    // opening then costs what a later one does, not twice that. Counted from
    // when the view shows, since it is built beneath the splash and must not
    // compete with the frame the splash lifts to.
    Loader {
        id: settingsWarmup
        property bool done: false
        visible: false
        active: false
        asynchronous: true
        sourceComponent: Component {
            SettingsPageView {
                objectName: "settingsPageWarmup"
            }
        }
        onLoaded: warmupDone.start()
    }
    Timer {
        interval: 1500
        running: root.visible && !settingsWarmup.done
        onTriggered: settingsWarmup.active = true
    }
    Timer {
        id: warmupDone
        interval: 0
        onTriggered: {
            settingsWarmup.active = false
            settingsWarmup.done = true
        }
    }

    Component {
        id: firstWorkspace
        NoOrganizationView {
            isCreating: root.mainModel.isCreatingOrg
            newOrgName: root.mainModel.newOrgName
            canCreate: root.mainModel.canCreateOrganization
            dimmed: root.mainModel.createButtonDimmed
            onNameEdited: (name) => root.mainModel.newOrgName = name
            onCreate: root.mainModel.createOrganization()
        }
    }

    Component {
        id: mainLayout
        Item {
            id: layout
            // All that shows behind the card, the card's shadow too: the
            // card's corners draw their part of it back over the content.
            Item {
                id: backdrop
                anchors.fill: parent
                GlassSidebarBackground {
                    anchors.fill: parent
                }
                SoftShadow {
                    x: card.x
                    y: card.y + 2
                    width: card.width
                    height: card.height
                    radius: 10
                    blur: 16
                    color: Qt.rgba(0, 0, 0, 0.15)
                    // The card covers it from here in: 10 for its corners, 2 for the offset.
                    coveredInset: 12
                }
            }

            // F6 and Shift+F6 move between the panes: a call's banner, the
            // sidebar's list, the messages and the composer. While a call
            // rings either lands on its Accept first, from wherever the keys
            // are: the ring may end before a walk through the panes would
            // reach it. It takes the keys by this key only, never as it
            // arrives, or a Return meant for a message would answer it.
            function movePane(step) {
                const loader = detail.count > 0 ? detail.itemAt(0) as Loader : null
                const chat = loader ? loader.item as ChatView : null
                const call = sidebar.callBanner
                const callStop = call.landing()
                if (callStop && call.rings && !call.keysInBanner) {
                    WindowKeys.handTo(callStop)
                    return
                }
                const panes = []
                let at = -1
                for (const pane of [callStop, sidebar.conversationList, chat ? chat.messageList : null,
                                    chat ? chat.composerField : null]) {
                    if (!pane || !pane.visible)
                        continue
                    if (pane.activeFocus || (pane === callStop && call.keysInBanner))
                        at = panes.length
                    panes.push(pane)
                }
                if (panes.length === 0)
                    return
                const next = at < 0 ? (step > 0 ? 0 : panes.length - 1) : (at + step + panes.length) % panes.length
                panes[next].forceActiveFocus(panes[next] === callStop ? Qt.TabFocusReason : Qt.OtherFocusReason)
            }
            Connections {
                target: root
                function onKeysWanted() { layout.movePane(1) }
            }
            // The open chat's composer, else the sidebar's list.
            Component.onCompleted: WindowKeys.setHome(sidebar.conversationList, 1)
            // A chat's composer (its messages while it has none), another
            // screen's first stop; false while it has none.
            function handKeysTo(screen: Item): bool {
                const chat = screen as ChatView
                if (chat) {
                    const field = chat.composerField
                    const to = field && field.visible ? field : chat.messageList
                    return to !== null && WindowKeys.handTo(to)
                }
                return screen !== null && WindowKeys.handToFirst(screen)
            }
            function closeSettings() {
                sidebar.focusSettingsButton()
                root.mainModel.closeSettingsPage()
            }
            Shortcut {
                sequence: "F6"
                onActivated: layout.movePane(1)
            }
            Shortcut {
                sequence: "Shift+F6"
                onActivated: layout.movePane(-1)
            }

            SidebarView {
                id: sidebar
                width: 280
                height: parent.height
                appState: root.appState
                selection: root.mainModel.sidebarSelection
                selectedConversationId: root.mainModel.selectedConversationId
                onSelectionEdited: (item) => root.mainModel.sidebarSelection = item
                onSelectedConversationCleared: root.mainModel.clearSelection()
                onSelectConversation: (conversationId) => root.mainModel.selectConversation(conversationId)
                onSelectMember: (member) => root.mainModel.openDirectMessage(member)
                onSettingsTap: root.mainModel.showSettingsPage()
                onRecapTap: root.mainModel.showRecapScreen()
                onGroupCreated: (conversationId) => root.mainModel.selectCreatedGroup(conversationId)
                // Said with the ring: the key that reaches it.
                callAnswerHint: qsTr("Press F6 to accept or decline")
                onCallKeysLost: cameFrom => {
                    if (!cameFrom || !WindowKeys.handTo(cameFrom))
                        WindowKeys.goHome(sidebar)
                }
            }

            // The card touches the sidebar; 6 points of air on its other sides.
            Item {
                id: card
                objectName: "detailCard"
                anchors.left: sidebar.right
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.topMargin: 6
                anchors.rightMargin: 6
                anchors.bottomMargin: 6

                Rectangle {
                    id: cardBody
                    anchors.fill: parent
                    radius: 10
                    color: Theme.windowBackground
                    clip: true
                    // The content's own corners are square: the corners round
                    // them where there is a shader to run.
                    readonly property bool rounds: GraphicsInfo.api !== GraphicsInfo.Software

                    Column {
                        id: detailColumn
                        anchors.fill: parent

                        Loader {
                            width: parent.width
                            active: root.mainModel.isBillingReadOnly
                            visible: active
                            sourceComponent: BillingOverdueBanner {
                                unopenedAddress: root.mainModel.unopenedBillingAddress
                                onManageBilling: root.mainModel.openBillingPage()
                            }
                        }
                        // Keyed: a chat screen by its conversation, any other
                        // screen by its kind alone, so a selection made behind
                        // the agent screen keeps that screen and its model. A
                        // text property tells only of real changes.
                        readonly property string detailKey: root.mainModel.detail === MainWindowModel.Chat
                                                            ? "chat:" + root.mainModel.selectedConversationId
                                                            : String(root.mainModel.detail)
                        onDetailKeyChanged: detailColumn.show()
                        Component.onCompleted: detailColumn.show()
                        // The next screen is made over the last one before
                        // that goes, so keys that were in the last one go
                        // straight to the next one's first stop, instead of
                        // falling for a moment to the loader between, which
                        // readers hear as a nameless panel. A screen whose
                        // stops come with its data (the agent screen's, a
                        // chat's composer) keeps the last one beneath until
                        // then; one with none waits a turn, as the model may
                        // pass through it on its way (from the agent screen
                        // to a chat), before the keys go to the sidebar's
                        // list. The newest screen is the first row, drawn on
                        // top.
                        function show() {
                            if (screens.count > 0 && screens.get(0).key === detailKey)
                                return
                            screens.insert(0, { key: detailKey })
                            detailColumn.handOver()
                        }
                        function keysInOld(): bool {
                            for (let at = root.Window.activeFocusItem; at; at = at.parent) {
                                if (at.parent === screenArea)
                                    return at !== detail.itemAt(0)
                            }
                            return false
                        }
                        function handOver() {
                            const fresh = detail.itemAt(0) as Loader
                            if (detailColumn.keysInOld() && !layout.handKeysTo(fresh.item)) {
                                const empty = fresh.item as EmptyStateView
                                if (handOverWait.tries++ < (empty ? 1 : 40)) {
                                    handOverWait.start()
                                    return
                                }
                                WindowKeys.handTo(sidebar.conversationList)
                            }
                            handOverWait.tries = 0
                            if (screens.count > 1)
                                screens.remove(1, screens.count - 1)
                        }
                        Timer {
                            id: handOverWait
                            property int tries: 0
                            interval: 50
                            onTriggered: detailColumn.handOver()
                        }
                        ListModel {
                            id: screens
                        }
                        Item {
                            id: screenArea
                            width: parent.width
                            height: cardBody.height - y
                            Repeater {
                                id: detail
                                model: screens
                                Loader {
                                    required property string key
                                    required property int index
                                    anchors.fill: parent
                                    z: -index
                                    sourceComponent: {
                                        if (key.startsWith("chat:"))
                                            return chatScreen
                                        switch (Number(key)) {
                                        case MainWindowModel.Recap: return recapScreen
                                        case MainWindowModel.Settings: return settingsPage
                                        default: return emptyState
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Loader {
                        anchors.fill: parent
                        active: cardBody.rounds
                        sourceComponent: CardCorners {
                            behind: backdrop
                            cardItem: card
                        }
                    }
                }
            }

            Component {
                id: recapScreen
                RecapView {
                    appState: root.appState
                }
            }
            Component {
                id: settingsPage
                SettingsPageView {
                    appState: root.appState
                    closable: true
                    onCloseRequested: layout.closeSettings()
                    // Its first control takes the keys as it opens; Escape
                    // closes it, and the settings button has them again.
                    Component.onCompleted: focusFirst()
                    Keys.onEscapePressed: layout.closeSettings()
                }
            }
            Component {
                id: chatScreen
                ChatView {
                    appState: root.appState
                    conversation: root.mainModel.selectedConversation
                    currentUserId: root.mainModel.currentUserId
                }
            }
            Component {
                id: emptyState
                EmptyStateView {}
            }
        }
    }
}
