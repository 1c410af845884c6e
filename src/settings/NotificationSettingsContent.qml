import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Settings

// The notifications card, by the desktop's permission: disabled with Open
// Settings, not yet asked with Enable, or granted with the push and e-mail
// reminder switches.
Column {
    id: content
    property QtObject appState: null
    readonly property NotificationSettingsModel model: NotificationSettingsModel {}
    readonly property int permission: model.permission

    spacing: Metrics.spaceM

    // Each showing copies the push value and asks for the e-mail one.
    Component.onCompleted: {
        model.appState = appState
        model.appear()
    }

    // ---- Denied ----
    Row {
        objectName: "notificationsDenied"
        visible: content.permission === NotificationSettingsModel.Denied
        width: content.width
        spacing: Metrics.spaceSM
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "bell.slash"
            size: 14
            color: Theme.withAlpha(Theme.statusRed, 0.8)
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 14 - openSettings.width - 2 * parent.spacing
            spacing: 2
            Text {
                id: disabledTitle
                text: qsTr("Notifications are disabled")
                font.pixelSize: Type.body
                font.weight: Font.Medium
                color: Theme.primaryLabel
                // Said with the button beside it, not on its own.
                Accessible.ignored: true
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                id: disabledDetail
                text: qsTr("Enable in System Settings to receive message alerts.")
                font.pixelSize: Type.footnote
                color: Theme.secondaryLabel
                // Said with the button beside it, not on its own.
                Accessible.ignored: true
            }
        }
        KeyButton {
            id: openSettings
            objectName: "openSettingsButton"
            anchors.verticalCenter: parent.verticalCenter
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            leftPadding: Metrics.spaceSM
            rightPadding: Metrics.spaceSM
            topPadding: Metrics.spaceXS
            bottomPadding: Metrics.spaceXS
            readonly property bool lit: hovered || visualFocus
            onClicked: content.model.openNotificationSettings()
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Open Settings")
            Accessible.description: disabledTitle.text + ". " + disabledDetail.text
            contentItem: Text {
                text: qsTr("Open Settings")
                font.pixelSize: Type.footnote
                font.weight: Font.Medium
                color: openSettings.lit ? "white" : Theme.accentOrange
                Behavior on color {
                    ColorAnimation {
                        duration: 150
                        easing.type: Easing.OutQuad
                    }
                }
            }
            background: Rectangle {
                radius: Metrics.radiusSM
                color: openSettings.lit ? Theme.accentOrange : Theme.withAlpha(Theme.accentOrange, 0.1)
                Behavior on color {
                    ColorAnimation {
                        duration: 150
                        easing.type: Easing.OutQuad
                    }
                }
            }
        }
    }

    // ---- Not yet asked ----
    Row {
        objectName: "notificationsNotDetermined"
        visible: content.permission === NotificationSettingsModel.NotDetermined
        width: content.width
        spacing: Metrics.spaceSM
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "bell"
            size: 14
            color: Theme.secondaryLabel
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 14 - enable.width - 2 * parent.spacing
            spacing: 2
            Text {
                id: notAskedTitle
                text: qsTr("Notifications not enabled")
                font.pixelSize: Type.body
                font.weight: Font.Medium
                color: Theme.primaryLabel
                // Said with the button beside it, not on its own.
                Accessible.ignored: true
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                id: notAskedDetail
                text: qsTr("Allow Zelk to send you push notifications.")
                font.pixelSize: Type.footnote
                color: Theme.secondaryLabel
                // Said with the button beside it, not on its own.
                Accessible.ignored: true
            }
        }
        KeyButton {
            id: enable
            objectName: "enableNotificationsButton"
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.StrongFocus
            leftPadding: Metrics.spaceM
            rightPadding: Metrics.spaceM
            topPadding: Metrics.spaceXS
            bottomPadding: Metrics.spaceXS
            onClicked: content.model.requestPermission()
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Enable")
            Accessible.description: notAskedTitle.text + ". " + notAskedDetail.text
            contentItem: Text {
                text: qsTr("Enable")
                font.pixelSize: Type.footnote
                font.weight: Font.Medium
                color: "white"
            }
            background: Rectangle {
                radius: Metrics.radiusSM
                color: Theme.accentOrange
                border.width: enable.visualFocus ? 1.5 : 0
                border.color: Theme.primaryLabel
            }
        }
    }

    // ---- Granted ----
    Column {
        objectName: "notificationsAuthorized"
        visible: content.permission === NotificationSettingsModel.Authorized
        width: content.width
        spacing: Metrics.spaceM

        Text {
            width: parent.width
            wrapMode: Text.Wrap
            id: pushLine
            text: qsTr("Control when Zelk sends you push notifications.")
            font.pixelSize: Type.small
            color: Theme.secondaryLabel
            Accessible.ignored: true
        }
        GlassToggle {
            objectName: "pushToggle"
            width: parent.width
            checked: content.model.isEnabled
            accessibleName: qsTr("Push notifications")
            accessibleDescription: pushLine.text
            onToggled: value => content.model.setPushEnabled(value)
            Row {
                spacing: Metrics.spaceS
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: content.model.isEnabled ? "bell.badge" : "bell.slash"
                    size: 12
                    color: content.model.isEnabled ? Theme.accentOrange : Theme.secondaryLabel
                }
                Text {
                    objectName: "pushLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Push notifications")
                    font.pixelSize: Type.body
                    font.weight: Font.Medium
                    color: Theme.primaryLabel
                }
            }
        }
        Rectangle {
            width: parent.width
            height: 1 + 2 * Metrics.spaceXXS
            color: "transparent"
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: Theme.separatorLine
            }
        }
        GlassToggle {
            objectName: "emailToggle"
            width: parent.width
            checked: content.model.emailRemindersEnabled
            accessibleName: qsTr("Email reminders")
            onToggled: value => content.model.setEmailRemindersEnabled(value)
            Row {
                spacing: Metrics.spaceS
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: content.model.emailRemindersEnabled ? "envelope.badge" : "envelope"
                    size: 12
                    color: content.model.emailRemindersEnabled ? Theme.accentOrange : Theme.secondaryLabel
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        text: qsTr("Email reminders")
                        font.pixelSize: Type.body
                        font.weight: Font.Medium
                        color: Theme.primaryLabel
                    }
                    Text {
                        text: qsTr("Get an email when you have unread messages for 30+ minutes")
                        font.pixelSize: Type.caption
                        color: Theme.secondaryLabel
                    }
                }
            }
        }
    }
}
