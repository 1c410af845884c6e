/*
 * Holds conversations, messages, pins, uploads and emoji in memory, in hashes joined by string
 * ids, and enforces the rules for changing them. channel() treats an archived conversation as
 * absent; message() builds on it and finds a message through an index of list positions. Those
 * positions stay valid because append() adds at the end and a deletion blanks a message in place.
 * An upload waits under its owner until post() moves it into a message. Returned pointers and
 * references lead into these containers, so don't keep them across calls that add or remove
 * entries. Nothing here locks, so threads must take turns.
 */
#include "ConversationStore.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace devserver {

QString ConversationStore::newId(QLatin1StringView prefix)
{
    // Without braces and dashes a UUID is 32 hex digits, of which the first 16 are kept. left()
    // applies to the digits alone, so "msg_" gives an id of 20 characters.
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).left(16);
}

// ---- Conversations ----

void ConversationStore::add(DevChannel channel)
{
    // Copied first, because the key must not be read from a channel that is being moved from. A
    // conversation already stored under this id is replaced.
    const QString id = channel.id;
    m_channels.insert(id, std::move(channel));
}

DevChannel* ConversationStore::channel(const QString& id)
{
    const auto it = m_channels.find(id);
    return it == m_channels.end() || it->archived ? nullptr : &*it;
}

const DevChannel* ConversationStore::channel(const QString& id) const
{
    const auto it = m_channels.constFind(id);
    return it == m_channels.constEnd() || it->archived ? nullptr : &*it;
}

bool ConversationStore::isMember(const QString& channelId, const QString& userId) const
{
    const DevChannel* c = channel(channelId);
    return c && c->memberIds.contains(userId);
}

// The result follows the hash's iteration order, which is arbitrary, so a caller that needs a
// stable order must sort it.
QList<const DevChannel*> ConversationStore::channelsOf(const QString& userId, const QString& organizationId) const
{
    QList<const DevChannel*> out;
    for (const DevChannel& c : m_channels) {
        if (!c.archived && c.organizationId == organizationId && c.memberIds.contains(userId))
            out.append(&c);
    }
    return out;
}

const DevChannel* ConversationStore::directChannel(const QString& organizationId, const QString& userId,
                                                   const QString& otherUserId) const
{
    const bool self = userId == otherUserId;
    // For a self chat the two equal ids collapse into a set of one, which matches a "SELF" channel
    // with that single member. Comparing whole sets also means that a "DM" one person was removed
    // from no longer matches.
    const QSet<QString> wanted { userId, otherUserId };
    for (const DevChannel& c : m_channels) {
        if (c.archived || c.organizationId != organizationId)
            continue;
        if (c.type == QLatin1StringView(self ? "SELF" : "DM") && c.memberIds == wanted)
            return &c;
    }
    return nullptr;
}

void ConversationStore::removeMember(const QString& channelId, const QString& userId)
{
    DevChannel* c = channel(channelId);
    if (!c)
        return;
    c->memberIds.remove(userId);
    c->roles.remove(userId);
    c->closedBy.remove(userId);
    unpin(userId, channelId);
}

void ConversationStore::archive(const QString& channelId)
{
    DevChannel* c = channel(channelId);
    if (!c)
        return;
    // unpin() changes only m_pins, so the member set can be iterated meanwhile. Members stay
    // listed in the archived conversation.
    for (const QString& member : std::as_const(c->memberIds))
        unpin(member, channelId);
    c->archived = true;
}

void ConversationStore::destroy(const QString& channelId)
{
    // Archiving first drops the members' pins. If the conversation is already archived this does
    // nothing, and the removal below still runs.
    archive(channelId);
    // The index entries must go with the list: were a conversation added again under this id,
    // message() would follow them to positions that no longer exist.
    for (const DevMessage& m : m_messages.take(channelId))
        m_messageIndex.remove(m.id);
    m_channels.remove(channelId);
}

// ---- Messages ----

const QList<DevMessage>& ConversationStore::messages(const QString& channelId) const
{
    // Gives the returned reference something lasting to point to when no message was stored.
    // Archived conversations still answer with their messages here, unlike in message().
    static const QList<DevMessage> none;
    const auto it = m_messages.constFind(channelId);
    return it == m_messages.constEnd() ? none : *it;
}

const DevMessage* ConversationStore::message(const QString& id) const
{
    const auto at = m_messageIndex.constFind(id);
    if (at == m_messageIndex.constEnd() || !channel(at->channelId))
        return nullptr;
    return &m_messages.constFind(at->channelId)->at(at->index);
}

DevMessage* ConversationStore::message(const QString& id)
{
    const auto at = m_messageIndex.constFind(id);
    if (at == m_messageIndex.constEnd() || !channel(at->channelId))
        return nullptr;
    // operator[] would create a missing list, but an index entry exists only while its list does.
    return &m_messages[at->channelId][at->index];
}

qsizetype ConversationStore::indexOf(const QString& messageId) const
{
    // Going through message() makes a message of an archived conversation answer -1, though its
    // index entry is still there.
    return message(messageId) ? m_messageIndex.value(messageId).index : -1;
}

const DevMessage* ConversationStore::lastMessage(const QString& channelId) const
{
    const QList<DevMessage>& list = messages(channelId);
    // Walks back from the newest past deleted messages, which still hold their places. An empty or
    // wholly deleted list gives null.
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        if (!it->deletedAt)
            return &*it;
    }
    return nullptr;
}

DevMessage& ConversationStore::append(DevMessage message)
{
    QList<DevMessage>& list = m_messages[message.channelId];
    // The size before appending is the new message's position: 0 for the first. This has to come
    // before the move below, which may empty the message's id and channelId.
    m_messageIndex.insert(message.id, { message.channelId, list.size() });
    list.append(std::move(message));
    return list.last();
}

// Checks run in a fixed order and the first failure is the answer, so an outsider's overlong text
// gives notAMember. Nothing is changed until all of them have passed.
std::variant<const DevMessage*, PostRefusal> ConversationStore::post(Post post)
{
    DevChannel* c = channel(post.channelId);
    if (!c || !c->memberIds.contains(post.authorId))
        return PostRefusal::notAMember;
    if (c->postingMode == QLatin1StringView("ADMIN_ONLY") && !c->canManage(post.authorId))
        return PostRefusal::adminsOnly;
    // Counts UTF-16 units before trimming: 8000 pass, 8001 don't, and a character outside the
    // basic plane counts as two.
    if (post.content.size() > kMaxContentLength)
        return PostRefusal::tooLong;
    if (post.content.trimmed().isEmpty() && post.attachmentIds.isEmpty())
        return PostRefusal::emptyMessage;
    if (post.replyToId) {
        // A deleted parent is still found, since it keeps its place, so replying to it is
        // accepted.
        const DevMessage* parent = message(*post.replyToId);
        if (!parent || parent->channelId != post.channelId)
            return PostRefusal::unknownReply;
    }
    // Only the uploader's own files, each once.
    if (post.attachmentIds.size() > kMaxAttachments
        || QSet<QString>(post.attachmentIds.cbegin(), post.attachmentIds.cend()).size() != post.attachmentIds.size())
        return PostRefusal::badAttachment;
    // A pass of its own, before any upload is taken, so that a refused post leaves them all
    // pending for another try.
    for (const QString& id : std::as_const(post.attachmentIds)) {
        const auto upload = m_uploads.constFind(id);
        if (upload == m_uploads.constEnd() || upload->ownerId != post.authorId)
            return PostRefusal::badAttachment;
    }

    DevMessage m;
    m.id = newId(QLatin1StringView("msg_"));
    m.channelId = post.channelId;
    m.authorId = post.authorId;
    m.content = post.content;
    m.createdAt = post.createdAt;
    m.parentId = post.replyToId;
    // take() removes the upload from the pending ones, so a later post naming the same id is
    // refused with badAttachment.
    for (const QString& id : std::as_const(post.attachmentIds))
        m.attachments.append(m_uploads.take(id).attachment);
    // A preview of the first link, with no fetch: the server never goes out.
    static const QRegularExpression link(QStringLiteral(R"(https?://\S+)"));
    // The match runs to the next whitespace, so punctuation right behind the link is part of it.
    // Only the address is filled in.
    if (const QRegularExpressionMatch found = link.match(post.content); found.hasMatch())
        m.linkPreview = LinkPreview { found.captured(), {}, {}, {}, {}, {} };
    c->closedBy.clear();
    return &append(std::move(m));
}

namespace {

QString senderKey(const QString& authorId, const QString& channelId)
{
    // The separator keeps pairs apart that would otherwise join to the same text: "a" with "bc"
    // and "ab" with "c".
    return authorId + QLatin1Char('\n') + channelId;
}

} // namespace

const DevMessage* ConversationStore::resent(const QString& authorId, const QString& channelId, const QString& tempId)
{
    const auto it = m_sentTempIds.find(senderKey(authorId, channelId));
    if (it == m_sentTempIds.end())
        return nullptr;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Expired entries are cleared on lookup, and just for this sender and conversation. One of 599
    // seconds still counts, one of 600 is dropped.
    it->removeIf([&now](const SentTempId& t) { return t.at.secsTo(now) >= kTempIdSeconds; });
    for (const SentTempId& t : std::as_const(*it)) {
        // Null if the conversation has since been archived or destroyed, which the caller can't
        // tell from a tempId never seen.
        if (t.tempId == tempId)
            return message(t.messageId);
    }
    return nullptr;
}

void ConversationStore::rememberTempId(const QString& authorId, const QString& channelId, const QString& tempId,
                                       const QString& messageId)
{
    QList<SentTempId>& sent = m_sentTempIds[senderKey(authorId, channelId)];
    sent.append({ tempId, messageId, QDateTime::currentDateTimeUtc() });
    // Each call adds one entry, so dropping one is enough to return from 201 to 200. Appending
    // keeps the oldest in front.
    if (sent.size() > kTempIdsKept)
        sent.removeFirst();
}

bool ConversationStore::edit(const QString& messageId, const QString& userId, const QString& content,
                             const QDateTime& at)
{
    DevMessage* m = message(messageId);
    if (!m || m->authorId != userId || m->deletedAt || content.size() > kMaxContentLength)
        return false;
    if (content.trimmed().isEmpty() && m->attachments.isEmpty())
        return false;
    m->content = content;
    m->editedAt = at;
    return true;
}

bool ConversationStore::remove(const QString& messageId, const QString& userId, const QDateTime& at)
{
    DevMessage* m = message(messageId);
    if (!m || m->authorId != userId || m->deletedAt)
        return false;
    // The emptied message stays in the list so that later positions in m_messageIndex hold and
    // replies still find their parent. deletedAt then bars edits, new reactions and a second
    // removal.
    m->content.clear();
    m->attachments.clear();
    m->reactions.clear();
    m->linkPreview.reset();
    m->deletedAt = at;
    return true;
}

// ---- Reactions ----

ConversationStore::ReactionResult ConversationStore::addReaction(const QString& messageId, DevReaction reaction)
{
    DevMessage* m = message(messageId);
    if (!m || m->deletedAt || (!reaction.emoji && !reaction.customEmojiId))
        return ReactionResult::unchanged;
    if (reaction.customEmojiId && !customEmoji(*reaction.customEmojiId))
        return ReactionResult::unchanged;
    const QString key = reaction.key();
    // One scan both looks for the user's own duplicate and collects the distinct keys for the
    // limit below.
    QSet<QString> keys;
    for (const DevReaction& r : std::as_const(m->reactions)) {
        if (r.userId == reaction.userId && r.key() == key)
            return ReactionResult::unchanged;
        keys.insert(r.key());
    }
    // The limit is on kinds, not on reactions: with 50 kinds present a 51st is refused, but
    // another user may still join one of the 50.
    if (!keys.contains(key) && keys.size() >= kMaxDistinctReactions)
        return ReactionResult::tooMany;
    m->reactions.append(std::move(reaction));
    return ReactionResult::added;
}

bool ConversationStore::removeReaction(const QString& messageId, const DevReaction& reaction)
{
    DevMessage* m = message(messageId);
    if (!m)
        return false;
    const QString key = reaction.key();
    return m->reactions.removeIf([&](const DevReaction& r) { return r.userId == reaction.userId && r.key() == key; })
        > 0;
}

// ---- Read marks ----

bool ConversationStore::isReadBy(const DevMessage& message, const QString& userId)
{
    return message.authorId == userId || message.readBy.contains(userId);
}

int ConversationStore::markReadThrough(const QString& messageId, const QString& userId, const QDateTime& at,
                                       QList<QString>* newlyRead)
{
    const DevMessage* target = message(messageId);
    if (!target || !isMember(target->channelId, userId))
        return 0;
    QList<DevMessage>& list = m_messages[target->channelId];
    const qsizetype last = m_messageIndex.value(messageId).index;
    int marked = 0;
    // Goes on to the start instead of stopping at the first read message, since the user's own
    // messages count as read and may have unread ones before them. With messages 0 and 2 from
    // others and 1 by the user, it marks 2, skips 1, marks 0 and returns 2.
    for (qsizetype i = last; i >= 0; --i) {
        DevMessage& m = list[i];
        if (isReadBy(m, userId))
            continue;
        m.readBy.insert(userId, at);
        ++marked;
        // Prepending undoes the backward walk, so the ids come out oldest first, ahead of anything
        // the list already held.
        if (newlyRead)
            newlyRead->prepend(m.id);
    }
    return marked;
}

bool ConversationStore::isBefore(const DevMessage& a, const DevMessage& b) const
{
    // Positions compare meaningfully only within one conversation. An id missing from the index
    // counts as -1, before all stored messages.
    return m_messageIndex.value(a.id).index < m_messageIndex.value(b.id).index;
}

int ConversationStore::markAllRead(const QString& channelId, const QString& userId, const QDateTime& at,
                                   QList<QString>* newlyRead)
{
    // Takes the final entry even if it is deleted, so the walk covers the whole list. Non-members
    // and empty conversations give 0.
    const DevMessage* last
        = isMember(channelId, userId) && !messages(channelId).isEmpty() ? &messages(channelId).last() : nullptr;
    return last ? markReadThrough(last->id, userId, at, newlyRead) : 0;
}

qint64 ConversationStore::unreadCount(const QString& channelId, const QString& userId) const
{
    qint64 count = 0;
    for (const DevMessage& m : messages(channelId)) {
        if (!m.deletedAt && !isReadBy(m, userId))
            ++count;
    }
    return count;
}

// ---- Pins ----

void ConversationStore::pin(const QString& userId, const QString& channelId, const QDateTime& at)
{
    // Pinning again keeps the first time and place; a new pin goes last.
    if (!pinnedAt(userId, channelId))
        m_pins[userId].append({ channelId, at });
}

void ConversationStore::unpin(const QString& userId, const QString& channelId)
{
    const auto it = m_pins.find(userId);
    if (it != m_pins.end())
        it->removeIf([&](const Pin& p) { return p.channelId == channelId; });
}

std::optional<QDateTime> ConversationStore::pinnedAt(const QString& userId, const QString& channelId) const
{
    for (const Pin& p : m_pins.value(userId)) {
        if (p.channelId == channelId)
            return p.at;
    }
    return std::nullopt;
}

std::optional<qint64> ConversationStore::pinPosition(const QString& userId, const QString& channelId) const
{
    const DevChannel* c = channel(channelId);
    if (!c)
        return std::nullopt;
    qint64 position = 0;
    // One list holds the user's pins of all workspaces, so those of others are passed over, as are
    // archived ones. With pins A, B, C where only B is of another workspace, C is at 1.
    for (const Pin& p : m_pins.value(userId)) {
        if (p.channelId == channelId)
            return position;
        const DevChannel* other = channel(p.channelId);
        if (other && other->organizationId == c->organizationId)
            ++position;
    }
    return std::nullopt;
}

// Pins not listed stay where they are. With pins A, B, C, D and the request D, B, the places 3 and
// 1 sort to 1 and 3, which gives A, D, C, B. An unknown or repeated id returns false before any
// pin has moved.
bool ConversationStore::reorderPins(const QString& userId, const QList<QString>& channelIds)
{
    QList<Pin>& pins = m_pins[userId];
    QList<qsizetype> slots;
    QSet<QString> seen;
    for (const QString& id : channelIds) {
        const auto it = std::find_if(pins.cbegin(), pins.cend(), [&](const Pin& p) { return p.channelId == id; });
        if (it == pins.cend() || seen.contains(id))
            return false;
        seen.insert(id);
        slots.append(it - pins.cbegin());
    }
    // Copied out first, because writing straight into pins would overwrite entries still to be
    // read.
    QList<Pin> reordered;
    for (const QString& id : channelIds)
        reordered.append(*std::find_if(pins.cbegin(), pins.cend(), [&](const Pin& p) { return p.channelId == id; }));
    std::sort(slots.begin(), slots.end());
    for (qsizetype i = 0; i < slots.size(); ++i)
        pins[slots.at(i)] = reordered.at(i);
    return true;
}

// ---- Uploads and emoji ----

QList<Attachment> ConversationStore::addUpload(const QString& ownerId, Attachment attachment, const QDateTime& at)
{
    QList<Attachment> dropped;
    // Sweeps the expired uploads of all owners, not just this one. An upload is dropped once
    // exactly 3600 seconds old.
    m_uploads.removeIf([&](const auto& it) {
        if (it.value().at.addSecs(kUploadLifetimeSeconds) > at)
            return false;
        dropped.append(it.value().attachment);
        return true;
    });
    const QString id = attachment.id;
    m_uploads.insert(id, { ownerId, std::move(attachment), at });
    // Each round recounts this owner's uploads and lets the oldest go, until both limits hold: a
    // 21st small upload pushes out one and leaves 20.
    while (true) {
        qsizetype count = 0;
        qint64 bytes = 0;
        const Upload* oldest = nullptr;
        for (const Upload& u : std::as_const(m_uploads)) {
            if (u.ownerId != ownerId)
                continue;
            ++count;
            bytes += u.attachment.size;
            if (!oldest || u.at < oldest->at)
                oldest = &u;
        }
        // A single upload is kept whatever its size; otherwise one above the byte limit would be
        // dropped as soon as it was added.
        if (count <= 1 || (count <= kMaxPendingUploads && bytes <= kMaxPendingUploadBytes))
            return dropped;
        // Must precede the removal, as oldest points into the hash.
        dropped.append(oldest->attachment);
        m_uploads.remove(oldest->attachment.id);
    }
}

qsizetype ConversationStore::pendingUploads(const QString& ownerId) const
{
    // Expired uploads are counted until the next addUpload() sweeps them.
    return std::count_if(m_uploads.cbegin(), m_uploads.cend(),
                         [&ownerId](const Upload& u) { return u.ownerId == ownerId; });
}

void ConversationStore::addCustomEmoji(CustomEmoji emoji)
{
    const QString id = emoji.id;
    m_emoji.insert(id, std::move(emoji));
}

const CustomEmoji* ConversationStore::customEmoji(const QString& id) const
{
    const auto it = m_emoji.constFind(id);
    return it == m_emoji.constEnd() ? nullptr : &*it;
}

} // namespace devserver
