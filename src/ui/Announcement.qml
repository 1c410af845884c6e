import QtQuick
import Zelk.Ui

// Something that happened, told to a screen reader without moving the keys.
// Qt gives readers no way to announce, but Orca speaks a notification that
// comes into view, once: so the item shows for each notice and hides a
// little later. A newer notice replaces the one being shown. It draws
// nothing and takes no keys. Out of its window it hides (see NoticeItem).
NoticeItem {
    id: root
    // What is being told, cut to a sentence a reader says in a breath.
    readonly property alias text: shown.text
    // How long a notice stays in the reader's tree.
    property int holdMs: 5000

    function say(what: string) {
        const line = what.replace(/\s+/g, " ").trim()
        if (line.length === 0)
            return
        // Hidden first and shown on the next turn: readers hear a show, not
        // a change of name on something already shown.
        root.visible = false
        shown.text = line.length > 160 ? line.slice(0, 159) + "…" : line
        reveal.restart()
    }

    width: 1
    height: 1
    visible: false
    Accessible.role: Accessible.Notification
    Accessible.name: shown.text

    QtObject {
        id: shown
        property string text
    }
    Timer {
        id: reveal
        interval: 30
        onTriggered: {
            root.visible = true
            settle.restart()
        }
    }
    Timer {
        id: settle
        interval: root.holdMs
        onTriggered: root.visible = false
    }
}
