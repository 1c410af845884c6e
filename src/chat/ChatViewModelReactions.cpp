// Reactions: the user's toggles and the events of everyone's.
#include "ChatViewModel.h"

#include "realtime/WebSocketService.h"
#include "session/AppState.h"
#include "session/EmojiRegistryStore.h"

namespace {

// The custom emoji's id wins when both are given. With neither there is no key, and callers take
// that as nothing to do. Toggles and received events both build their key here, so they meet on
// the same summary.
std::optional<QString> reactionKey(const std::optional<QString>& customEmojiId, const std::optional<QString>& emoji)
{
    if (customEmojiId)
        return ReactionSummary::customKey(*customEmojiId);
    if (emoji)
        return ReactionSummary::unicodeKey(*emoji);
    return std::nullopt;
}

// Null means either no reactions at all or none under this key. The pointer reaches into the
// message's own list, so it must be read before that message is replaced.
const ReactionSummary* summaryWithKey(const Message& m, const QString& key)
{
    if (!m.reactions)
        return nullptr;
    for (const ReactionSummary& r : *m.reactions) {
        if (r.reactionKey == key)
            return &r;
    }
    return nullptr;
}

} // namespace

void ChatViewModel::toggleReaction(const QString& messageId, const std::optional<QString>& emoji,
                                   const std::optional<CustomEmoji>& customEmoji)
{
    if (!m_appState || !m_appState->currentUser())
        return;
    const User user = *m_appState->currentUser();
    // A row confirmed since the user picked it is found by its display id.
    const QString id = currentIdOf(messageId);
    // A message no longer in the list ends the toggle before anything is shown or sent.
    const qsizetype index = indexOfId(id);
    if (index < 0)
        return;
    const std::optional<QString> customId = customEmoji ? std::optional<QString>(customEmoji->id) : std::nullopt;
    const std::optional<QString> key = reactionKey(customId, emoji);
    if (!key)
        return;
    const ReactionSummary* existing = summaryWithKey(m_messages.at(index), *key);
    // The direction comes from what the summary says now: a reaction the user already has is taken
    // back, and one that only others have is joined. It is settled before the change below, which
    // replaces the message that existing points into.
    const bool remove = existing && existing->hasReacted;
    const bool pending = m_messages.at(index).isOptimistic;
    // The change shows at once, without waiting for the server. The echo then finds the summary
    // already agreeing and is dropped in handleReactionEvent.
    applyReactionChange(index, emoji, customId, customEmoji, user.id, user.name.value_or(user.email), remove);
    // The server does not know a pending message yet: it goes once confirmed.
    if (pending)
        holdChange(
            id, { .kind = HeldAction::Kind::reaction, .emoji = emoji, .customEmoji = customEmoji, .remove = remove });
    else
        m_appState->webSocketService().sendReaction(m_conversation->id(), id, emoji, customId, remove);
    // Only an added reaction counts as a recent use; taking one back leaves the recents alone.
    if (remove)
        return;
    // The same precedence as in reactionKey. In the else branch emoji has a value, because a
    // missing key returned earlier.
    if (customEmoji)
        EmojiRegistryStore::shared().recordRecentCustom(*customEmoji);
    else
        EmojiRegistryStore::shared().recordRecentUnicode(*emoji);
}

void ChatViewModel::toggleUnicodeReaction(const QString& messageId, const QString& emoji)
{
    // An empty string would still make a key and so a blank reaction, so it stops here.
    if (!emoji.isEmpty())
        toggleReaction(messageId, emoji, std::nullopt);
}

void ChatViewModel::toggleCustomReaction(const QString& messageId, const QString& customEmojiId)
{
    // The full record is needed for the summary and for the recents, so an id the registry does
    // not hold does nothing.
    for (const CustomEmoji& e : EmojiRegistryStore::shared().emojis()) {
        if (e.id == customEmojiId)
            return toggleReaction(messageId, std::nullopt, e);
    }
}

// Works on a copy of the message and puts it back whole through replaceMessage. Local toggles,
// received events and the reactions reapplied by confirmPending all come through here, so the
// counting rules live in one place.
void ChatViewModel::applyReactionChange(qsizetype index, const std::optional<QString>& emoji,
                                        const std::optional<QString>& customEmojiId,
                                        std::optional<CustomEmoji> customEmoji, const QString& userId,
                                        const QString& userName, bool remove)
{
    const std::optional<QString> key = reactionKey(customEmojiId, emoji);
    if (!key)
        return;
    // Received events carry only the id, so the record is looked up. If the registry lacks it, the
    // reaction is still counted under its key, just without a record.
    if (!customEmoji && customEmojiId) {
        for (const CustomEmoji& e : EmojiRegistryStore::shared().emojis()) {
            if (e.id == *customEmojiId) {
                customEmoji = e;
                break;
            }
        }
    }
    if (index < 0 || index >= m_messages.size())
        return;
    Message entry = m_messages.at(index);
    QList<ReactionSummary> list = entry.reactions.value_or(QList<ReactionSummary>());
    const std::optional<QString> me = currentUserId();
    // With nobody signed in this is false, and hasReacted is never set for the change.
    const bool isMe = me && *me == userId;
    const auto it
        = std::find_if(list.begin(), list.end(), [&](const ReactionSummary& r) { return r.reactionKey == *key; });

    if (remove) {
        if (it == list.end())
            return;
        it->users.removeIf([&](const ReactionUser& u) { return u.id == userId; });
        // The count goes down by one even when the user was not among those listed, and stops at
        // zero.
        it->count = std::max<qint64>(0, it->count - 1);
        // A summary nobody is left in disappears: a count of 1 falls to 0 and the entry is erased,
        // so there is no hasReacted left to clear.
        if (it->count == 0) {
            list.erase(it);
        } else if (isMe) {
            it->hasReacted = false;
        }
    } else if (it != list.end()) {
        // The same addition arriving twice counts once: with a count of 2 and the user already
        // listed, it stays 2.
        const bool listed
            = std::any_of(it->users.cbegin(), it->users.cend(), [&](const ReactionUser& u) { return u.id == userId; });
        if (!listed) {
            it->users.append({ userId, userName });
            ++it->count;
        }
        if (isMe)
            it->hasReacted = true;
    } else {
        ReactionSummary added;
        added.reactionKey = *key;
        added.emoji = emoji;
        added.customEmoji = std::move(customEmoji);
        added.count = 1;
        added.users = { { userId, userName } };
        added.hasReacted = isMe;
        list.append(std::move(added));
    }
    // An emptied list is stored as no list, the same form as a message nobody has reacted to.
    entry.reactions = list.isEmpty() ? std::nullopt : std::optional<QList<ReactionSummary>>(std::move(list));
    replaceMessage(index, std::move(entry));
}

void ChatViewModel::handleReactionEvent(const QString& conversationId, const QString& messageId,
                                        const ReactionEvent& event, bool remove, const QString& installedUserId)
{
    if (!isMine(conversationId))
        return;
    const qsizetype index = indexOfId(messageId);
    if (index < 0)
        return;
    // The user's own reaction, from this device or another one: applied only
    // where it changes what the summary says, so a local toggle's echo is
    // harmless and another device's reaction counts once.
    if (event.userId == installedUserId) {
        const std::optional<QString> key = reactionKey(event.customEmojiId, event.emoji);
        const ReactionSummary* existing = key ? summaryWithKey(m_messages.at(index), *key) : nullptr;
        // Adding where the user has reacted, or removing where they have not, changes nothing and
        // stops below. Adding with reacted false, or removing with it true, goes on.
        const bool reacted = existing && existing->hasReacted;
        if (remove != reacted)
            return;
    }
    applyReactionEvent(index, event, remove);
}

void ChatViewModel::applyReactionEvent(qsizetype index, const ReactionEvent& event, bool remove)
{
    // An event brings no emoji record, so none is passed and the registry is asked instead.
    applyReactionChange(index, event.emoji, event.customEmojiId, std::nullopt, event.userId,
                        event.userName.value_or(QStringLiteral("Unknown")), remove);
}

// Hands the connections back to the caller, or an empty list when there is no state or no
// signed-in user. With this as their context they also end with the view model.
QList<QMetaObject::Connection> ChatViewModel::installReactionHandlers()
{
    if (!m_appState || !m_appState->currentUser())
        return {};
    WebSocketService& s = m_appState->webSocketService();
    // The user signed in now, whoever signs in later.
    const QString installedUserId = m_appState->currentUser()->id;
    return {
        connect(&s, &WebSocketService::reactionAdded, this,
                [this, installedUserId](const QString& c, const QString& id, const ReactionEvent& e) {
                    handleReactionEvent(c, id, e, false, installedUserId);
                }),
        connect(&s, &WebSocketService::reactionRemoved, this,
                [this, installedUserId](const QString& c, const QString& id, const ReactionEvent& e) {
                    handleReactionEvent(c, id, e, true, installedUserId);
                }),
    };
}
