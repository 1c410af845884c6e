pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// One row of the sidebar's list, drawn by its kind. A scope, so that the
// list's keyboard focus lands on the row a reader knows.
FocusScope {
    id: row
    required property int index
    required property int kind
    required property string key
    required property ConversationRowPresenter presenter
    required property bool isSelected
    required property bool isOnline
    required property bool hasOnClose
    required property string userId
    required property string name
    required property var avatarName
    required property var imageUrl
    required property var avatarGradient
    required property string roleText
    required property string email
    // The pinned ids in the order shown, for the entries' drops.
    property list<string> pinnedIds
    signal tapped()
    signal pinRequested()
    signal closeRequested()
    signal reorderRequested(var conversationIds)

    implicitHeight: column.implicitHeight

    // The entry's conversation, kept while the list hands the row another
    // kind or takes it down: the role is empty by then, and the entry's
    // bindings still read it before the entry goes.
    property ConversationRowPresenter entryPresenter: null
    onPresenterChanged: if (presenter) entryPresenter = presenter
    Component.onCompleted: entryPresenter = presenter

    // The row's menu from the keyboard; entries only have one.
    function openMenu() {
        const made = entry.itemAt(0) as SidebarConversationEntry
        if (made)
            made.openMenu()
    }
    // A row waiting in the list's pool is no row: hidden, also from
    // assistive technology. The list hands a reused row its next values
    // before it says so, so the flag is still set while they arrive.
    property bool pooled: false
    ListView.onPooled: {
        pooled = true
        visible = false
    }
    ListView.onReused: {
        pooled = false
        visible = true
    }

    // One of these makes its row; a Repeater, unlike a Loader, can make a
    // bound component here.
    Column {
        id: column
        width: row.width

        Repeater {
            model: row.kind === SidebarRowsModel.ClientsTitle ? 1 : 0
            Item {
                width: row.width
                objectName: "clientsTitle"
                implicitHeight: clientsRow.implicitHeight + 6
                Accessible.role: Accessible.Heading
                Accessible.name: clientsText.text
                Row {
                    id: clientsRow
                    x: 8
                    y: 4
                    spacing: 6
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "person.crop.rectangle"
                        size: 8
                        color: Theme.accentOrange
                    }
                    Text {
                        id: clientsText
                        text: qsTr("CLIENTS")
                        font.family: Theme.monoFamily
                        font.pixelSize: Type.footnote
                        font.letterSpacing: 1
                        color: Theme.accentOrange
                    }
                }
            }
        }
        Repeater {
            model: row.kind === SidebarRowsModel.ClientsSeparator ? 1 : 0
            Item {
                width: row.width
                objectName: "clientsSeparator"
                implicitHeight: 9
                Rectangle {
                    x: 8
                    y: 4
                    width: parent.width - 16
                    height: 1
                    color: Theme.separatorLine
                }
            }
        }
        Repeater {
            id: entry
            model: row.kind === SidebarRowsModel.Entry && row.entryPresenter ? 1 : 0
            SidebarConversationEntry {
                width: row.width
                focus: true
                objectName: "conversationEntry"
                presenter: row.entryPresenter
                isSelected: row.isSelected
                isOnline: row.isOnline
                hasOnClose: row.hasOnClose
                pooled: row.pooled
                pinnedIds: row.pinnedIds
                onSelect: row.tapped()
                onTogglePin: row.pinRequested()
                onCloseRequested: row.closeRequested()
                onReorderPins: (conversationIds) => row.reorderRequested(conversationIds)
            }
        }
        Repeater {
            model: row.kind === SidebarRowsModel.Member ? 1 : 0
            MemberRow {
                width: row.width
                focus: true
                objectName: "memberRow"
                memberName: row.name
                avatarName: row.avatarName
                imageUrl: row.imageUrl
                avatarGradient: row.avatarGradient
                roleText: row.roleText
                isOnline: row.isOnline
                Accessible.onPressAction: row.tapped()
                TapHandler { onTapped: row.tapped() }
            }
        }
        Repeater {
            model: row.kind === SidebarRowsModel.OnboardingTitle ? 1 : 0
            Item {
                width: row.width
                objectName: "onboardingTitle"
                implicitHeight: onboardingText.implicitHeight + 16
                Accessible.role: Accessible.Heading
                Accessible.name: onboardingText.text
                Rectangle {
                    anchors.left: parent.left
                    anchors.leftMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: onboardingText.left
                    anchors.rightMargin: 6
                    height: 1
                    color: Theme.separatorLine
                }
                Text {
                    id: onboardingText
                    anchors.centerIn: parent
                    text: qsTr("ONBOARDING")
                    font.family: Theme.monoFamily
                    font.pixelSize: Type.footnote
                    font.letterSpacing: 1
                    color: Theme.accentOrange
                }
                Rectangle {
                    anchors.left: onboardingText.right
                    anchors.leftMargin: 6
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    height: 1
                    color: Theme.separatorLine
                }
            }
        }
        Repeater {
            model: row.kind === SidebarRowsModel.Invitation ? 1 : 0
            PendingMemberRow {
                width: row.width
                objectName: "pendingRow"
                email: row.email
                displayName: row.name
                roleText: row.roleText
            }
        }
    }
}
