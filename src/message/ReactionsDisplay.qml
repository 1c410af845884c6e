pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Message

// The reactions under a message, one badge each in the message's order. A
// badge keeps its identity (and its pop) while its reaction keeps its key.
Row {
    id: root
    required property var reactions
    required property bool isFromCurrentUser
    signal toggle(string emoji)
    signal toggleCustom(string customEmojiId)

    spacing: 4

    readonly property var byKey: {
        const out = {}
        for (const r of (root.reactions || []))
            out[r.reactionKey] = r
        return out
    }

    function dispatch(reaction) {
        const action = BubblePresenter.reactionToggle(reaction)
        if (action.kind === "custom")
            root.toggleCustom(action.value)
        else if (action.kind === "emoji")
            root.toggle(action.value)
    }

    // Keyed edits of the list model, so badges live on across changes.
    function sync() {
        const keys = (root.reactions || []).map(r => r.reactionKey)
        for (let i = badges.count - 1; i >= 0; --i) {
            if (keys.indexOf(badges.get(i).reactionKey) < 0)
                badges.remove(i)
        }
        for (let i = 0; i < keys.length; ++i) {
            let at = -1
            for (let j = i; j < badges.count; ++j) {
                if (badges.get(j).reactionKey === keys[i]) {
                    at = j
                    break
                }
            }
            if (at < 0)
                badges.insert(i, { reactionKey: keys[i] })
            else if (at !== i)
                badges.move(at, i, 1)
        }
    }
    function settle() {
        for (let i = 0; i < badgeViews.count; ++i)
            badgeViews.itemAt(i).settle()
        root.forceLayout()
    }
    onReactionsChanged: sync()
    Component.onCompleted: sync()

    ListModel { id: badges }

    Repeater {
        id: badgeViews
        model: badges
        ReactionBadge {
            required property string reactionKey
            reaction: root.byKey[reactionKey] || ({})
            isFromCurrentUser: root.isFromCurrentUser
            onTap: root.dispatch(reaction)
        }
    }
}
