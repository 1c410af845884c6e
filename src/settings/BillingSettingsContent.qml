import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Settings

// The billing card: loading, not configured, failed, or the plan with its
// badge, the renewal line, the overdue warning and the one button.
Column {
    id: content
    property QtObject appState: null
    readonly property BillingSettingsModel model: BillingSettingsModel {}

    readonly property bool configured: model.displayState === BillingSettingsModel.Configured
    readonly property color badgeColor: {
        switch (model.statusTone) {
        case BillingSettingsModel.Green:
            return Theme.statusGreen
        case BillingSettingsModel.Orange:
            return Theme.accentOrange
        case BillingSettingsModel.Red:
            return Theme.statusRed
        default:
            return Theme.secondaryLabel
        }
    }

    spacing: Metrics.spaceM

    // Asked for on every showing; leaving stops the request.
    Component.onCompleted: {
        model.appState = appState
        model.startLoad()
    }
    Component.onDestruction: model.stopLoad()

    Row {
        objectName: "billingLoading"
        visible: content.model.displayState === BillingSettingsModel.Loading
        spacing: Metrics.spaceS
        Spinner {
            anchors.verticalCenter: parent.verticalCenter
            size: 12
            color: Theme.secondaryLabel
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Loading billing status...")
            font.pixelSize: Type.small
            color: Theme.secondaryLabel
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Text {
        objectName: "billingNotConfigured"
        visible: content.model.displayState === BillingSettingsModel.NotConfigured
        text: qsTr("Billing is not configured for this environment.")
        font.pixelSize: Type.small
        color: Theme.secondaryLabel
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Row {
        objectName: "billingFailed"
        visible: content.model.displayState === BillingSettingsModel.Failed
        spacing: Metrics.spaceXS
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle"
            size: 12
            color: Theme.statusAmber
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Couldn't load billing status.")
            font.pixelSize: Type.small
            color: Theme.secondaryLabel
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    Column {
        objectName: "billingPlan"
        visible: content.configured
        spacing: Metrics.spaceXXS
        Row {
            spacing: Metrics.spaceS
            Text {
                objectName: "planName"
                anchors.verticalCenter: parent.verticalCenter
                text: content.model.planName
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.primaryLabel
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: badge.implicitWidth + 12
                height: badge.implicitHeight + 4
                radius: 3
                color: "transparent"
                border.width: 1
                border.color: content.badgeColor
                Text {
                    id: badge
                    objectName: "statusBadge"
                    anchors.centerIn: parent
                    text: content.model.statusLabel
                    font.family: Theme.monoFamily
                    font.pixelSize: Type.micro
                    font.bold: true
                    font.letterSpacing: Type.trackingLabel
                    color: content.badgeColor
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        Text {
            objectName: "periodLine"
            visible: text.length > 0
            id: periodLine
            text: content.model.periodText
            font.pixelSize: Type.footnote
            color: Theme.secondaryLabel
            // Said with the button below.
            Accessible.ignored: true
        }
        Text {
            objectName: "upgradeHint"
            visible: content.model.showsUpgradeHint
            id: upgradeHint
            text: qsTr("Upgrade to enable client channels.")
            font.pixelSize: Type.footnote
            color: Theme.secondaryLabel
            // Said with the button below.
            Accessible.ignored: true
        }
    }

    Row {
        objectName: "overdueWarning"
        visible: content.configured && content.model.showsOverdueWarning
        width: parent.width
        spacing: Metrics.spaceXS
        Icon {
            name: "exclamationmark.triangle"
            size: 11
            color: Theme.accentOrange
        }
        Text {
            width: parent.width - 17
            wrapMode: Text.Wrap
            text: qsTr("Payment overdue. Update your payment method to avoid service interruption.")
            font.pixelSize: Type.footnote
            color: Theme.accentOrange
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    Rectangle {
        visible: content.configured
        width: parent.width
        height: 1
        color: Theme.separatorLine
    }

    KeyButton {
        id: action
        objectName: "billingAction"
        visible: content.configured
        enabled: !content.model.actionLoading
        focusPolicy: Qt.StrongFocus
        leftPadding: 14
        rightPadding: 14
        topPadding: Metrics.spaceS
        bottomPadding: Metrics.spaceS
        onClicked: content.model.runBillingAction()
        Accessible.role: Accessible.Button
        Accessible.name: content.model.isFree ? qsTr("Upgrade") : qsTr("Manage Billing")
        Accessible.description: {
            const hint = content.model.showsUpgradeHint ? upgradeHint.text : ""
            const period = periodLine.text
            return period.length > 0 && hint.length > 0 ? period + ". " + hint : period + hint
        }

        contentItem: Row {
            spacing: Metrics.spaceXS
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 12
                height: 12
                Icon {
                    visible: !content.model.actionLoading
                    name: content.model.isFree ? "arrow.up.circle" : "creditcard"
                    size: 12
                    color: content.model.isFree ? "white" : Theme.accentOrange
                }
                Spinner {
                    objectName: "actionSpinner"
                    visible: content.model.actionLoading
                    size: 12
                    color: content.model.isFree ? "white" : Theme.accentOrange
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: content.model.isFree ? qsTr("Upgrade") : qsTr("Manage Billing")
                font.pixelSize: Type.small
                font.weight: Font.Medium
                color: content.model.isFree ? "white" : Theme.accentOrange
            }
        }
        background: Rectangle {
            radius: Metrics.radiusSM
            color: content.model.isFree ? Theme.accentOrange : Theme.withAlpha(Theme.accentOrange, 0.1)
            opacity: action.enabled ? 1 : 0.6
            border.width: action.visualFocus ? 2 : 0
            border.color: Theme.primaryLabel
        }
    }

    UnopenedAddress {
        objectName: "billingUnopened"
        width: content.width
        address: content.model.unopenedAddress
    }
}
