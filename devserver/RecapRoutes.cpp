/*
 * Answers the recap procedures (inbox, latest, chat) of the development server and builds the
 * recaps they answer with. seedRecaps counts each workspace's shared conversations, shapes the
 * counts into a weekly and a daily recap, and appends these and some decisions to state.recaps,
 * where latest and chat find them. The inbox is worked out anew on each request from the
 * conversations and takes only its decisions from state.recaps. A test route sets the absence
 * knobs that latest checks before it looks up a recap. Handlers and seeding share one
 * DevServerState, and seeding needs the conversations in place.
 */
#include "RecapRoutes.h"
#include "AuthRoutes.h"
#include "JsonInput.h"
#include "Routes.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <numeric>

namespace devserver {

namespace {

constexpr qsizetype kMaxChatMessages = 100;
// Counted in UTF-16 units, as QString::size() does, so most emoji take two.
constexpr qsizetype kMaxChatContentLength = 4000;

// The client reads these as internet date-times with fractional seconds.
QString isoTime(const QDateTime& at) { return at.toUTC().toString(Qt::ISODateWithMs); }

// A set name wins even when it is empty; the email stands in only when no name is set, and an id
// with no user gives "Someone".
QString displayName(DevServerState& state, const QString& userId)
{
    const User* user = state.user(userId);
    if (!user)
        return QStringLiteral("Someone");
    return user->name.value_or(user->email);
}

// The name depends on who looks: a DM is called after the first member who is not the viewer, a
// SELF conversation after the viewer. A DM with no other member falls through to the channel's own
// name, or "Untitled".
QString conversationName(DevServerState& state, const DevChannel& c, const QString& viewerId)
{
    if (c.type == QLatin1StringView("DM")) {
        for (const QString& member : c.memberIds) {
            if (member != viewerId)
                return displayName(state, member);
        }
    }
    if (c.type == QLatin1StringView("SELF"))
        return displayName(state, viewerId);
    return c.name.value_or(QStringLiteral("Untitled"));
}

// The first line of a message, as a thread's subject.
QString subjectOf(const QString& content)
{
    // Only the first line is looked at, so a message that starts with a line break gives
    // "(attachment)" even when text follows.
    const QString line = content.section(QLatin1Char('\n'), 0, 0).trimmed();
    return line.isEmpty() ? QStringLiteral("(attachment)") : line;
}

// Each list of an inbox, newest first, and each preview in it: what a person
// reads at a glance, not the whole backlog.
constexpr qsizetype kMaxInboxItems = 100;
constexpr qsizetype kMaxPreviewLength = 280;

QString previewOf(const QString& content)
{
    if (content.size() <= kMaxPreviewLength)
        return content;
    qsizetype cut = kMaxPreviewLength;
    // A cut between the two halves of a surrogate pair would leave a broken character at the end.
    // If the 280th unit is a high surrogate, the preview keeps 279 units.
    if (content.at(cut - 1).isHighSurrogate())
        --cut;
    return content.left(cut);
}

// The user's own messages and deleted ones do not count as unread; the three message lists of the
// inbox build on this test.
bool isUnreadFromOther(const DevMessage& m, const QString& userId)
{
    return m.authorId != userId && !m.deletedAt && !ConversationStore::isReadBy(m, userId);
}

// "@Ada Demo" or "@ada", not "@adam".
QRegularExpression mentionRule(DevServerState& state, const QString& userId)
{
    // Name and handle are escaped so that a dot or bracket in them matches only itself.
    QStringList names;
    if (const User* user = state.user(userId)) {
        if (user->name && !user->name->isEmpty())
            names.append(QRegularExpression::escape(*user->name));
        if (user->handle && !user->handle->isEmpty())
            names.append(QRegularExpression::escape(*user->handle));
    }
    // An empty group would match a bare "@", so a user with neither name nor handle gets a pattern
    // that matches nothing.
    if (names.isEmpty())
        return QRegularExpression(QStringLiteral("(?!)"));
    // The lookahead refuses a following word character: "@ada," matches, "@adam" does not. Unicode
    // properties make \w cover letters beyond ASCII, so "@adaé" is no mention either.
    return QRegularExpression(QStringLiteral("@(?:%1)(?![\\w])").arg(names.join(QLatin1Char('|'))),
                              QRegularExpression::CaseInsensitiveOption
                                  | QRegularExpression::UseUnicodePropertiesOption);
}

// One pass over the user's conversations fills three lists, each with a list of times beside it.
// An item and its time must be appended together, since the sort at the end pairs them by index.
AgentInbox inboxOf(DevServerState& state, const QString& organizationId, const QString& userId)
{
    ConversationStore& store = state.conversations;
    const QRegularExpression mentions = mentionRule(state, userId);
    AgentInbox inbox;
    QList<QDateTime> awaitingAt, mentionAt, threadAt;

    for (const DevChannel* c : store.channelsOf(userId, organizationId)) {
        const QString name = conversationName(state, *c, userId);
        // Only the last message decides: once the user has written last, the conversation awaits
        // no reply, even if older messages are unread.
        if (const DevMessage* last = store.lastMessage(c->id); last && isUnreadFromOther(*last, userId)) {
            inbox.awaitingReply.append({ c->id, name, c->type, previewOf(last->content),
                                         displayName(state, last->authorId), last->authorId, isoTime(last->createdAt),
                                         store.unreadCount(c->id, userId) });
            awaitingAt.append(last->createdAt);
        }

        struct Thread {
            qint64 replies = 0;
            const DevMessage* last = nullptr;
        };
        // Keyed by the parent's id. It holds only threads with an unread reply from someone else,
        // and counts just those replies.
        QHash<QString, Thread> threads;
        for (const DevMessage& m : store.messages(c->id)) {
            if (!isUnreadFromOther(m, userId))
                continue;
            // A reply that mentions the user is listed here and also moves its thread below.
            if (mentions.match(m.content).hasMatch()) {
                inbox.mentions.append(
                    { m.id, c->id, name, displayName(state, m.authorId), previewOf(m.content), isoTime(m.createdAt) });
                mentionAt.append(m.createdAt);
            }
            if (m.parentId) {
                Thread& t = threads[*m.parentId];
                ++t.replies;
                // Overwritten by each later reply, so it ends at the last unread one in the
                // store's order.
                t.last = &m;
            }
        }
        for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
            const DevMessage* parent = store.message(it.key());
            // A thread whose parent is not found or deleted is dropped, while mentions in its
            // replies stay listed.
            if (!parent || parent->deletedAt)
                continue;
            inbox.threadsMoved.append({ parent->id, c->id, name, previewOf(subjectOf(parent->content)), it->replies,
                                        displayName(state, it->last->authorId), isoTime(it->last->createdAt) });
            threadAt.append(it->last->createdAt);
        }
    }

    // Newest first; ties keep a stable order by id.
    const auto newestFirst = [](auto& list, QList<QDateTime>& times) {
        // Sorts indexes rather than items, so that an item and its time are found by the same
        // number. Times 09:00, 11:00, 10:00 give the order 1, 2, 0.
        QList<qsizetype> order(list.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            if (times[a] != times[b])
                return times[a] > times[b];
            // Threads come out of a QHash in no fixed order, so equal times need the id to give
            // the same list on each request.
            return list[a].id() < list[b].id();
        });
        // decltype(list) is a reference type here; without the reference it names a new list to
        // fill.
        std::remove_reference_t<decltype(list)> sorted;
        sorted.reserve(std::min(list.size(), kMaxInboxItems));
        for (qsizetype i : order) {
            // The cap comes after the sort, so the oldest items are the ones dropped.
            if (sorted.size() == kMaxInboxItems)
                break;
            sorted.append(list[i]);
        }
        // From here on the items no longer line up with times, which keeps its old order.
        list = std::move(sorted);
    };
    newestFirst(inbox.awaitingReply, awaitingAt);
    newestFirst(inbox.mentions, mentionAt);
    newestFirst(inbox.threadsMoved, threadAt);

    // Decisions skip newestFirst: they keep their stored order and have no cap. Each shows only to
    // members of its conversation, not to the whole workspace.
    for (const DevDecision& d : std::as_const(state.recaps.decisions)) {
        if (d.organizationId == organizationId && store.isMember(d.decision.conversationId, userId))
            inbox.pendingDecisions.append(d.decision);
    }
    return inbox;
}

HttpReply recapInbox(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    // Holds either the workspace or a reply that refuses the request, which goes back unchanged.
    const auto org = organizationOfBody(state, request, session);
    if (auto* refused = std::get_if<HttpReply>(&org))
        return *refused;
    const QString organizationId = std::get<const DevOrganization*>(org)->id;
    return HttpReply::json(200, rec::encode(inboxOf(state, organizationId, session.userId)));
}

HttpReply recapLatest(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    // A missing or null type leaves the string empty, which latest() takes as any kind. An empty
    // string sent by the client is refused like an unknown type.
    const QJsonValue typeValue = std::get<QJsonObject>(body).value(QStringLiteral("type"));
    QString type;
    if (typeValue.isString()) {
        type = typeValue.toString();
        if (type != QLatin1StringView(RecapStore::kDaily) && type != QLatin1StringView(RecapStore::kWeekly))
            return HttpReply::error(400, QStringLiteral("Unknown recap type"));
    } else if (!typeValue.isUndefined() && !typeValue.isNull()) {
        return HttpReply::error(400, QStringLiteral("type must be a string"));
    }
    const auto org = organizationOfBody(state, request, session);
    if (auto* refused = std::get_if<HttpReply>(&org))
        return *refused;
    const QString organizationId = std::get<const DevOrganization*>(org)->id;

    RecapStore& recaps = state.recaps;
    // The absence knobs act only when the daily type is asked for by name.
    if (type == QLatin1StringView(RecapStore::kDaily)) {
        if (recaps.dailyAbsent.contains(organizationId))
            return HttpReply::json(200, QJsonValue::Null);
        if (auto it = recaps.dailyAbsentFor.find(organizationId); it != recaps.dailyAbsentFor.end()) {
            // With a count of 2 the first request leaves 1 and the second removes the entry; both
            // answer null, and the third gets the recap.
            if (--*it <= 0)
                recaps.dailyAbsentFor.erase(it);
            return HttpReply::json(200, QJsonValue::Null);
        }
    }
    // A workspace without a recap of that kind is no error: it answers JSON null with status 200.
    const DevRecap* recap = recaps.latest(organizationId, type);
    return HttpReply::json(200, recap ? rec::encode(recap->payload) : QJsonValue(QJsonValue::Null));
}

// A transcript of {"role": "user"|"agent", "content": text}, the user's last.
std::optional<QList<std::pair<QString, QString>>> transcriptOf(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    // Refusing an empty array here is what makes constLast() below valid.
    if (array.isEmpty() || array.size() > kMaxChatMessages)
        return std::nullopt;
    QList<std::pair<QString, QString>> out;
    for (const QJsonValue& entry : array) {
        // toObject() gives an empty object for any other kind of value, so the lookups can come
        // before the isObject() test.
        const QJsonObject o = entry.toObject();
        const QJsonValue role = o.value(QStringLiteral("role"));
        const QJsonValue content = o.value(QStringLiteral("content"));
        if (!entry.isObject() || !role.isString() || !content.isString())
            return std::nullopt;
        if (role.toString() != QLatin1StringView("user") && role.toString() != QLatin1StringView("agent"))
            return std::nullopt;
        if (content.toString().size() > kMaxChatContentLength)
            return std::nullopt;
        out.append({ role.toString(), content.toString() });
    }
    if (out.constLast().first != QLatin1StringView("user"))
        return std::nullopt;
    return out;
}

// A missing recapId or a bad transcript gives 400, an unknown recap 404, and a user outside its
// workspace 403. Nothing is stored between turns: the client sends the whole transcript each time.
HttpReply recapChat(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    // A reference into body, which must stay alive and unchanged while o is used.
    const QJsonObject& o = std::get<QJsonObject>(body);
    const std::optional<QString> recapId = requiredString(o, QLatin1StringView("recapId"));
    if (!recapId)
        return HttpReply::error(400, QStringLiteral("A recapId is required"));
    const auto transcript = transcriptOf(o.value(QStringLiteral("messages")));
    if (!transcript)
        return HttpReply::error(400,
                                QStringLiteral("messages must be 1 to %1 entries of role \"user\" or \"agent\" and a "
                                               "text content of at most %2 characters, the last one the user's")
                                    .arg(kMaxChatMessages)
                                    .arg(kMaxChatContentLength));
    const DevRecap* recap = state.recaps.recap(*recapId);
    if (!recap)
        return HttpReply::error(404, QStringLiteral("Recap not found"));
    // The workspace comes from the recap that was found, not from the request body.
    if (!state.workspaces.isMember(recap->organizationId, session.userId))
        return HttpReply::error(403, QStringLiteral("Not a member of this workspace"));

    // Built from what was sent, so a test can tell which transcript arrived.
    const QString question = transcript->constLast().second.simplified();
    const RecapContent& content = recap->payload.content;
    const QString lead = content.highlights.isEmpty() ? content.summary : content.highlights.constFirst();
    // Three entries (user, agent, user) give (3 + 1) / 2 = turn 2. A recap that is not daily is
    // called the week's debrief.
    const QString answer
        = QStringLiteral("On \"%1\" (turn %2 of %3): %4")
              .arg(question)
              .arg((transcript->size() + 1) / 2)
              .arg(recap->payload.type == QLatin1StringView(RecapStore::kDaily) ? QStringLiteral("today's briefing")
                                                                                : QStringLiteral("this week's debrief"),
                   lead);
    // tokenCount is worked out from the pieces between spaces: 12 of them give 12 * 4 / 3 = 16.
    HttpReply reply = HttpReply::json(
        200,
        QJsonObject { { QStringLiteral("response"), answer },
                      { QStringLiteral("tokenCount"), qint64(answer.split(QLatin1Char(' ')).size() * 4 / 3) } });
    // Only a successful answer carries the delay; the refusals above return without it.
    reply.delayMs = state.recaps.chatDelayMs;
    return reply;
}

// POST /__test/recap/daily {"organizationId", "state": "ready" | "absent",
// "absentFor"?: N}: N > 0 makes the next N daily requests answer null.
HttpReply setDaily(DevServerState& state, const HttpRequest& request)
{
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    const QJsonObject& o = std::get<QJsonObject>(body);
    const std::optional<QString> organizationId = requiredString(o, QLatin1StringView("organizationId"));
    const QString mode = o.value(QStringLiteral("state")).toString();
    const QJsonValue count = o.value(QStringLiteral("absentFor"));
    if (!organizationId || !state.workspaces.organization(*organizationId))
        return HttpReply::error(400, QStringLiteral("A known organizationId is required"));
    RecapStore& recaps = state.recaps;
    // Dropped for either mode, so "ready" ends a running countdown and "absent" replaces it.
    recaps.dailyAbsentFor.remove(*organizationId);
    if (mode == QLatin1StringView("ready")) {
        recaps.dailyAbsent.remove(*organizationId);
    } else if (mode == QLatin1StringView("absent")) {
        if (count.isUndefined()) {
            recaps.dailyAbsent.insert(*organizationId);
        } else if (count.isDouble() && count.toInteger(-1) > 0) {
            // recapLatest tests the standing absence first, so an entry left here would keep the
            // answer null after the countdown had ended.
            recaps.dailyAbsent.remove(*organizationId);
            // Capped before the narrowing to int: 5000 is stored as 1000. A fraction such as 2.5
            // does not get here, since toInteger(-1) gives -1 for it.
            recaps.dailyAbsentFor.insert(*organizationId, int(std::min<qint64>(count.toInteger(), 1000)));
        } else {
            return HttpReply::error(400, QStringLiteral("absentFor must be a whole number above 0"));
        }
    } else {
        return HttpReply::error(400, QStringLiteral("state must be \"ready\" or \"absent\""));
    }
    return HttpReply::json(200, QJsonObject { { QStringLiteral("ok"), true } });
}

} // namespace

void addRecapRoutes(Router& router, DevServerState& state)
{
    addProcedures(router, state,
                  { { "/api/rpc/recap/inbox", recapInbox },
                    { "/api/rpc/recap/latest", recapLatest },
                    { "/api/rpc/recap/chat", recapChat } });
}

void addRecapTestRoutes(Router& router, DevServerState& state)
{
    // The lambda holds a reference to state, so state must outlive the router's use of it.
    // setDaily takes no session, unlike the procedures above.
    router.add("POST", QLatin1StringView("/__test/recap/daily"),
               [&state](const HttpRequest& r, const RouteParams&) { return setDaily(state, r); });
}

} // namespace devserver

namespace devserver {

namespace {

// The figures of one workspace, counted once and used for both its weekly and its daily recap.
struct WorkspaceActivity {
    RecapStats stats;
    QList<RecapHotChannel> hotChannels;
    QList<RecapKeyThread> keyThreads;
    QList<RecapContributor> contributors;
};

// Walks the shared channels to collect totals, then ranks channels, authors and threads and keeps
// at most three of each. No dates are compared, so the figures cover all stored messages rather
// than the recap's period.
WorkspaceActivity activityOf(DevServerState& state, const QString& organizationId)
{
    ConversationStore& store = state.conversations;
    WorkspaceActivity a;
    QHash<QString, qint64> byAuthor;
    // Both pointers are borrowed from the store, which must not change while the list is in use.
    struct Parent {
        const DevMessage* message;
        const DevChannel* channel;
        qint64 replies = 0;
        qint64 reactions = 0;
    };
    QList<Parent> parents;
    QList<std::pair<const DevChannel*, qint64>> channels;
    QSet<QString> seen;
    // Every member's view together: the workspace's shared conversations.
    for (const DevMembership& m : std::as_const(state.workspaces.memberships)) {
        if (m.organizationId != organizationId)
            continue;
        for (const DevChannel* c : store.channelsOf(m.userId, organizationId)) {
            // A channel turns up once for each of its members, so seen keeps its messages from
            // being counted again.
            if (c->isDirect() || seen.contains(c->id))
                continue;
            seen.insert(c->id);
            const QList<DevMessage>& messages = store.messages(c->id);
            channels.append({ c, qint64(messages.size()) });
            // Maps a parent's id to its index in parents, not to a pointer, since an append may
            // move the elements.
            QHash<QString, qsizetype> parentAt;
            for (const DevMessage& msg : messages) {
                ++a.stats.totalMessages;
                a.stats.totalReactions += msg.reactions.size();
                ++byAuthor[msg.authorId];
                if (msg.parentId) {
                    if (auto it = parentAt.find(*msg.parentId); it != parentAt.end()) {
                        ++parents[*it].replies;
                    } else if (const DevMessage* p = store.message(*msg.parentId)) {
                        // The size before the append is the index the new entry gets. The entry
                        // starts at 1 for the reply in hand; a reply whose parent is not found
                        // counts as a message but opens no thread.
                        parentAt.insert(p->id, parents.size());
                        parents.append({ p, c, 1, qint64(p->reactions.size()) });
                    }
                }
            }
        }
    }
    a.stats.totalChannels = channels.size();
    // Participants are the people who wrote a message, not all members.
    a.stats.totalParticipants = byAuthor.size();
    a.stats.totalThreads = parents.size();

    std::stable_sort(channels.begin(), channels.end(), [](const auto& x, const auto& y) {
        return x.second != y.second ? x.second > y.second : x.first->id < y.first->id;
    });
    QList<std::pair<QString, qint64>> authors;
    for (auto it = byAuthor.cbegin(); it != byAuthor.cend(); ++it)
        authors.append({ it.key(), it.value() });
    // The hash gives no fixed order. Author ids are unique here, so the id settles each tie and an
    // unstable sort is enough.
    std::sort(authors.begin(), authors.end(), [](const auto& x, const auto& y) {
        return x.second != y.second ? x.second > y.second : x.first < y.first;
    });
    QStringList top;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, authors.size()); ++i) {
        top.append(displayName(state, authors[i].first));
        a.contributors.append({ authors[i].first, displayName(state, authors[i].first), authors[i].second });
    }
    for (qsizetype i = 0; i < std::min<qsizetype>(3, channels.size()); ++i) {
        const DevChannel* c = channels[i].first;
        // The hot channels all get the same names: the workspace's top authors, not the channel's
        // own.
        a.hotChannels.append({ c->id, c->name.value_or(c->id), c->type, channels[i].second, top });
    }

    std::stable_sort(parents.begin(), parents.end(), [](const Parent& x, const Parent& y) {
        return x.replies != y.replies ? x.replies > y.replies : x.message->id < y.message->id;
    });
    // The status follows from rank, not from what was said: the thread with the most replies is
    // "resolved", the second "decision_made", the third "open".
    static const std::array statuses { "resolved", "decision_made", "open" };
    for (qsizetype i = 0; i < std::min<qsizetype>(3, parents.size()); ++i) {
        const Parent& p = parents[i];
        const QString subject = subjectOf(p.message->content);
        a.keyThreads.append({ p.message->id, p.channel->id, p.channel->name.value_or(p.channel->id), subject, p.replies,
                              p.reactions, QString::fromLatin1(statuses[i % statuses.size()]),
                              (p.replies == 1 ? QStringLiteral("1 reply") : QStringLiteral("%1 replies").arg(p.replies))
                                  + QStringLiteral(" on \"%1\"; the team is aligned on next steps.").arg(subject) });
    }
    return a;
}

// A thread's status in words, as a person writes it ("decision made").
QString statusWords(const QString& status) { return QString(status).replace(QLatin1Char('_'), QLatin1Char(' ')); }

// Only the UTC date of now matters, so recaps made at different hours of one day cover the same
// period.
RecapPayload recapFor(const WorkspaceActivity& a, const QString& organizationId, bool daily, const QDateTime& now)
{
    const QDate today = now.toUTC().date();
    QDateTime end(today, QTime(0, 0), Qt::UTC);
    QDateTime start = end.addDays(-1);
    if (!daily) {
        // The last Friday evening that has passed, back over the week before.
        const int back = (today.dayOfWeek() - 5 + 7) % 7;
        // dayOfWeek() counts from Monday as 1, so Friday is 5. On a Wednesday back is (3 - 5 + 7)
        // % 7 = 5 days; on a Friday it is 0 and taken as 7, so the current day is not used.
        end = QDateTime(today.addDays(-(back == 0 ? 7 : back)), QTime(18, 0), Qt::UTC);
        // Five days before Friday 18:00 is Sunday 18:00.
        start = end.addDays(-5);
    }
    RecapPayload r;
    // Made of what follows the first underscore and the kind: "org_a" gives "rcp_a_daily". It
    // holds no date, so a workspace's recap has the same id whenever it is seeded.
    r.id = QStringLiteral("rcp_%1_%2")
               .arg(organizationId.section(QLatin1Char('_'), 1),
                    daily ? QStringLiteral("daily") : QStringLiteral("weekly"));
    r.type = QString::fromLatin1(daily ? RecapStore::kDaily : RecapStore::kWeekly);
    r.periodStart = isoTime(start);
    r.periodEnd = isoTime(end);
    r.model = QStringLiteral("zelk-recap-dev");
    // Six hours, 17 seconds and 250 ms after the end: 06:00:17.250 UTC for a daily recap,
    // 00:00:17.250 on Saturday for a weekly one.
    r.createdAt = isoTime(end.addSecs(6 * 3600 + 17).addMSecs(250));
    RecapContent& c = r.content;
    c.stats = a.stats;
    c.hotChannels = a.hotChannels;
    c.keyThreads = a.keyThreads;
    const QString busiest = a.hotChannels.isEmpty() ? QStringLiteral("no channel") : a.hotChannels.first().channelName;
    c.summary = QStringLiteral("%1 messages across %2 channels from %3 people; #%4 was the busiest.")
                    .arg(a.stats.totalMessages)
                    .arg(a.stats.totalChannels)
                    .arg(a.stats.totalParticipants)
                    .arg(busiest);
    // recapChat quotes the first highlight, so this line is what its answers carry.
    c.highlights.append(QStringLiteral("#%1 carried most of the conversation").arg(busiest));
    for (const RecapKeyThread& t : a.keyThreads)
        c.highlights.append(QStringLiteral("%1 (%2)").arg(t.subject, statusWords(t.status)));
    // A weekly recap leaves these three fields at their defaults.
    if (daily) {
        r.tokenCount = 1200 + a.stats.totalMessages;
        c.openItems = QList<QString> { QStringLiteral("Confirm the owner of the open thread"),
                                       QStringLiteral("Reply to the client channel before noon") };
        c.contributors = a.contributors;
    }
    return r;
}

} // namespace

// Appends without clearing, so a second call would add the recaps and decisions again under the
// same ids.
void seedRecaps(DevServerState& state)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const DevOrganization& org : std::as_const(state.workspaces.organizations)) {
        const WorkspaceActivity a = activityOf(state, org.id);
        // The weekly recap goes in first: latest() searches from the end, so a request without a
        // type gets the daily one.
        state.recaps.recaps.append({ org.id, recapFor(a, org.id, false, now) });
        const RecapPayload daily = recapFor(a, org.id, true, now);
        state.recaps.recaps.append({ org.id, daily });

        // Decisions on the busiest channels, the first message as the thread.
        static const std::array subjects { "Ship the onboarding flow on Thursday?", "Move the weekly sync to mornings?",
                                           "Which plan goes to the client?" };
        static const std::array summaries {
            "Most people are for Thursday; QA wants one more day for the invoice export.",
            "Two time zones prefer mornings; nobody has objected yet.",
            "The team is split between the yearly and the monthly plan; pricing has the last word."
        };
        // Bounded by both lists: a workspace with two ranked channels gets two decisions, one with
        // none gets none.
        for (qsizetype i = 0; i < std::min<qsizetype>(qsizetype(subjects.size()), a.hotChannels.size()); ++i) {
            const RecapHotChannel& c = a.hotChannels[i];
            const QList<DevMessage>& messages = state.conversations.messages(c.channelId);
            // A channel without messages gets a made-up id such as "msg_decision_org_a_0", so the
            // decision still has a parent id.
            const QString parent
                = messages.isEmpty() ? QStringLiteral("msg_decision_%1_%2").arg(org.id).arg(i) : messages.first().id;
            state.recaps.decisions.append({ org.id,
                                            { parent, c.channelId, c.channelName, QString::fromUtf8(subjects[i]),
                                              QString::fromUtf8(summaries[i]), daily.id } });
        }
    }
}

} // namespace devserver
