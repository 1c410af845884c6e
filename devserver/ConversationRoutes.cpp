/*
 * Serves the JSON procedures under /api/rpc/ for the conversations of a workspace, and the
 * pictures under /seed-media/. addConversationRoutes, at the end, ties each procedure name to a
 * handler: `on` wraps it in authentication and body parsing, and `onChannel` also turns the body's
 * "channelId" into a conversation the caller belongs to. A handler reads its arguments through
 * Input, which notes the first breach and carries on, so refusal() has to be asked before the
 * values are acted on. The handler then reads or changes the store inside the shared
 * DevServerState. Replies with conversation data are built by a Writer made for the caller, since
 * unread counts, pins and reactions depend on who asks.
 */
#include "Conversations.h"
#include "SeedPictures.h"

#include "JsonInput.h"
#include "Routes.h"

#include "model/Record.h"

#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace devserver {

namespace {

// The highest "limit" that messages and media accept; a larger one is answered with a 400, not cut
// down to this.
constexpr qint64 kMaxPage = 100;
// Bounds the id arrays of sidebarSnapshots, reorderPins and createChannel. Duplicates count, and
// an array of 1001 ids is refused whole.
constexpr qsizetype kMaxIds = 1000;
// Compared with QString::size(), which counts UTF-16 units: an emoji outside the basic plane takes
// two of the 500.
constexpr qsizetype kMaxDescriptionLength = 500;

// The conversion to UTC comes first, so that times stored in different zones read alike and
// compare as text.
QString timeText(const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); }

// ---- Reading a body: every key is checked; the first breach is the 400 ----

class Input {
public:
    // Takes the parsed body over. A key that no handler asks for goes unnoticed.
    explicit Input(QJsonObject object)
        : m_object(std::move(object))
    {
    }

    // A required, non-empty string.
    QString text(const char* key)
    {
        // A missing key gives an undefined value, which is not a string, so it fails in the same
        // way as a wrong type.
        const QJsonValue v = m_object.value(QLatin1StringView(key));
        if (!v.isString() || v.toString().isEmpty())
            fail(QStringLiteral("\"%1\" must be a non-empty string").arg(QLatin1StringView(key)));
        // Returns even after a breach, with an empty string for a wrong type. The caller must
        // therefore look at refusal() before using the result.
        return v.toString();
    }
    // Absent or null reads as none; any other type is a breach.
    std::optional<QString> optionalText(const char* key)
    {
        const QJsonValue v = m_object.value(QLatin1StringView(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        // The result is the same as for an absent key; only the recorded breach tells the two
        // apart.
        if (!v.isString()) {
            fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1StringView(key)));
            return std::nullopt;
        }
        return v.toString();
    }
    // An array of non-empty strings, at most `max` of them.
    QList<QString> texts(const char* key, qsizetype max, bool required = true)
    {
        // With `required` false, an absent or null key gives an empty list without a breach; an
        // empty array is accepted either way.
        const QJsonValue v = m_object.value(QLatin1StringView(key));
        if (!required && (v.isUndefined() || v.isNull()))
            return {};
        QList<QString> out;
        // toArray() gives an empty array for any other type, so the loop below does nothing then
        // and isArray() alone reports the breach.
        const QJsonArray array = v.toArray();
        bool good = v.isArray() && array.size() <= max;
        for (const QJsonValue& item : array) {
            // Once false, `good` stays false. The remaining items are still appended, wrong types
            // as empty strings, so a list returned after a breach must not be used.
            good = good && item.isString() && !item.toString().isEmpty();
            out.append(item.toString());
        }
        if (!good)
            fail(QStringLiteral("\"%1\" must be an array of at most %2 non-empty strings")
                     .arg(QLatin1StringView(key))
                     .arg(max));
        return out;
    }
    // A whole number from `min` to `max`, both included. 20 and 20.0 pass as 20; 20.5 fails
    // because its floor is 20; "20" in quotes fails because it is not a number.
    qint64 integer(const char* key, qint64 min, qint64 max)
    {
        const QJsonValue v = m_object.value(QLatin1StringView(key));
        const double d = v.toDouble();
        // JSON numbers arrive as doubles. The range is tested before the cast at the end, because
        // casting a double that does not fit in qint64 is undefined.
        if (!v.isDouble() || std::floor(d) != d || d < double(min) || d > double(max)) {
            fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                     .arg(QLatin1StringView(key))
                     .arg(min)
                     .arg(max));
            // A value within the range stands in after a breach, so that code running before the
            // refusal() check sees nothing out of bounds.
            return min;
        }
        return qint64(d);
    }
    // Unlike optionalText, an absent key is a breach here: "markAsRead" and "hard" have to be
    // sent, since no default is assumed.
    bool flag(const char* key)
    {
        const QJsonValue v = m_object.value(QLatin1StringView(key));
        if (!v.isBool())
            fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1StringView(key)));
        return v.toBool();
    }

    // Keeps the first problem and drops later ones, so the order in which a handler reads its keys
    // decides which message the client sees. Handlers also call it for their own rules, such as
    // lengths, so that these take their place in the same order.
    void fail(const QString& problem)
    {
        if (!m_problem)
            m_problem = problem;
    }
    // The 400 for the first breach, if any.
    std::optional<HttpReply> refusal() const
    {
        // Copies the problem out and leaves it in place, so asking again gives the same answer.
        return m_problem ? std::optional(HttpReply::error(400, *m_problem)) : std::nullopt;
    }

private:
    QJsonObject m_object;
    // Empty until the first breach, and nothing clears it afterwards: one Input serves one
    // request.
    std::optional<QString> m_problem;
};

HttpReply notFound() { return HttpReply::error(404, QStringLiteral("Conversation not found")); }
// Given for a conversation that exists, whereas an unknown id gets the 404 above.
HttpReply notAMember() { return HttpReply::error(403, QStringLiteral("You are not a member of this conversation")); }
HttpReply notAllowed()
{
    return HttpReply::error(403, QStringLiteral("Only the owners and admins of this conversation can do this"));
}
// A 400 and not a 403, because no role would make the request possible.
HttpReply notAChannel()
{
    return HttpReply::error(400, QStringLiteral("A direct message has no settings or members to change"));
}

// A bad body first, then a conversation without settings, then a caller
// who may not change them.
std::optional<HttpReply> managerRefusal(const Input& in, const DevChannel& c, const QString& userId)
{
    if (auto refused = in.refusal())
        return refused;
    return settingsRefusal(c, userId);
}

// The conversation, when the caller is one of its members.
using Found = std::variant<DevChannel*, HttpReply>;
// Existence is tested before membership, so an unknown id gives 404 and someone else's
// conversation 403. The pointer in the result is never null, which lets callers dereference it
// once they have ruled out the HttpReply.
Found memberChannel(DevServerState& state, const QString& channelId, const QString& userId)
{
    DevChannel* c = state.channel(channelId);
    if (!c)
        return notFound();
    if (!c->memberIds.contains(userId))
        return notAMember();
    return c;
}

// The workspace, when the caller belongs to it.
std::optional<HttpReply> workspaceRefusal(DevServerState& state, const QString& organizationId, const QString& userId)
{
    // The organization is looked up first, so that a wrong id is reported as 404 and not as a
    // missing membership.
    if (!state.workspaces.organization(organizationId))
        return HttpReply::error(404, QStringLiteral("Organization not found"));
    if (!state.workspaces.isMember(organizationId, userId))
        return HttpReply::error(403, QStringLiteral("You are not a member of this organization"));
    return std::nullopt;
}

// ---- Writing replies ----

class Writer {
public:
    // Holds the state by reference and is meant for one reply: the handlers make a new Writer for
    // each request.
    Writer(DevServerState& state, QString callerId)
        : m_state(state)
        , m_caller(std::move(callerId))
    {
    }

    // Turns a server path into a full address. Anything that does not begin with a slash is
    // returned as it is, which leaves addresses that are already complete alone.
    QString absolute(const QString& url) const
    {
        if (!url.startsWith(QLatin1Char('/')))
            return url;
        // Signed addresses: a new query on every reply, as a storage service
        // would give; the route ignores it.
        static std::atomic<quint64> signature = 0;
        // The counter is one for the whole process, not one for each Writer or picture: if the
        // first signed address gets "?sig=1", the next one gets "?sig=2", whichever picture it
        // names. It is atomic so that concurrent replies cannot draw the same number.
        if (url.startsWith(QLatin1StringView("/seed-media/signed-")))
            return m_state.baseUrl + url + QStringLiteral("?sig=") + QString::number(++signature);
        return m_state.absolute(url);
    }

    // The e-mail address is used only when no name is set; a name that is set but empty stays
    // empty. An id without a user record gives "Unknown", so sorting and reactions need no check
    // of their own.
    QString displayName(const QString& userId) const
    {
        const User* u = m_state.user(userId);
        return u ? u->name.value_or(u->email) : QStringLiteral("Unknown");
    }

    // id and email, then what the user has of name, image, gradient and status.
    std::optional<QJsonObject> user(const QString& userId, bool withStatus) const
    {
        // None when there is no record for the id. Each caller decides what that means: leave the
        // person out, or send the bare id.
        const User* u = m_state.user(userId);
        if (!u)
            return std::nullopt;
        QJsonObject o { { QStringLiteral("id"), u->id }, { QStringLiteral("email"), u->email } };
        if (u->name)
            o.insert(QStringLiteral("name"), *u->name);
        if (u->image)
            o.insert(QStringLiteral("image"), absolute(*u->image));
        if (u->avatarGradient)
            o.insert(QStringLiteral("avatarGradient"), *u->avatarGradient);
        // The status is sent where people are listed in the sidebar or a direct conversation;
        // message authors, readers and the member list go without it.
        if (withStatus && u->status)
            o.insert(QStringLiteral("status"), rec::encode(*u->status));
        return o;
    }

    // Encodes the whole record, then overwrites its addresses, since the stored ones may be paths
    // that mean nothing to a client.
    QJsonObject attachment(const Attachment& a) const
    {
        QJsonObject o = rec::encode(a).toObject();
        o.insert(QStringLiteral("url"), absolute(a.url));
        if (a.thumbnailUrl)
            o.insert(QStringLiteral("thumbnailUrl"), absolute(*a.thumbnailUrl));
        return o;
    }

    // Keeps the stored order. Both message writers test for an empty list first, so a message
    // without attachments has no such key at all.
    QJsonArray attachments(const QList<Attachment>& list) const
    {
        QJsonArray out;
        for (const Attachment& a : list)
            out.append(attachment(a));
        return out;
    }

    // The newest message of a sidebar row.
    QJsonObject shortMessage(const DevMessage& m) const
    {
        // The author's id is there even when the user has no record or no name; then only the name
        // is missing.
        QJsonObject author { { QStringLiteral("id"), m.authorId } };
        if (const User* u = m_state.user(m.authorId); u && u->name)
            author.insert(QStringLiteral("name"), *u->name);
        QJsonObject o { { QStringLiteral("id"), m.id },
                        { QStringLiteral("content"), m.content },
                        { QStringLiteral("createdAt"), timeText(m.createdAt) },
                        { QStringLiteral("author"), author } };
        if (!m.attachments.isEmpty())
            o.insert(QStringLiteral("attachments"), attachments(m.attachments));
        return o;
    }

    // The time that orders the sidebar: that of the last message, but never before the
    // conversation's creation, which also serves when there is no message. Renaming or pinning
    // does not move it.
    QDateTime updatedAt(const DevChannel& c) const
    {
        const DevMessage* last = m_state.conversations.lastMessage(c.id);
        return last ? std::max(last->createdAt, c.createdAt) : c.createdAt;
    }

    // One sidebar row as the caller sees it. The unread count, the other user and the pin all
    // belong to m_caller, so a row must not be reused for another user.
    QJsonObject listElement(const DevChannel& c) const
    {
        const ConversationStore& store = m_state.conversations;
        QJsonObject o { { QStringLiteral("id"), c.id },
                        { QStringLiteral("type"), c.type },
                        { QStringLiteral("unreadCount"), store.unreadCount(c.id, m_caller) },
                        { QStringLiteral("organizationId"), c.organizationId },
                        { QStringLiteral("updatedAt"), timeText(updatedAt(c)) },
                        { QStringLiteral("isSelfChat"), c.type == QLatin1StringView("SELF") },
                        { QStringLiteral("memberCount"), qint64(c.memberIds.size()) } };
        // A conversation that is not direct has a "name" key even when no name is stored, as an
        // empty string. A direct one gets neither name nor posting mode.
        if (!c.isDirect()) {
            o.insert(QStringLiteral("name"), c.name.value_or(QString()));
            o.insert(QStringLiteral("postingMode"), c.postingMode);
        }
        if (c.description)
            o.insert(QStringLiteral("description"), *c.description);
        if (c.icon)
            o.insert(QStringLiteral("icon"), *c.icon);
        if (c.image)
            o.insert(QStringLiteral("image"), absolute(*c.image));
        // A DM made by getOrCreateDM has two different members, so skipping the caller leaves
        // exactly one. If that person has no user record, "otherUser" is left out.
        if (c.type == QLatin1StringView("DM")) {
            for (const QString& member : c.memberIds) {
                if (member == m_caller)
                    continue;
                if (const auto other = user(member, true))
                    o.insert(QStringLiteral("otherUser"), *other);
            }
        }
        if (c.type == QLatin1StringView("GROUP")) {
            QJsonArray members;
            // Members without a user record are dropped here but still counted in "memberCount",
            // so the array can be shorter than that number.
            for (const QString& member : sortedMembers(c)) {
                if (const auto u = user(member, true))
                    members.append(*u);
            }
            o.insert(QStringLiteral("members"), members);
        }
        if (const DevMessage* last = store.lastMessage(c.id))
            o.insert(QStringLiteral("lastMessage"), shortMessage(*last));
        const std::optional<QDateTime> pinnedAt = store.pinnedAt(m_caller, c.id);
        o.insert(QStringLiteral("isPinned"), pinnedAt.has_value());
        // "isPinned" is sent either way; the time and the position only for a pinned conversation.
        if (pinnedAt) {
            o.insert(QStringLiteral("pinnedAt"), timeText(*pinnedAt));
            // Dereferenced without a test of its own: this relies on the store keeping a position
            // for whatever it reports as pinned.
            o.insert(QStringLiteral("pinPosition"), *store.pinPosition(m_caller, c.id));
        }
        return o;
    }

    // Owners, then admins, then members; by name within each.
    QList<QString> sortedMembers(const DevChannel& c) const
    {
        // Only the two higher roles are listed; any other role falls back to 2 in the lookups
        // below and so sorts last.
        static const QHash<QString, int> rank { { QStringLiteral("owner"), 0 }, { QStringLiteral("admin"), 1 } };
        // The members are a set without a dependable order, so they are copied to a list that can
        // be sorted.
        QList<QString> ids(c.memberIds.cbegin(), c.memberIds.cend());
        std::sort(ids.begin(), ids.end(), [&](const QString& a, const QString& b) {
            const int ra = rank.value(c.role(a), 2);
            const int rb = rank.value(c.role(b), 2);
            if (ra != rb)
                return ra < rb;
            // Names compare by code unit, so capitals come first: "Zoe" stands before "adam". Two
            // people of the same name are ordered by id, which keeps their order the same from one
            // reply to the next.
            const QString na = displayName(a);
            const QString nb = displayName(b);
            return na != nb ? na < nb : a < b;
        });
        return ids;
    }

    // The quoted message inside a reply. It does not include its own parent, so a chain of replies
    // stops after one level.
    QJsonObject parent(const DevMessage& p) const
    {
        QJsonObject author { { QStringLiteral("id"), p.authorId } };
        if (const User* u = m_state.user(p.authorId)) {
            author.insert(QStringLiteral("email"), u->email);
            if (u->name)
                author.insert(QStringLiteral("name"), *u->name);
        }
        return { { QStringLiteral("id"), p.id },
                 { QStringLiteral("content"), p.content },
                 { QStringLiteral("authorId"), p.authorId },
                 { QStringLiteral("author"), author } };
    }

    // The fields a sent message and a page message share.
    QJsonObject messageBase(const DevMessage& m) const
    {
        QJsonObject o { { QStringLiteral("id"), m.id },
                        { QStringLiteral("content"), m.content },
                        { QStringLiteral("channelId"), m.channelId },
                        { QStringLiteral("authorId"), m.authorId },
                        { QStringLiteral("createdAt"), timeText(m.createdAt) } };
        // Without a user record the author object is left out, while "authorId" above still says
        // who wrote the message.
        if (const auto author = user(m.authorId, false))
            o.insert(QStringLiteral("author"), *author);
        if (m.parentId) {
            // Sent even when the parent can no longer be found, so the client still knows that the
            // message is a reply.
            o.insert(QStringLiteral("parentId"), *m.parentId);
            if (const DevMessage* p = m_state.conversations.message(*m.parentId))
                o.insert(QStringLiteral("parent"), parent(*p));
        }
        return o;
    }

    // Groups the reactions by key, in the order in which each key first appears. Thumb by A, heart
    // by B and thumb by C give two groups: thumb with a count of 2, then heart with 1.
    QJsonArray reactions(const DevMessage& m) const
    {
        // The hash below has no order of its own, so this list keeps the order of first
        // appearance.
        QList<QString> order;
        QHash<QString, QList<const DevReaction*>> byKey;
        for (const DevReaction& r : m.reactions) {
            if (!byKey.contains(r.key()))
                order.append(r.key());
            // Pointers into the message's own list, which stays unchanged while the groups are in
            // use.
            byKey[r.key()].append(&r);
        }
        QJsonArray out;
        for (const QString& key : std::as_const(order)) {
            const QList<const DevReaction*>& group = byKey[key];
            QJsonArray users;
            bool mine = false;
            for (const DevReaction* r : group) {
                users.append(QJsonObject { { QStringLiteral("id"), r->userId },
                                           { QStringLiteral("name"), displayName(r->userId) } });
                // One reaction of the caller's is enough to set this for the whole group.
                mine = mine || r->userId == m_caller;
            }
            QJsonObject o { { QStringLiteral("reactionKey"), key },
                            { QStringLiteral("count"), qint64(group.size()) },
                            { QStringLiteral("users"), users },
                            { QStringLiteral("hasReacted"), mine } };
            // A group is never empty, because a key enters `order` together with its first
            // reaction. That reaction supplies the emoji for the whole group.
            const DevReaction* first = group.first();
            if (first->emoji)
                o.insert(QStringLiteral("emoji"), *first->emoji);
            if (first->customEmojiId) {
                // When the custom emoji is no longer known, its picture is left out, but the group
                // keeps its key, count and users.
                if (const CustomEmoji* e = m_state.conversations.customEmoji(*first->customEmojiId)) {
                    // Works on a copy, so that the full addresses go into the reply and the stored
                    // emoji keeps its own.
                    CustomEmoji sent = *e;
                    sent.urls = { absolute(e->urls.sm), absolute(e->urls.md), absolute(e->urls.lg) };
                    o.insert(QStringLiteral("customEmoji"), rec::encode(sent));
                }
            }
            out.append(o);
        }
        return out;
    }

    // Adds to the shared fields what only a page shows. "source" and "isRead" are there for each
    // message; the rest appear only when the message has them.
    QJsonObject pageMessage(const DevMessage& m) const
    {
        QJsonObject o = messageBase(m);
        o.insert(QStringLiteral("source"), m.source);
        o.insert(QStringLiteral("isRead"), ConversationStore::isReadBy(m, m_caller));
        if (!m.reactions.isEmpty())
            o.insert(QStringLiteral("reactions"), reactions(m));
        if (m.linkPreview)
            o.insert(QStringLiteral("linkPreview"), rec::encode(*m.linkPreview));
        if (!m.attachments.isEmpty())
            o.insert(QStringLiteral("attachments"), attachments(m.attachments));
        if (m.editedAt)
            o.insert(QStringLiteral("editedAt"), timeText(*m.editedAt));
        // The `messages` handler filters nothing out, so a message with a deletion time still
        // takes its place in the page and the client tells it by this key.
        if (m.deletedAt)
            o.insert(QStringLiteral("deletedAt"), timeText(*m.deletedAt));
        return o;
    }

private:
    DevServerState& m_state;
    // Whose view the reply shows: decides unread counts, pins, the other user of a DM, "isRead"
    // and "hasReacted".
    QString m_caller;
};

// ---- The procedures ----

HttpReply listConversations(DevServerState& state, Input& in, const DevSession& s)
{
    const QString organizationId = in.text("organizationId");
    if (auto refused = in.refusal())
        return *refused;
    if (auto refused = workspaceRefusal(state, organizationId, s.userId))
        return *refused;
    const Writer w(state, s.userId);
    QList<const DevChannel*> shown;
    for (const DevChannel* c : state.conversations.channelsOf(s.userId, organizationId)) {
        // A conversation the caller closed is left out for the caller alone; they remain a member,
        // and the other members still see it.
        if (!c->closedBy.contains(s.userId))
            shown.append(c);
    }
    // Each time is worked out once, before sorting. The comparator runs many times, and would
    // otherwise look up the last message on each comparison.
    QHash<QString, QDateTime> updated;
    for (const DevChannel* c : std::as_const(shown))
        updated.insert(c->id, w.updatedAt(*c));
    std::sort(shown.begin(), shown.end(), [&](const DevChannel* a, const DevChannel* b) {
        // Each id shown was inserted above, so operator[] adds nothing here and the first
        // reference stays valid while the second is taken.
        const QDateTime& ta = updated[a->id];
        const QDateTime& tb = updated[b->id];
        // Newest first, with the id settling equal times. Pins do not affect this order; a row
        // only carries its "pinPosition".
        return ta != tb ? ta > tb : a->id < b->id;
    });
    QJsonArray out;
    for (const DevChannel* c : std::as_const(shown))
        out.append(w.listElement(*c));
    return HttpReply::json(200, out);
}

// Finds the direct conversation of two people, or makes it on the first request. With the caller's
// own id as "otherUserId" it is the chat with oneself, of type SELF.
HttpReply getOrCreateDM(DevServerState& state, Input& in, const DevSession& s)
{
    const QString otherUserId = in.text("otherUserId");
    const QString organizationId = in.text("organizationId");
    if (auto refused = in.refusal())
        return *refused;
    if (auto refused = workspaceRefusal(state, organizationId, s.userId))
        return *refused;
    // An unknown person and one who is only in another workspace get the same answer.
    if (!state.workspaces.isMember(organizationId, otherUserId))
        return HttpReply::error(404, QStringLiteral("No such person in this organization"));

    ConversationStore& store = state.conversations;
    QString id;
    if (const DevChannel* found = store.directChannel(organizationId, s.userId, otherUserId)) {
        id = found->id;
    } else {
        DevChannel c;
        c.id = id = ConversationStore::newId(QLatin1StringView("chn_"));
        // A set, so when both ids are the caller's it holds one member, not two.
        c.memberIds = { s.userId, otherUserId };
        c.organizationId = organizationId;
        c.type = otherUserId == s.userId ? QStringLiteral("SELF") : QStringLiteral("DM");
        c.createdAt = QDateTime::currentDateTimeUtc();
        // `c` is moved from here, which is why the id was also kept in `id` and the conversation
        // is looked up again below.
        store.add(std::move(c));
    }
    // Asking for it again opens it again.
    DevChannel* opened = store.channel(id);
    // Takes off only the caller's mark: if the other person closed the conversation, this does not
    // open it for them. For a new one there is nothing to remove.
    opened->closedBy.remove(s.userId);

    const Writer w(state, s.userId);
    QJsonArray members;
    for (const QString& member : w.sortedMembers(*opened)) {
        QJsonObject m { { QStringLiteral("userId"), member } };
        // A member without a user record is still listed, by id alone, unlike in the sidebar rows.
        if (const auto u = w.user(member, true))
            m.insert(QStringLiteral("user"), *u);
        members.append(m);
    }
    return HttpReply::json(200,
                           QJsonObject { { QStringLiteral("id"), opened->id },
                                         { QStringLiteral("type"), opened->type },
                                         { QStringLiteral("organizationId"), opened->organizationId },
                                         { QStringLiteral("members"), members } });
}

// Conversations the caller cannot see are left out, like unknown ones.
HttpReply sidebarSnapshots(DevServerState& state, Input& in, const DevSession& s)
{
    const QList<QString> ids = in.texts("channelIds", kMaxIds);
    if (auto refused = in.refusal())
        return *refused;
    const Writer w(state, s.userId);
    QJsonArray out;
    QSet<QString> seen;
    for (const QString& id : ids) {
        const DevChannel* c = state.channel(id);
        // An id listed twice is answered once, at its first place. With `x` unknown, the request
        // [a, b, a, x] gives snapshots for a and b. Being closed does not matter here, only
        // membership.
        if (!c || !c->memberIds.contains(s.userId) || seen.contains(id))
            continue;
        seen.insert(id);
        QJsonObject o { { QStringLiteral("channelId"), id },
                        { QStringLiteral("unreadCount"), state.conversations.unreadCount(id, s.userId) },
                        { QStringLiteral("updatedAt"), timeText(w.updatedAt(*c)) } };
        if (const DevMessage* last = state.conversations.lastMessage(id))
            o.insert(QStringLiteral("lastMessage"), w.shortMessage(*last));
        out.append(o);
    }
    return HttpReply::json(200, QJsonObject { { QStringLiteral("snapshots"), out } });
}

// The handlers that act on one conversation of the caller's.
using ChannelHandler = HttpReply (*)(DevServerState&, Input&, const DevSession&, DevChannel&);

// Reads the whole conversation; what became read reaches the sockets.
void readAll(DevServerState& state, const QString& channelId, const QString& userId)
{
    // One time for both the store and the relay, so that the sockets report the same moment that
    // was stored.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QString> newlyRead;
    state.conversations.markAllRead(channelId, userId, now, &newlyRead);
    // Nothing is sent when no message changed, so marking a read conversation again is silent. The
    // relay is optional: without one the marks are still stored.
    if (!newlyRead.isEmpty() && state.conversations.readRelay)
        state.conversations.readRelay(channelId, userId, newlyRead, now);
}

// Succeeds also when there was nothing left to read.
HttpReply markRead(DevServerState& state, Input&, const DevSession& s, DevChannel& c)
{
    readAll(state, c.id, s.userId);
    return HttpReply::json(200, QJsonObject { { QStringLiteral("success"), true } });
}

HttpReply pin(DevServerState& state, Input&, const DevSession& s, DevChannel& c)
{
    state.conversations.pin(s.userId, c.id, QDateTime::currentDateTimeUtc());
    return HttpReply::json(200, QJsonObject { { QStringLiteral("pinned"), true } });
}

HttpReply unpin(DevServerState& state, Input&, const DevSession& s, DevChannel& c)
{
    state.conversations.unpin(s.userId, c.id);
    return HttpReply::json(200, QJsonObject { { QStringLiteral("pinned"), false } });
}

// Sets a mark for the caller and nothing more: membership, messages and the other members' lists
// stay as they are.
HttpReply closeConversation(DevServerState&, Input&, const DevSession& s, DevChannel& c)
{
    c.closedBy.insert(s.userId);
    return HttpReply::json(200, QJsonObject { { QStringLiteral("closed"), true } });
}

// The new order of the caller's pins. It names several conversations, so it does not go through
// `onChannel` and makes the same membership check for each id itself.
HttpReply reorderPins(DevServerState& state, Input& in, const DevSession& s)
{
    const QList<QString> ids = in.texts("channelIds", kMaxIds);
    if (auto refused = in.refusal())
        return *refused;
    // All ids are checked before the order is touched, so one refused id leaves the pins as they
    // were.
    for (const QString& id : ids) {
        Found found = memberChannel(state, id, s.userId);
        if (auto* refused = std::get_if<HttpReply>(&found))
            return *refused;
    }
    if (!state.conversations.reorderPins(s.userId, ids))
        return HttpReply::error(400, QStringLiteral("Every conversation listed must be pinned, and listed once"));
    return HttpReply::json(200, QJsonObject { { QStringLiteral("success"), true } });
}

// A group of the caller's workspace: the caller its owner, the chosen
// people its members.
HttpReply createChannel(DevServerState& state, Input& in, const DevSession& s)
{
    const QString organizationId = in.text("organizationId");
    const std::optional<QString> rawName = in.optionalText("name");
    // Trimmed before it is measured: "  Team  " counts as 4 characters, and a name of blanks is
    // refused as empty. A missing name takes the same path as an empty one.
    const QString name = rawName.value_or(QString()).trimmed();
    if (name.isEmpty() || name.size() > kMaxNameLength)
        in.fail(QStringLiteral("A name is 1 to %1 characters").arg(kMaxNameLength));
    // An absent type is an empty optional, which equals no string, so it is refused like a wrong
    // one.
    if (in.optionalText("type") != QStringLiteral("GROUP"))
        in.fail(QStringLiteral("\"type\" must be \"GROUP\""));
    const QList<QString> memberIds = in.texts("memberIds", kMaxIds);
    if (auto refused = in.refusal())
        return *refused;
    if (auto refused = workspaceRefusal(state, organizationId, s.userId))
        return *refused;
    // Everyone is checked before anything is stored: a single outsider refuses the whole request
    // and no half-made group remains.
    for (const QString& id : memberIds) {
        if (!state.workspaces.isMember(organizationId, id))
            return HttpReply::error(400, QStringLiteral("Every member must belong to this organization"));
    }
    DevChannel c;
    c.id = ConversationStore::newId(QLatin1StringView("chn_"));
    // The set folds duplicate ids into one. The caller is added next, so it makes no difference
    // whether the client listed them.
    c.memberIds = QSet<QString>(memberIds.cbegin(), memberIds.cend());
    c.memberIds.insert(s.userId);
    c.organizationId = organizationId;
    c.type = QStringLiteral("GROUP");
    c.name = name;
    // Only the caller gets an entry here; the others are plain members by having none.
    c.roles.insert(s.userId, QStringLiteral("owner"));
    c.createdAt = QDateTime::currentDateTimeUtc();
    // Copied before the move below, after which `c` must not be read.
    const QString id = c.id;
    state.conversations.add(std::move(c));
    return HttpReply::json(200,
                           QJsonObject { { QStringLiteral("id"), id },
                                         { QStringLiteral("name"), name },
                                         { QStringLiteral("type"), QStringLiteral("GROUP") } });
}

// Works in a fixed order: check the body, look for an earlier copy, store, remember the tempId,
// tell the sockets, reply.
HttpReply sendMessage(DevServerState& state, Input& in, const DevSession& s, DevChannel& c)
{
    ConversationStore::Post post;
    post.channelId = c.id;
    post.authorId = s.userId;
    const std::optional<QString> content = in.optionalText("content");
    // Catches an absent or null content; for a wrong type the breach is already noted and this one
    // is dropped. An empty string passes, because a message may consist of attachments alone, and
    // the store decides on that.
    if (!content)
        in.fail(QStringLiteral("\"content\" must be a string"));
    post.content = content.value_or(QString());
    post.replyToId = in.optionalText("replyToId");
    post.attachmentIds = in.texts("attachmentIds", ConversationStore::kMaxAttachments, false);
    const std::optional<QString> tempId = in.optionalText("tempId");
    if (tempId && tempId->size() > ConversationStore::kMaxTempIdLength)
        in.fail(QStringLiteral("\"tempId\" is at most %1 characters").arg(ConversationStore::kMaxTempIdLength));
    if (auto refused = in.refusal())
        return *refused;

    // A resend of what the socket or an earlier call stored: the stored copy.
    if (tempId) {
        // Returns before `post` and `relay`, so a client that repeats a call after losing the
        // reply neither stores a second message nor has it sent around again. The match is on
        // author, conversation and tempId together.
        if (const DevMessage* stored = state.conversations.resent(s.userId, c.id, *tempId))
            return HttpReply::json(200, Writer(state, s.userId).messageBase(*stored));
    }
    const auto result = state.conversations.post(post);
    if (const PostRefusal* refusal = std::get_if<PostRefusal>(&result)) {
        // Each case returns. A new PostRefusal value needs its own case here: without one it would
        // fall through to the std::get below, which throws because the result holds no message.
        switch (*refusal) {
        case PostRefusal::adminsOnly:
            return HttpReply::error(403, QStringLiteral("Only admins can post in this channel"));
        case PostRefusal::notAMember:
            return notAMember();
        case PostRefusal::emptyMessage:
            return HttpReply::error(400, QStringLiteral("A message needs text or an attachment"));
        case PostRefusal::tooLong:
            return HttpReply::error(
                400, QStringLiteral("A message is at most %1 characters").arg(ConversationStore::kMaxContentLength));
        case PostRefusal::unknownReply:
            return HttpReply::error(400, QStringLiteral("The message replied to is not in this conversation"));
        case PostRefusal::badAttachment:
            return HttpReply::error(400, QStringLiteral("Attachments must be your own uploads, each once"));
        }
    }
    const DevMessage& m = *std::get<const DevMessage*>(result);
    // Remembered only once the message is stored, so a refused one can be corrected and sent again
    // under the same tempId.
    if (tempId)
        state.conversations.rememberTempId(s.userId, c.id, *tempId, m.id);
    // Reached only for a newly stored message, as resends and refusals have returned above.
    if (state.conversations.relay)
        state.conversations.relay(m);
    // The shared fields only: attachments and read state are not part of this reply, and the
    // resend above gets the same form.
    return HttpReply::json(200, Writer(state, s.userId).messageBase(m));
}

// Lists each member with their role, owners first. Someone without a user record still appears,
// with id and role only.
HttpReply members(DevServerState& state, Input&, const DevSession& s, DevChannel& c)
{
    const Writer w(state, s.userId);
    QJsonArray out;
    for (const QString& member : w.sortedMembers(c)) {
        QJsonObject o { { QStringLiteral("userId"), member }, { QStringLiteral("role"), c.role(member) } };
        if (const auto u = w.user(member, false))
            o.insert(QStringLiteral("user"), *u);
        out.append(o);
    }
    return HttpReply::json(200, QJsonObject { { QStringLiteral("members"), out } });
}

// Pages run from the newest message back: a page is oldest first, and its
// cursor (the oldest message's id) asks for the messages before it.
HttpReply messages(DevServerState& state, Input& in, const DevSession& s, DevChannel& c)
{
    const std::optional<QString> cursor = in.optionalText("cursor");
    // "limit" has no default: leaving it out is a 400, as is 0 or 101.
    const qint64 limit = in.integer("limit", 1, kMaxPage);
    const bool markAsRead = in.flag("markAsRead");
    if (auto refused = in.refusal())
        return *refused;
    ConversationStore& store = state.conversations;
    // One past the last message of the page: the full size for the newest page, and the cursor's
    // own index for an earlier one, so the cursor message is not sent twice.
    qsizetype end = store.messages(c.id).size();
    if (cursor) {
        const DevMessage* at = store.message(*cursor);
        // The lookup by id is not limited to this conversation, so the channel is compared as
        // well; the index of a message from elsewhere would mean nothing in this list.
        if (!at || at->channelId != c.id)
            return HttpReply::error(400, QStringLiteral("Unknown cursor"));
        end = store.indexOf(*cursor);
    }
    // Reading any page reads the conversation.
    if (markAsRead)
        readAll(state, c.id, s.userId);

    // Taken after readAll, so that "isRead" in this page already shows the marks just made.
    const QList<DevMessage>& all = store.messages(c.id);
    // With 45 messages and a limit of 20, the first page is 25 to 44 with message 25 as cursor,
    // the next is 5 to 24, and the last is 0 to 4, where 5 - 20 is raised to 0.
    const qsizetype begin = std::max<qsizetype>(0, end - limit);
    const Writer w(state, s.userId);
    QJsonArray page;
    for (qsizetype i = begin; i < end; ++i)
        page.append(w.pageMessage(all.at(i)));
    QJsonObject reply { { QStringLiteral("messages"), page } };
    // At 0 nothing older is left and the cursor is omitted, which tells the client to stop without
    // fetching an empty page.
    if (begin > 0)
        reply.insert(QStringLiteral("nextCursor"), all.at(begin).id);
    return HttpReply::json(200, reply);
}

// Newest first; the cursor is the id of the last attachment sent.
HttpReply media(DevServerState& state, Input& in, const DevSession& s, DevChannel& c)
{
    const std::optional<QString> cursor = in.optionalText("cursor");
    const qint64 limit = in.integer("limit", 1, kMaxPage);
    if (auto refused = in.refusal())
        return *refused;
    // Points into the stored messages instead of copying them; nothing in this handler changes
    // them while the list is in use.
    QList<QPair<const DevMessage*, const Attachment*>> items;
    const QList<DevMessage>& all = state.conversations.messages(c.id);
    // Messages run backwards but the attachments of one message keep their order: an older message
    // with 1, 2 and a newer one with 3, 4 give 3, 4, 1, 2.
    for (auto m = all.crbegin(); m != all.crend(); ++m) {
        for (const Attachment& a : m->attachments)
            items.append({ &*m, &a });
    }
    qsizetype begin = 0;
    if (cursor) {
        // Only this conversation's attachments are searched, so an id from another conversation
        // counts as unknown.
        const auto at
            = std::find_if(items.cbegin(), items.cend(), [&](const auto& item) { return item.second->id == *cursor; });
        if (at == items.cend())
            return HttpReply::error(400, QStringLiteral("Unknown cursor"));
        // One past the cursor, since that attachment was the last of the page before.
        begin = at - items.cbegin() + 1;
    }
    // With 25 attachments and a limit of 10, the pages are 0 to 9, 10 to 19 and 20 to 24; on the
    // last one `end` equals the size, so "hasMore" is false and there is no cursor.
    const qsizetype end = std::min<qsizetype>(items.size(), begin + limit);
    const Writer w(state, s.userId);
    QJsonArray page;
    for (qsizetype i = begin; i < end; ++i) {
        QJsonObject o = w.attachment(*items.at(i).second);
        o.insert(QStringLiteral("messageId"), items.at(i).first->id);
        o.insert(QStringLiteral("createdAt"), timeText(items.at(i).first->createdAt));
        page.append(o);
    }
    QJsonObject reply { { QStringLiteral("attachments"), page }, { QStringLiteral("hasMore"), end < items.size() } };
    // The second test keeps `end - 1` inside this page; as the limit is at least 1, it holds
    // whenever more items remain.
    if (end < items.size() && end > begin)
        reply.insert(QStringLiteral("nextCursor"), items.at(end - 1).second->id);
    return HttpReply::json(200, reply);
}

// Who has read a message, earliest first. The request names a message and no conversation, so
// membership is checked here, through the message's own channel.
HttpReply readBy(DevServerState& state, Input& in, const DevSession& s)
{
    const QString messageId = in.text("messageId");
    if (auto refused = in.refusal())
        return *refused;
    const DevMessage* m = state.conversations.message(messageId);
    if (!m)
        return HttpReply::error(404, QStringLiteral("Message not found"));
    if (!state.conversations.isMember(m->channelId, s.userId))
        return notAMember();
    QList<QPair<QString, QDateTime>> readers;
    for (auto it = m->readBy.cbegin(); it != m->readBy.cend(); ++it)
        readers.append({ it.key(), it.value() });
    // Equal times are ordered by user id, so that the order does not depend on the container the
    // marks are kept in.
    std::sort(readers.begin(), readers.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    const Writer w(state, s.userId);
    QJsonArray out;
    for (const auto& [userId, at] : std::as_const(readers)) {
        // A reader without a user record is left out of the list.
        std::optional<QJsonObject> u = w.user(userId, false);
        if (!u)
            continue;
        QJsonObject o { { QStringLiteral("userId"), userId },
                        { QStringLiteral("email"), u->value(QStringLiteral("email")) },
                        { QStringLiteral("readAt"), timeText(at) } };
        // Copies only the keys that the Writer set, so what a user lacks is absent from the reply
        // and not null. The fields lie flat beside "userId", not in a nested "user".
        for (const char* key : { "name", "image", "avatarGradient" }) {
            if (u->contains(QLatin1StringView(key)))
                o.insert(QLatin1StringView(key), u->value(QLatin1StringView(key)));
        }
        out.append(o);
    }
    return HttpReply::json(200, out);
}

// Changes only what the body names. The conversation is written to directly, so every check has to
// come before the first assignment.
HttpReply updateChannel(DevServerState&, Input& in, const DevSession& s, DevChannel& c)
{
    std::optional<QString> name = in.optionalText("name");
    const std::optional<QString> description = in.optionalText("description");
    if (name) {
        // The same rule as in createChannel, applied only when a name is given. Absent and null
        // both leave the old name, and an empty one is refused, so a name cannot be cleared here.
        name = name->trimmed();
        if (name->isEmpty() || name->size() > kMaxNameLength)
            in.fail(QStringLiteral("A name is 1 to %1 characters").arg(kMaxNameLength));
    }
    // Measured as sent, before the trimming below: 501 blanks are refused although they would trim
    // to nothing.
    if (description && description->size() > kMaxDescriptionLength)
        in.fail(QStringLiteral("A description is at most %1 characters").arg(kMaxDescriptionLength));
    if (auto refused = managerRefusal(in, c, s.userId))
        return *refused;
    if (name)
        c.name = *name;
    // An empty description clears it; a missing one leaves it.
    if (description)
        c.description = description->trimmed().isEmpty() ? std::nullopt : std::optional(description->trimmed());
    // Shows the conversation after the change, including fields the request did not name.
    QJsonObject reply { { QStringLiteral("id"), c.id },
                        { QStringLiteral("name"), c.name.value_or(QString()) },
                        { QStringLiteral("postingMode"), c.postingMode } };
    if (c.description)
        reply.insert(QStringLiteral("description"), *c.description);
    if (c.icon)
        reply.insert(QStringLiteral("icon"), *c.icon);
    return HttpReply::json(200, reply);
}

// Removes the conversation for good or archives it, as "hard" says; the flag must be sent, so
// neither happens by default.
HttpReply deleteChannel(DevServerState& state, Input& in, const DevSession& s, DevChannel& c)
{
    const bool hard = in.flag("hard");
    if (auto refused = managerRefusal(in, c, s.userId))
        return *refused;
    // Copied, so that nothing from here on reads `c`, which belongs to the store being changed.
    const QString id = c.id;
    if (hard)
        state.conversations.destroy(id);
    else
        state.conversations.archive(id);
    return HttpReply::json(
        200,
        QJsonObject { { QStringLiteral("success"), true },
                      { QStringLiteral("action"), hard ? QStringLiteral("deleted") : QStringLiteral("archived") } });
}

// A workspace owner or admin who is a plain member of the channel may take
// out plain members too. Nobody removes the owner; only the owner removes an
// admin.
HttpReply removeMember(DevServerState& state, Input& in, const DevSession& s, DevChannel& c)
{
    const QString userId = in.text("userId");
    if (auto refused = in.refusal())
        return *refused;
    if (c.isDirect())
        return notAChannel();
    const bool manager = c.canManage(s.userId);
    // Either right is enough: managing this channel, or being an admin of its workspace. A plain
    // member with neither is stopped here, even when the person named is themselves.
    if (!manager && !state.workspaces.isAdmin(c.organizationId, s.userId))
        return notAllowed();
    if (!c.memberIds.contains(userId))
        return HttpReply::error(400, QStringLiteral("That person is not a member of this conversation"));
    const QString role = c.role(userId);
    // The target's role decides. An owner is refused to everyone, themselves included; an admin is
    // refused unless the caller is the channel's owner, so an admin cannot take out another admin
    // or themselves; a plain member passes.
    if (role == QLatin1StringView("owner")
        || (role == QLatin1StringView("admin") && c.role(s.userId) != QLatin1StringView("owner")))
        return notAllowed();
    state.conversations.removeMember(c.id, userId);
    return HttpReply::json(200, QJsonObject { { QStringLiteral("success"), true } });
}

// Adds a person of the channel's workspace as a plain member.
HttpReply addMember(DevServerState& state, Input& in, const DevSession& s, DevChannel& c)
{
    const QString userId = in.text("userId");
    if (auto refused = managerRefusal(in, c, s.userId))
        return *refused;
    // Checked against the conversation's own workspace, not one named in the body.
    if (!state.workspaces.isMember(c.organizationId, userId))
        return HttpReply::error(400, QStringLiteral("That person is not a member of this workspace"));
    // Adding someone twice is an error and not a silent success, and leaves their present role
    // untouched.
    if (c.memberIds.contains(userId))
        return HttpReply::error(400, QStringLiteral("That person is already a member of this conversation"));
    c.memberIds.insert(userId);
    // Clears any role entry still kept under this id, so that someone who was once an admin here
    // does not return as one.
    c.roles.remove(userId);
    return HttpReply::json(200, QJsonObject { { QStringLiteral("success"), true } });
}

using Handler = std::function<HttpReply(DevServerState&, Input&, const DevSession&)>;

} // namespace

// Stands outside the unnamed namespace, so other sources can apply the same rule. The direct test
// comes first: someone in a direct message learns that it has no settings, not that they lack a
// role.
std::optional<HttpReply> settingsRefusal(const DevChannel& c, const QString& userId)
{
    if (c.isDirect())
        return notAChannel();
    if (!c.canManage(userId))
        return notAllowed();
    return std::nullopt;
}

// The handlers keep `state` by reference and run long after this returns, so it must live as long
// as the router uses them.
void addConversationRoutes(Router& router, DevServerState& state)
{
    // Dots become slashes and hyphens stay: "conversation.sidebar-snapshots" is served at
    // "/api/rpc/conversation/sidebar-snapshots".
    const auto route = [](const char* procedure) {
        return QStringLiteral("/api/rpc/") + QString::fromLatin1(procedure).replace(QLatin1Char('.'), QLatin1Char('/'));
    };
    const auto on = [&](const char* procedure, Handler handler) {
        // The handler is captured by value, because the lambda outlives this function and its
        // local variables.
        router.add(
            "POST", route(procedure),
            authenticated(state, [&state, handler](const HttpRequest& r, const RouteParams&, const DevSession& s) {
                auto body = jsonObjectBody(r);
                if (auto* refused = std::get_if<HttpReply>(&body))
                    return *refused;
                // A new Input for each request, since a breach noted in it is never cleared.
                Input in(std::get<QJsonObject>(std::move(body)));
                return handler(state, in, s);
            }));
    };
    // Checks the body's "channelId" and the caller's membership first.
    const auto onChannel = [&](const char* procedure, ChannelHandler handler) {
        on(procedure, [handler](DevServerState& state, Input& in, const DevSession& s) {
            const QString channelId = in.text("channelId");
            if (auto refused = in.refusal())
                return *refused;
            Found found = memberChannel(state, channelId, s.userId);
            if (auto* refused = std::get_if<HttpReply>(&found))
                return *refused;
            // The same Input goes on to the handler, without a breach so far, so the handler reads
            // its remaining keys and asks for refusal() again.
            return handler(state, in, s, *std::get<DevChannel*>(found));
        });
    };
    // These take no single "channelId" from the body; each one makes its own checks of workspace,
    // conversation or message.
    on("conversation.list", listConversations);
    on("conversation.dm", getOrCreateDM);
    on("conversation.sidebar-snapshots", sidebarSnapshots);
    on("conversation.reorder-pins", reorderPins);
    on("conversation.read-by", readBy);
    on("channel.create", createChannel);
    // These can rely on a conversation that exists and has the caller as a member; any further
    // right, such as managing it, they check themselves.
    onChannel("conversation.read", markRead);
    onChannel("conversation.pin", pin);
    onChannel("conversation.unpin", unpin);
    onChannel("conversation.close", closeConversation);
    onChannel("conversation.send", sendMessage);
    onChannel("conversation.members", members);
    onChannel("conversation.messages", messages);
    onChannel("conversation.media", media);
    onChannel("channel.update", updateChannel);
    onChannel("channel.delete", deleteChannel);
    onChannel("channel.remove-member", removeMember);
    onChannel("channel.add-member", addMember);
    // The seeded pictures, drawn from their names.
    router.add("GET", QStringLiteral("/seed-media/:name"), [&state](const HttpRequest&, const RouteParams& p) {
        const QString name = p.value(QStringLiteral("name"));
        // The emoji pictures are looked up first, so a name found there wins over a seeded picture
        // of the same name. The type follows the ending: ".gif" in lower case is a GIF, and
        // anything else is sent as PNG.
        if (const auto it = state.emoji.pictures.constFind(name); it != state.emoji.pictures.cend())
            return HttpReply::bytes(200, *it,
                                    name.endsWith(QLatin1StringView(".gif")) ? QByteArrayLiteral("image/gif")
                                                                             : QByteArrayLiteral("image/png"));
        const auto picture = SeedPictures::serve(name);
        // A name that neither source knows gives a 404.
        if (!picture)
            return HttpReply::error(404, QStringLiteral("Not found"));
        return HttpReply::bytes(200, picture->bytes, picture->mimeType);
    });
}

} // namespace devserver
