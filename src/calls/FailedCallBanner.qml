import QtQuick
import Zelk.Calls

// A call that ended on this side's failure: who it was with and why, until
// dismissed or shown for a while.
CallBannerFrame {
    id: root
    objectName: "failedCallBanner"
    property VoiceCallOverlayModel model
    caption: qsTr("Call failed")
    notice: root.model ? root.model.failureText : ""
    // Said as it appears, as the call it replaces went without a word.
    Accessible.role: Accessible.AlertMessage

    buttons: [
        CallButton {
            objectName: "dismissButton"
            systemImage: "xmark"
            background: Qt.rgba(1, 1, 1, 0.25)
            accessibilityLabel: qsTr("Dismiss")
            onAction: root.model.dismissFailure()
        }
    ]
}
