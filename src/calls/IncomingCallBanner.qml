import QtQuick
import Zelk.Ui
import Zelk.Calls

CallBannerFrame {
    id: root
    objectName: "incomingCallBanner"
    property VoiceCallOverlayModel model
    notice: root.model ? root.model.soundNotice : ""
    caption: qsTr("Incoming Call")
    // What must interrupt: readers announce an alert as it appears.
    Accessible.role: Accessible.AlertMessage
    readonly property Item acceptButton: accept

    Rectangle {
        objectName: "incomingPulse"
        anchors.centerIn: parent
        width: 40
        height: 40
        radius: 20
        color: Qt.rgba(1, 1, 1, 0.2)
        SequentialAnimation on scale {
            loops: Animation.Infinite
            NumberAnimation { from: 1.0; to: 1.15; duration: 1200; easing.type: Easing.InOutQuad }
            NumberAnimation { from: 1.15; to: 1.0; duration: 1200; easing.type: Easing.InOutQuad }
        }
    }
    buttons: [
        CallButton {
            objectName: "declineButton"
            systemImage: "phone.down.fill"
            background: Theme.systemRed
            accessibilityLabel: qsTr("Decline")
            onAction: root.model.decline()
        },
        CallButton {
            id: accept
            objectName: "acceptButton"
            systemImage: "phone.fill"
            background: Theme.systemGreen
            accessibilityLabel: qsTr("Accept")
            onAction: root.model.accept()
        }
    ]
}
