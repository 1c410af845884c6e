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
    spokenCaption: qsTr("Connected")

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
            accessibilityLabel: qsTr("Audio devices")
            onAction: menu.opened ? menu.close() : menu.open()

            Popup {
                id: menu
                objectName: "deviceMenu"
                y: menuButton.height + 6
                x: menuButton.width - 232
                width: 232
                padding: 6
                focus: true
                background: Rectangle {
                    color: Theme.controlBackground
                    radius: 8
                    border.color: Theme.separatorLine
                }
                // The pop-up's own item is the dialog a reader enters: named
                // as the menu is, or it is heard as a nameless dialog.
                Binding {
                    target: menu.contentItem.parent
                    property: "Accessible.name"
                    value: qsTr("Audio devices")
                }
                contentItem: DeviceMenuBody {
                    model: root.model
                    onDone: menu.close()
                }
                onOpened: (menu.contentItem as DeviceMenuBody).focusFirst()
                // Back to the button unless the keys went elsewhere on purpose.
                onClosed: {
                    let at = menuButton.Window.activeFocusItem
                    if (at && at !== menuButton.Window.contentItem) {
                        while (at && at !== menu.contentItem)
                            at = at.parent
                        if (!at)
                            return
                    }
                    menuButton.forceActiveFocus(Qt.OtherFocusReason)
                }
            }
        },
        CallButton {
            objectName: "muteButton"
            systemImage: root.model ? root.model.muteSymbol : "mic.fill"
            foreground: root.model ? root.model.muteColor : "white"
            background: Qt.rgba(1, 1, 1, 0.25)
            // Said to be off, as a reader is not told a plain item is disabled.
            accessibilityLabel: !root.model ? qsTr("Mute") : enabled ? root.model.muteAccessibleName
                                                                : qsTr("Mute, unavailable: no microphone")
            // Nothing to mute without a microphone.
            enabled: root.model ? root.model.canMute : false
            onAction: root.model.toggleMute()
        },
        CallButton {
            objectName: "endButton"
            systemImage: "phone.down.fill"
            background: Theme.systemRed
            accessibilityLabel: qsTr("End call")
            onAction: root.model.hangUp()
        }
    ]
}
