import QtQuick
import Zelk.Calls

// The sidebar's call banner slot: the current call's banner, chosen by its
// state and replaced at once when it changes; nothing while there is none.
// Its components reach the model by the root's id, as bound components
// cannot be made by a view loaded from C++.
// qmllint disable unqualified
Item {
    id: root
    objectName: "voiceCallOverlay"
    property QtObject appState: null
    readonly property bool hasCall: overlayModel.hasCall
    readonly property alias model: overlayModel

    implicitHeight: hasCall ? banner.implicitHeight : 0
    visible: hasCall

    // The banner went, or changed, with the keys on one of its buttons:
    // its owner puts them somewhere.
    signal keysDropped()
    readonly property bool keysInBanner: banner.item !== null && root.holds(banner.item, root.Window.activeFocusItem)
    function holds(outer: Item, inner: Item): bool {
        for (let at = inner; at; at = at.parent) {
            if (at === outer)
                return true
        }
        return false
    }
    // Checked on the next turn, once the banner's replacement is in.
    onKeysInBannerChanged: if (!keysInBanner) keysCheck.restart()
    Timer {
        id: keysCheck
        interval: 0
        onTriggered: root.checkKeys()
    }
    function checkKeys() {
        const window = root.Window.window
        const at = window ? window.activeFocusItem : null
        // A button that goes leaves the keys with its scope, the loader.
        if (window && (!at || at === window.contentItem || at === banner))
            root.keysDropped()
    }

    VoiceCallOverlayModel { id: overlayModel }
    Component.onCompleted: overlayModel.appState = root.appState

    Loader {
        id: banner
        anchors.fill: parent
        sourceComponent: {
            switch (overlayModel.bannerName) {
            case "incoming": return incoming
            case "outgoing": return outgoing
            case "connecting": return connecting
            case "connected": return connected
            case "failed": return failed
            default: return null
            }
        }
    }
    Component {
        id: incoming
        IncomingCallBanner {
            model: root.model
            peerName: root.model.peerName
            peerImage: root.model.peerImage
            peerGradient: root.model.peerGradient
        }
    }
    Component {
        id: outgoing
        OutgoingCallBanner {
            model: root.model
            peerName: root.model.peerName
            peerImage: root.model.peerImage
            peerGradient: root.model.peerGradient
        }
    }
    Component {
        id: connecting
        ConnectingCallBanner {
            model: root.model
            peerName: root.model.peerName
            peerImage: root.model.peerImage
            peerGradient: root.model.peerGradient
        }
    }
    Component {
        id: connected
        ConnectedCallBanner {
            model: root.model
            peerName: root.model.peerName
            peerImage: root.model.peerImage
            peerGradient: root.model.peerGradient
        }
    }
    Component {
        id: failed
        FailedCallBanner {
            model: root.model
            peerName: root.model.peerName
        }
    }
}
