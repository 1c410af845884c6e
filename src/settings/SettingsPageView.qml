import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Ui
import Zelk.Settings

// The settings page: the header, the eight cards in their fixed order and the
// status line, in one scrolling column. Each showing makes a new page with
// fresh state; the builder hands in the application state and, when the page
// can be closed, sets `closable` and hears `closeRequested`.
Rectangle {
    id: root
    objectName: "settingsPage"

    property QtObject appState: null
    property bool closable: false
    readonly property SettingsPageModel model: SettingsPageModel {}

    signal closeRequested

    function showStatus(message: string, isError: bool) {
        model.showStatus(message, isError)
    }

    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: title.text

    Component.onCompleted: model.appState = appState

    // The keys to the page's first control, as it opens.
    function focusFirst() { WindowKeys.takeFirst(root) }

    // Keeps the control that Tab reaches in sight: the column is taller than
    // the window, and a Flickable does not follow focus by itself.
    Window.onActiveFocusItemChanged: revealFocus()
    function revealFocus() {
        const focused = Window.activeFocusItem
        let inside = focused
        while (inside && inside !== scroller.contentItem)
            inside = inside.parent
        if (!inside)
            return
        const at = focused.mapToItem(scroller.contentItem, 0, 0, focused.width, focused.height)
        // The column's own inset, so the header shows whole when the close button has focus.
        const margin = column.y
        if (at.y - margin < scroller.contentY)
            scroller.contentY = Math.max(0, at.y - margin)
        else if (at.y + at.height + margin > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(scroller.contentHeight - scroller.height,
                                         at.y + at.height + margin - scroller.height)
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * 40 + 40
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            visible: scroller.contentHeight > scroller.height
        }

        Column {
            id: column
            x: 40
            y: 40
            width: scroller.width - 80
            spacing: 0

            RowLayout {
                objectName: "header"
                width: parent.width
                spacing: Metrics.spaceS

                Column {
                    Layout.alignment: Qt.AlignTop
                    spacing: Metrics.spaceXXS
                    Text {
                        text: qsTr("SETTINGS")
                        font.family: Theme.monoFamily
                        font.pixelSize: Type.footnote
                        font.weight: Font.Medium
                        font.letterSpacing: Type.trackingWide
                        color: Theme.secondaryLabel
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        id: title
                        text: qsTr("Account & Preferences")
                        font.pixelSize: Type.title1
                        font.bold: true
                        color: Theme.primaryLabel
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                CloseButton {
                    Layout.alignment: Qt.AlignTop
                    visible: root.closable
                    onClicked: root.closeRequested()
                }
            }

            Item {
                width: 1
                height: Metrics.space4XL
            }

            Column {
                objectName: "cards"
                width: Math.min(parent.width, 500)
                spacing: Metrics.space4XL

                SettingsPageSection {
                    objectName: "profileSection"
                    width: parent.width
                    title: qsTr("Profile")
                    icon: "person.circle"
                    ProfileContent {
                        width: parent.width
                        appState: root.appState
                        page: root.model
                    }
                }
                SettingsPageSection {
                    objectName: "organizationSection"
                    width: parent.width
                    title: qsTr("Organization")
                    icon: "building.2"
                    OrganizationContent {
                        width: parent.width
                        model: root.model
                    }
                }
                SettingsPageSection {
                    objectName: "billingSection"
                    width: parent.width
                    title: qsTr("Billing")
                    icon: "creditcard"
                    BillingSettingsContent {
                        width: parent.width
                        appState: root.appState
                    }
                }
                SettingsPageSection {
                    objectName: "notificationsSection"
                    width: parent.width
                    title: qsTr("Notifications")
                    icon: "bell"
                    NotificationSettingsContent {
                        width: parent.width
                        appState: root.appState
                    }
                }
                SettingsPageSection {
                    objectName: "appearanceSection"
                    width: parent.width
                    title: qsTr("Appearance")
                    icon: "paintbrush"
                    AppearanceSettingsContent {
                        width: parent.width
                    }
                }
                SettingsPageSection {
                    objectName: "developerSection"
                    width: parent.width
                    title: qsTr("Developer")
                    icon: "hammer"
                    DeveloperSettingsContent {
                        width: parent.width
                    }
                }
                SettingsPageSection {
                    objectName: "aboutSection"
                    width: parent.width
                    title: qsTr("About")
                    icon: "info.circle"
                    AboutContent {
                        width: parent.width
                        versionText: root.model.versionText
                    }
                }
                SettingsPageSection {
                    objectName: "accountSection"
                    width: parent.width
                    title: qsTr("Account")
                    icon: "person.badge.minus"
                    tint: Theme.statusRed
                    SignOutContent {
                        onSignOut: root.model.signOut()
                    }
                }
            }

            // Follows the eighth card, the gap above it its own, so that it
            // can fold away with it: it comes at once and leaves inside an
            // animation, still saying what it said.
            Item {
                id: statusLine
                objectName: "statusLine"
                readonly property bool present: root.model.hasStatus
                readonly property bool leaving: leave.running
                property string lastMessage
                property real fold: 0
                width: Math.min(parent.width, 500)
                height: fold * (Metrics.space4XL + line.implicitHeight)
                opacity: fold
                visible: fold > 0
                clip: true

                onPresentChanged: {
                    if (present) {
                        leave.stop()
                        fold = 1
                    } else {
                        leave.restart()
                    }
                }
                Connections {
                    target: root.model
                    function onStatusChanged() {
                        if (root.model.hasStatus)
                            statusLine.lastMessage = root.model.statusMessage
                    }
                }
                NumberAnimation {
                    id: leave
                    target: statusLine
                    property: "fold"
                    to: 0
                    duration: Motion.standardChange.duration
                    easing.type: Motion.standardChange.type
                }
                StatusLine {
                    id: line
                    y: Metrics.space4XL
                    width: parent.width
                    message: statusLine.lastMessage
                    isError: root.model.isError
                }
            }
        }
    }
}
