import QtQuick
import Zelk.Ui
import Zelk.SidebarKit
import Zelk.Sidebar

// One row of the sidebar's list, drawn by its kind.
Item {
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
    signal tapped()
    signal pinRequested()
    signal closeRequested()

    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    Loader {
        id: loader
        width: row.width
        sourceComponent: row.kind === SidebarRowsModel.ClientsTitle ? clientsTitle
                       : row.kind === SidebarRowsModel.ClientsSeparator ? clientsSeparator
                       : row.kind === SidebarRowsModel.Entry ? entry
                       : row.kind === SidebarRowsModel.Member ? member
                       : row.kind === SidebarRowsModel.OnboardingTitle ? onboardingTitle
                       : invitation
    }

    Component {
        id: clientsTitle
        Item {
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
    Component {
        id: clientsSeparator
        Item {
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
    Component {
        id: entry
        AnimatedConversationRow {
            objectName: "conversationRow"
            presenter: row.presenter
            isSelected: row.isSelected
            isOnline: row.isOnline
            hasOnClose: row.hasOnClose
            onTap: row.tapped()
            onPin: row.pinRequested()
            onCloseRequested: row.closeRequested()
        }
    }
    Component {
        id: member
        MemberRow {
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
    Component {
        id: onboardingTitle
        Item {
            objectName: "onboardingTitle"
            implicitHeight: onboardingText.implicitHeight + 16
            Accessible.role: Accessible.Heading
            Accessible.name: onboardingText.text
            Rectangle {
                x: 4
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
    Component {
        id: invitation
        PendingMemberRow {
            objectName: "pendingRow"
            email: row.email
            displayName: row.name
            roleText: row.roleText
        }
    }
}
