import QtQuick
import Zelk.Ui

// The product tile, its name, the version badge and the tagline.
Item {
    id: about
    property string versionText

    implicitWidth: tile.implicitWidth
    implicitHeight: tile.implicitHeight
    // One stop read whole, as the workspace card.
    activeFocusOnTab: true
    Accessible.role: Accessible.StaticText
    Accessible.name: "Zelk, " + about.versionText
    Accessible.focusable: true
    FocusRing {
        visible: about.activeFocus
        gap: 6
        radius: Metrics.radiusM + gap
    }

    Row {
        id: tile
        spacing: Metrics.spaceL

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 56
            height: 56
            radius: 12
            gradient: Gradient {
                orientation: Gradient.Vertical
                GradientStop {
                    position: 0
                    color: Theme.accentOrange
                }
                GradientStop {
                    position: 1
                    color: Theme.withAlpha(Theme.accentOrange, 0.7)
                }
            }
            Text {
                anchors.centerIn: parent
                text: "Z"
                font.family: Theme.monoFamily
                font.pixelSize: Type.title1
                font.weight: Font.Black
                color: "white"
                Accessible.ignored: true
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: Metrics.spaceXXS
            Row {
                spacing: Metrics.spaceS
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Zelk"
                    font.pixelSize: Type.subhead
                    font.weight: Font.DemiBold
                    color: Theme.primaryLabel
                    Accessible.ignored: true
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: version.implicitWidth + 12
                    height: version.implicitHeight + 4
                    radius: 3
                    color: Theme.controlBackground
                    Text {
                        id: version
                        objectName: "versionBadge"
                        anchors.centerIn: parent
                        text: about.versionText
                        font.family: Theme.monoFamily
                        font.pixelSize: Type.footnote
                        color: Theme.secondaryLabel
                        Accessible.ignored: true
                    }
                }
            }
            Text {
                text: qsTr("Modern team chat")
                font.pixelSize: Type.small
                color: Theme.secondaryLabel
                // A tagline, nothing a reader needs.
                Accessible.ignored: true
            }
        }
    }
}
