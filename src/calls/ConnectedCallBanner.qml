import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Calls

CallBannerFrame {
    id: root
    objectName: "connectedCallBanner"
    property VoiceCallOverlayModel model
    notice: root.model ? root.model.soundNotice : ""
    readonly property alias deviceMenu: menu

    captionItem: Row {
        spacing: 4
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: "white"
        }
        Text {
            objectName: "callDuration"
            text: root.model ? root.model.durationText : ""
            font.family: Theme.monoFamily
            font.pixelSize: 10
            font.weight: Font.Medium
            color: Qt.rgba(1, 1, 1, 0.8)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    buttons: [
        CallButton {
            id: menuButton
            objectName: "deviceMenuButton"
            systemImage: "speaker.wave.2.fill"
            background: Qt.rgba(1, 1, 1, 0.25)
            accessibilityLabel: "Audio devices"
            onAction: menu.opened ? menu.close() : menu.open()

            Popup {
                id: menu
                objectName: "deviceMenu"
                y: menuButton.height + 6
                x: menuButton.width - 232
                width: 232
                padding: 6
                background: Rectangle {
                    color: Theme.controlBackground
                    radius: 8
                    border.color: Theme.separatorLine
                }
                contentItem: Column {
                    spacing: 2
                    DeviceSection {
                        title: qsTr("Microphone")
                        devices: root.model ? root.model.inputDevices : null
                        onChosen: row => {
                            root.model.selectInputDevice(row)
                            menu.close()
                        }
                    }
                    DeviceSection {
                        title: qsTr("Speaker")
                        devices: root.model ? root.model.outputDevices : null
                        onChosen: row => {
                            root.model.selectOutputDevice(row)
                            menu.close()
                        }
                    }
                }
            }
        },
        CallButton {
            objectName: "muteButton"
            systemImage: root.model ? root.model.muteSymbol : "mic.fill"
            foreground: root.model ? root.model.muteColor : "white"
            background: Qt.rgba(1, 1, 1, 0.25)
            accessibilityLabel: root.model ? root.model.muteAccessibleName : "Mute"
            // Nothing to mute without a microphone.
            enabled: root.model ? root.model.canMute : false
            onAction: root.model.toggleMute()
        },
        CallButton {
            objectName: "endButton"
            systemImage: "phone.down.fill"
            background: Theme.systemRed
            accessibilityLabel: "End call"
            onAction: root.model.hangUp()
        }
    ]
}
