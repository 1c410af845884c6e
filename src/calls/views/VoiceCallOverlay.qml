import QtQuick
import Zelk.Ui
import Zelk.Calls

// The sidebar's call banner slot: the current call's banner, nothing while
// there is none. The banner itself comes with the call views.
Item {
    id: root
    objectName: "voiceCallOverlay"
    property QtObject appState: null
    readonly property bool hasCall: model.hasCall

    implicitHeight: hasCall ? banner.implicitHeight : 0
    visible: hasCall

    VoiceCallOverlayModel { id: model }
    Component.onCompleted: model.appState = root.appState

    Item {
        id: banner
        anchors.fill: parent
        implicitHeight: 0
    }
}
