import QtQuick
import Zelk.Ui
import Zelk.Settings

// The workspace card: its tile, name, the user's role and the member count,
// or a line saying there is none.
Item {
    id: content
    objectName: "organizationCard"
    required property SettingsPageModel model

    implicitHeight: model.hasOrganization ? row.implicitHeight : none.implicitHeight
    // One stop read whole: with no control in it, the card was never
    // reached by keys, so a reader in focus mode never heard it. Not a
    // label: a reader reads a section's labels as it enters, then this.
    activeFocusOnTab: true
    Accessible.role: Accessible.Paragraph
    Accessible.name: model.organizationLabel
    Accessible.focusable: true
    FocusRing {
        visible: content.activeFocus
        gap: 6
        radius: Metrics.radiusM + gap
    }

    Text {
        id: none
        objectName: "noOrganization"
        visible: !content.model.hasOrganization
        text: content.model.organizationLabel
        font.family: Theme.monoFamily
        font.pixelSize: Type.body
        color: Theme.secondaryLabel
        Accessible.ignored: true
    }

    Row {
        id: row
        visible: content.model.hasOrganization
        spacing: Metrics.spaceL

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 48
            height: 48
            radius: Metrics.radiusM
            color: Theme.withAlpha(Theme.accentOrange, 0.1)
            Text {
                objectName: "organizationInitial"
                anchors.centerIn: parent
                text: content.model.organizationInitial
                font.family: Theme.monoFamily
                font.pixelSize: 20
                font.bold: true
                color: Theme.accentOrange
                Accessible.ignored: true
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: Metrics.spaceXXS
            Text {
                objectName: "organizationName"
                text: content.model.organizationName
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.primaryLabel
                Accessible.ignored: true
            }
            Row {
                spacing: Metrics.spaceS
                Rectangle {
                    objectName: "roleBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: content.model.roleBadgeText.length > 0
                    width: badge.implicitWidth + 12
                    height: badge.implicitHeight + 4
                    radius: 3
                    color: Theme.accentOrange
                    Text {
                        id: badge
                        anchors.centerIn: parent
                        text: content.model.roleBadgeText
                        font.family: Theme.monoFamily
                        font.pixelSize: Type.micro
                        font.bold: true
                        font.letterSpacing: Type.trackingLabel
                        color: "white"
                        Accessible.ignored: true
                    }
                }
                Text {
                    objectName: "memberCount"
                    anchors.verticalCenter: parent.verticalCenter
                    text: content.model.memberCountText
                    font.pixelSize: Type.small
                    color: Theme.secondaryLabel
                    Accessible.ignored: true
                }
            }
        }
    }
}
