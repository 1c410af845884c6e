import QtQuick
import Zelk.Ui
import Zelk.Calls

// The device menu's rows: the microphones, then the speakers. Modal while
// open: Tab and the arrows go round its rows; a choice or Escape ends it.
ModalScope {
    id: root
    property VoiceCallOverlayModel model
    signal done()

    implicitWidth: sections.implicitWidth
    implicitHeight: sections.implicitHeight
    Accessible.role: Accessible.PopupMenu
    Accessible.name: qsTr("Audio devices")
    Keys.onUpPressed: root.moveKeys(false)
    Keys.onDownPressed: root.moveKeys(true)
    Keys.onEscapePressed: root.done()

    // The first row from the top, not the last row that had the keys.
    function focusFirst() {
        if (!microphones.focusFirst() && !speakers.focusFirst())
            root.forceActiveFocus(Qt.OtherFocusReason)
    }

    Column {
        id: sections
        spacing: 2
        DeviceSection {
            id: microphones
            title: qsTr("Microphone")
            devices: root.model ? root.model.inputDevices : null
            onChosen: row => {
                root.model.selectInputDevice(row)
                root.done()
            }
        }
        DeviceSection {
            id: speakers
            title: qsTr("Speaker")
            devices: root.model ? root.model.outputDevices : null
            onChosen: row => {
                root.model.selectOutputDevice(row)
                root.done()
            }
        }
    }
}
