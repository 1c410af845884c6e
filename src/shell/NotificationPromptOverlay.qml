import QtQuick
import Zelk.Ui

// Asks once whether message notifications may be shown.
// Modal: the keys stay on it until it closes.
ModalScope {
    id: root
    holdsKeys: true
    Accessible.role: Accessible.Dialog
    Accessible.name: qsTr("Stay in the loop")

    signal enable()
    signal dismiss()

    first: enablePress

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.4)
        MouseArea { anchors.fill: parent }
    }

    // Drawn without a shader, so the card shows under any renderer.
    SoftShadow {
        anchors.fill: card
        anchors.topMargin: Metrics.spaceS
        anchors.bottomMargin: -8
        radius: card.radius
        blur: 20
        color: Qt.rgba(0, 0, 0, 0.2)
    }

    Rectangle {
        id: card
        objectName: "card"
        anchors.centerIn: parent
        width: content.width + 64
        height: content.height + 64
        radius: Metrics.radiusXL
        color: Theme.windowBackground
        border.color: Theme.separatorLine
        border.width: 1

        Column {
            id: content
            anchors.centerIn: parent
            spacing: Metrics.spaceXL

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64
                height: 64
                radius: Metrics.radius3XL
                color: Theme.withAlpha(Theme.accentOrange, 0.1)
                Icon {
                    anchors.centerIn: parent
                    name: "bell.badge"
                    size: 26
                    color: Theme.accentOrange
                }
            }

            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Metrics.spaceXS
                PlainText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Stay in the loop")
                    font.pixelSize: Type.title3
                    font.bold: true
                    color: Theme.primaryLabel
                }
                PlainText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 280
                    text: qsTr("Get notified when teammates send you messages, even when Zelk is in the background.")
                    font.pixelSize: Type.body
                    color: Theme.secondaryLabel
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                }
            }

            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 220
                spacing: Metrics.spaceSM

                Rectangle {
                    width: parent.width
                    height: enableLabel.implicitHeight + 20
                    radius: Metrics.radiusM
                    color: Theme.accentOrange
                    scale: enablePress.containsMouse ? 1.02 : 1.0
                    Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                    Text {
                        id: enableLabel
                        anchors.centerIn: parent
                        Accessible.ignored: true
                        text: qsTr("Enable Notifications")
                        font.pixelSize: Type.body
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                    Pressable {
                        id: enablePress
                        label: enableLabel.text
                        ringRadius: Metrics.radiusM + 3
                        onActivated: root.enable()
                    }
                }

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    Accessible.ignored: true
                    text: qsTr("Not Now")
                    font.pixelSize: Type.small
                    font.weight: Font.Medium
                    color: dismissPress.containsMouse ? Theme.primaryLabel : Theme.secondaryLabel
                    Pressable {
                        id: dismissPress
                        anchors.margins: -4
                        label: parent.text
                        onActivated: root.dismiss()
                    }
                }
            }
        }
    }
}
