import QtQuick
import Zelk.Ui
import Zelk.Calls

CallBannerFrame {
    id: root
    objectName: "outgoingCallBanner"
    property VoiceCallOverlayModel model
    notice: root.model ? root.model.soundNotice : ""
    caption: qsTr("Calling%1").arg(".".repeat(root.model ? root.model.dotCount : 0))

    buttons: [
        CallButton {
            objectName: "cancelButton"
            systemImage: "phone.down.fill"
            background: Theme.systemRed
            accessibilityLabel: qsTr("Cancel call")
            onAction: root.model.cancel()
        }
    ]
}
