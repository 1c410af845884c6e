import QtQuick
import Zelk.Calls

// The overlay where the sidebar puts it: 8 points in from each side; and a
// field below for the keys to rest on, as the window's composer.
Item {
    width: 280
    height: 260
    VoiceCallOverlay {
        x: 8
        y: 8
        width: 264
        onKeysLeaving: field.forceActiveFocus(Qt.OtherFocusReason)
    }
    TextInput {
        id: field
        objectName: "hostField"
        x: 8
        y: 230
        width: 264
        height: 20
        Accessible.role: Accessible.EditableText
        Accessible.name: "Message input"
    }
}
