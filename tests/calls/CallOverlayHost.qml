import QtQuick
import Zelk.Calls

// The overlay where the sidebar puts it: 8 points in from each side.
Item {
    width: 280
    height: 260
    VoiceCallOverlay {
        x: 8
        y: 8
        width: 264
    }
}
