import QtQuick
import Zelk.Ui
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
    // The last banner is going with the keys: its owner puts them on a
    // control of the window before the button is gone, `cameFrom` (the stop
    // that had them before the banner) when it still shows.
    signal keysLeaving(Item cameFrom)
    // How the window's keys reach a ringing call, told with the ring.
    property string answerHint
    readonly property bool rings: overlayModel.bannerName === "incoming"

    // Where a key that leads to the call lands: Accept while it rings, the
    // banner's first stop otherwise; null without a call.
    function landing(): Item {
        const shown = banner.item as Item
        if (!shown)
            return null
        const ringing = shown as IncomingCallBanner
        if (ringing)
            return ringing.acceptButton
        const first = shown.nextItemInFocusChain(true)
        return first && root.holds(shown, first) ? first : null
    }

    // The last stop outside the banners (a list for its row), so that keys
    // that came in go back there when the call ends.
    property Item keysCameFrom: null
    function noteKeys() {
        let stop = root.Window.activeFocusItem
        while (stop !== null && !stop.activeFocusOnTab)
            stop = stop.parent
        for (let up = stop; up; up = up.parent) {
            if (up === root)
                return
        }
        if (stop !== null)
            root.keysCameFrom = stop
    }
    onHasCallChanged: {
        root.keysCameFrom = null
        if (hasCall)
            root.noteKeys()
    }
    Connections {
        target: root.Window.window
        enabled: root.hasCall
        function onActiveFocusItemChanged() { root.noteKeys() }
    }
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
        if (window && (!at || at === window.contentItem || at === slotA || at === slotB))
            root.keysDropped()
    }

    VoiceCallOverlayModel {
        id: overlayModel
        onBannerLeaving: toNone => {
            if (toNone && root.keysInBanner) {
                const back = root.keysCameFrom
                root.keysLeaving(back && back.visible && back.enabled ? back : null)
            }
        }
    }

    // Each change of the call told once, in the banner's words, wherever
    // the keys are; outside the window's content, which a sheet hides.
    readonly property string stateWords: overlayModel.spokenState
    property bool inCall: false
    property string wordsToTell
    property string hintToTell
    onStateWordsChanged: {
        root.hintToTell = root.rings ? root.answerHint : ""
        if (stateWords.length > 0) {
            root.wordsToTell = stateWords
            root.inCall = overlayModel.bannerName !== "failed"
        } else if (root.inCall) {
            root.wordsToTell = overlayModel.callEndedWords()
            root.inCall = false
        } else {
            return
        }
        tellLater.restart()
    }
    // Told once the state has held a moment: a join that passes through
    // its steps at once is heard as where it arrived, not as each step.
    // A call that has no microphone or speaker says so with its state, as
    // the banner's line does.
    Timer {
        id: tellLater
        interval: 250
        onTriggered: {
            const line = overlayModel.spokenLine(root.wordsToTell, root.inCall ? overlayModel.soundNotice : "")
            told.say(root.hintToTell.length > 0 ? overlayModel.spokenLine(line, root.hintToTell) : line)
        }
    }
    Announcement {
        id: told
        objectName: "callAnnouncement"
        parent: root.Window.window ? root.Window.window.contentItem : root
    }
    Component.onCompleted: {
        overlayModel.appState = root.appState
        root.showBanner()
    }

    // Two slots: the next banner is made in the other one before the last
    // goes, so keys on the last one's button go straight to the next one's
    // first stop instead of falling for a moment to the slot between, which
    // readers hear as a nameless panel. A banner of the same state stays,
    // redrawn in place.
    property bool secondInFront: false
    readonly property Loader banner: secondInFront ? slotB : slotA
    function componentFor(name: string): Component {
        switch (name) {
        case "incoming": return incoming
        case "outgoing": return outgoing
        case "connecting": return connecting
        case "connected": return connected
        case "failed": return failed
        default: return null
        }
    }
    function showBanner() {
        const wanted = root.componentFor(overlayModel.bannerName)
        const last = root.banner
        if (last.sourceComponent === wanted)
            return
        const hadKeys = root.keysInBanner
        const next = root.secondInFront ? slotA : slotB
        next.sourceComponent = wanted
        root.secondInFront = !root.secondInFront
        if (hadKeys && next.item) {
            const first = next.item.nextItemInFocusChain(true)
            if (first && root.holds(next.item, first))
                WindowKeys.handTo(first)
        }
        last.sourceComponent = null
    }
    Connections {
        target: overlayModel
        function onBannerChanged() { root.showBanner() }
    }
    Loader {
        id: slotA
        anchors.fill: parent
    }
    Loader {
        id: slotB
        anchors.fill: parent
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
