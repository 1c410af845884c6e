/*
 * Carries calls between two members of a workspace from ring to end. handle() takes the clients'
 * messages: "voice:call" goes to placeCall(), which puts a Call with a ring timer into m_calls,
 * and the others look their call up there and lead to answer(), end() or a logged refusal. The
 * ring time-out, a lost connection and the control route also finish calls through end(), which
 * takes the call out of m_calls before it tells the parties. Call events to clients pass through
 * deliver(), which may hold them back. Delayed steps keep a call's id and look it up again, since
 * it may be over by then.
 */
#include "CallSwitchboard.h"

#include "JsonInput.h"
#include "Router.h"

#include "model/Log.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace devserver {

namespace {

// The prefix and the first 16 hex digits of a fresh UUID: "call_" gives a text of 21 characters.
QString newId(QLatin1StringView prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).left(16);
}

// The two ids are sorted, so both sides build the same key: "u2" calling "u1" and "u1" calling
// "u2" both give "call:u1_u2". It names a pair of people, not one particular call.
QString pendingKey(const QString& a, const QString& b)
{
    return QStringLiteral("call:") + std::min(a, b) + QLatin1Char('_') + std::max(a, b);
}

} // namespace

CallSwitchboard::CallSwitchboard(DevServerState& state, Sender sender, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_send(std::move(sender))
{
    // Default settings still go through configure(), so that a media key exists before the first
    // call is answered.
    configure({});
}

CallSwitchboard::~CallSwitchboard() = default;

// Replaces the settings as a whole. Timers already running keep the interval they were started
// with.
void CallSwitchboard::configure(CallSettings settings)
{
    m_settings = std::move(settings);
    // answer() dereferences the key without a check, so it must be set here. Each call without a
    // key draws a new one, and tokens signed with the former key no longer match it.
    if (!m_settings.mediaKey)
        m_settings.mediaKey = MediaSigningKey::random();
}

// Only logs; the client gets no reply from here. placeCall() sends its own "voice:call-ended"
// because its caller is waiting for an outcome.
void CallSwitchboard::refuse(const QString& userId, const QString& type, const QString& why) const
{
    Log::line(QStringLiteral("[DevServer] %1 from %2 refused: %3").arg(type, userId, why));
}

QString CallSwitchboard::displayName(const QString& userId) const
{
    const User* user = const_cast<DevServerState&>(m_state).user(userId);
    if (!user)
        return QStringLiteral("Unknown");
    // The email stands in only when no name is set; a name that is set but empty is used as it is.
    return user->name.value_or(user->email);
}

void CallSwitchboard::sendBoth(const CallInfo& call, const QString& type, const QJsonObject& payload)
{
    deliver(call.callerId, type, payload);
    deliver(call.calleeId, type, payload);
}

void CallSwitchboard::deliver(const QString& userId, const QString& type, const QJsonObject& payload)
{
    // Without a delay the sender runs before this returns, so callers must have their state in
    // order before they deliver. With one, the texts are copied into the timer's closure, and the
    // message is dropped if the switchboard is destroyed first.
    if (m_settings.eventDelayMs <= 0)
        return m_send(userId, type, payload);
    // Timers of one length fire in the order they were started.
    QTimer::singleShot(int(std::clamp<qint64>(m_settings.eventDelayMs, 0, INT_MAX)), this,
                       [this, userId, type, payload] { m_send(userId, type, payload); });
}

void CallSwitchboard::handle(const QString& userId, const QString& workspaceId, const QString& type,
                             const QJsonObject& payload)
{
    if (type == QLatin1StringView("voice:call"))
        return placeCall(userId, workspaceId, payload);

    const std::optional<QString> key = requiredString(payload, QLatin1StringView("callId"));
    if (!key)
        return refuse(userId, type, QStringLiteral("no call id"));
    const bool isCancel = type == QLatin1StringView("voice:cancel");
    const bool isEnd = type == QLatin1StringView("voice:end");
    // A cancel may name the call by its pending key, as the caller may hang up before learning the
    // id; an end may name it by its room. Other messages need the id itself.
    Call* call = find(*key, userId, isCancel, isEnd);
    if (!call)
        return refuse(userId, type, QStringLiteral("no such call: ") + *key);
    CallInfo& info = call->info;
    const bool isCaller = info.callerId == userId;
    const bool isCallee = info.calleeId == userId;

    if (type == QLatin1StringView("voice:answer") || type == QLatin1StringView("voice:decline")) {
        if (!isCallee)
            return refuse(userId, type, QStringLiteral("not the callee of ") + info.id);
        // Also stops a second answer, which would restart the duration clock and send new tokens.
        if (info.answered)
            return refuse(userId, type, info.id + QStringLiteral(" is no longer ringing"));
        if (type == QLatin1StringView("voice:answer"))
            return answer(*call, false);
        end(info.id, QStringLiteral("declined"));
        return;
    }
    if (isCancel) {
        if (!isCaller)
            return refuse(userId, type, QStringLiteral("not the caller of ") + info.id);
        if (info.answered)
            return refuse(userId, type, info.id + QStringLiteral(" is no longer ringing"));
        end(info.id, QStringLiteral("cancelled"));
        return;
    }
    if (isEnd) {
        if (!isCaller && !isCallee)
            return refuse(userId, type, QStringLiteral("not a party of ") + info.id);
        // A party whose side failed says so; the other is told that reason.
        const bool failed = payload.value(QLatin1StringView("reason")).toString() == QLatin1StringView("error");
        // An end sent while the call still rings counts as "cancelled", whichever party sent it.
        // Only "completed" makes end() add a duration.
        end(info.id,
            failed              ? QStringLiteral("error")
                : info.answered ? QStringLiteral("completed")
                                : QStringLiteral("cancelled"));
        return;
    }
    refuse(userId, type, QStringLiteral("unknown call message"));
}

void CallSwitchboard::placeCall(const QString& callerId, const QString& workspaceId, const QJsonObject& payload)
{
    const QString type = QStringLiteral("voice:call");
    const std::optional<QString> target = requiredString(payload, QLatin1StringView("targetUserId"));
    if (!target)
        return refuse(callerId, type, QStringLiteral("no target"));
    // A caller whose client came back cannot be in the call it left.
    endCallsOf(callerId, true);
    // The first check that fails gives the reason; an empty text after them means the call may go
    // ahead.
    QString why;
    if (*target == callerId)
        why = QStringLiteral("a call to oneself");
    else if (!m_state.user(*target))
        why = QStringLiteral("unknown user ") + *target;
    else if (!m_state.workspaces.isMember(workspaceId, *target))
        why = *target + QStringLiteral(" is not a member of ") + workspaceId;
    else if (inCall(callerId))
        // One call per person at a time: each would ring, hold a timer and a room.
        why = QStringLiteral("a call of theirs is still going");
    // Looked at only once the other checks have passed, so "busy" is reported just for a target
    // who could otherwise be called; the other refusals reach the caller as "error".
    const bool busy = why.isEmpty() && inCall(*target);
    if (busy)
        why = *target + QStringLiteral(" is busy in another call");
    if (!why.isEmpty()) {
        refuse(callerId, type, why);
        // Named as the caller names a call the server has not named yet.
        deliver(callerId, QStringLiteral("voice:call-ended"),
                { { QStringLiteral("callId"), pendingKey(callerId, *target) },
                  { QStringLiteral("reason"), busy ? QStringLiteral("busy") : QStringLiteral("error") } });
        return;
    }

    auto call = std::make_shared<Call>();
    // Filled by position: id, room, workspace, caller, callee, answered. Most are plain texts, so
    // a swap would still compile.
    call->info = {
        newId(QLatin1StringView("call_")), newId(QLatin1StringView("room_")), workspaceId, callerId, *target, false
    };
    call->ringTimer = std::make_unique<QTimer>();
    call->ringTimer->setSingleShot(true);
    const QString callId = call->info.id;
    connect(call->ringTimer.get(), &QTimer::timeout, this,
            [this, callId] { end(callId, QStringLiteral("no_answer")); });
    // The time-out fires from the event loop, so even with a ring time of 0 the call is in m_calls
    // before end() looks for it.
    call->ringTimer->start(int(std::clamp<qint64>(m_settings.ringTimeoutMs, 0, INT_MAX)));
    m_calls.insert(callId, call);

    deliver(*target, QStringLiteral("voice:ring"),
            { { QStringLiteral("callId"), callId },
              { QStringLiteral("callerId"), callerId },
              { QStringLiteral("callerName"), displayName(callerId) } });
    deliver(callerId, QStringLiteral("voice:call-state"),
            { { QStringLiteral("callId"), callId }, { QStringLiteral("status"), QStringLiteral("ringing") } });

    // Signed in, the answering member answers like anyone else; who answers
    // is settled now, as the ring goes out.
    if (!m_settings.answeringMemberId.isEmpty() && *target == m_settings.answeringMemberId && !connected(*target)) {
        // A cancel or the ring time-out may have ended it by then.
        QTimer::singleShot(int(std::clamp<qint64>(m_settings.memberAnswerAfterMs, 0, INT_MAX)), this, [this, callId] {
            // Gives a null pointer once the call is gone. The copied shared pointer also keeps the
            // call alive while answer() runs.
            const auto call = m_calls.value(callId);
            if (call && !call->info.answered)
                answer(*call, true);
        });
    }
}

// Ringing calls count as well as answered ones, on either side.
bool CallSwitchboard::inCall(const QString& userId) const
{
    return std::any_of(m_calls.cbegin(), m_calls.cend(),
                       [&userId](const auto& c) { return c->info.callerId == userId || c->info.calleeId == userId; });
}

void CallSwitchboard::stopRinging(Call& call)
{
    // The time-out may be what ends the call: its timer goes on a later turn.
    if (call.ringTimer) {
        // deleteLater() because this may run inside the timer's own signal. release() leaves the
        // pointer null, so the second pass, from end() after an answer, does nothing.
        call.ringTimer->stop();
        call.ringTimer.release()->deleteLater();
    }
}

// Callers check first that the call still rings. The state is changed and the ring timer stopped
// before anyone is told, so no time-out can end an answered call as "no_answer".
void CallSwitchboard::answer(Call& call, bool byServer)
{
    CallInfo& info = call.info;
    info.answered = true;
    info.answeredByServer = byServer;
    stopRinging(call);
    call.sinceAnswer.start();
    Q_EMIT callAnswered(info);
    sendBoth(info, QStringLiteral("voice:call-state"),
             { { QStringLiteral("callId"), info.id }, { QStringLiteral("status"), QStringLiteral("connected") } });
    // Seconds, read once, so both tokens cover the same span.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QString& party : { info.callerId, info.calleeId }) {
        // The member the server answers for is in the room without a client;
        // a client signed in as them later must not take that place.
        if (byServer && party == info.calleeId)
            continue;
        // Each party gets a token of its own, with their user id as identity, for the room they
        // share.
        MediaGrant grant;
        grant.identity = party;
        grant.name = displayName(party);
        grant.room = info.roomName;
        grant.notBefore = now;
        grant.expiresAt = now + kTokenLifetimeSeconds;
        deliver(party, QStringLiteral("voice:token"),
                { { QStringLiteral("url"), m_settings.mediaUrl },
                  { QStringLiteral("token"), mintMediaToken(*m_settings.mediaKey, grant) },
                  { QStringLiteral("roomName"), info.roomName } });
    }
}

// Tries the id first, then scans for the other keys the message allows. A pending key matches only
// a ringing call this user placed; a room name matches whoever asks, so handle() still checks that
// they are a party. The pointer is owned by m_calls.
CallSwitchboard::Call* CallSwitchboard::find(const QString& key, const QString& userId, bool byPendingKey, bool byRoom)
{
    if (const auto it = m_calls.constFind(key); it != m_calls.constEnd())
        return it->get();
    for (const auto& call : std::as_const(m_calls)) {
        const CallInfo& info = call->info;
        if (byPendingKey && info.callerId == userId && !info.answered
            && pendingKey(info.callerId, info.calleeId) == key)
            return call.get();
        if (byRoom && info.roomName == key)
            return call.get();
    }
    return nullptr;
}

void CallSwitchboard::connectionLost(const QString& userId)
{
    // One timer per user, created on first use. Starting it again restarts the wait: with 5000 ms
    // and losses at 0 s and 3 s, the check comes at 8 s.
    QTimer*& timer = m_goneTimers[userId];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, userId] {
            if (QTimer* done = m_goneTimers.take(userId))
                done->deleteLater();
            if (connected(userId))
                Log::line(QStringLiteral("[DevServer] %1 is back; their calls go on").arg(userId));
            else
                endCallsOf(userId);
        });
    }
    timer->start(int(std::clamp<qint64>(m_settings.partyGoneAfterMs, 0, INT_MAX)));
}

// Only marks the calls, which go on. The mark matters when this user places a new call:
// placeCall() then ends the marked ones first.
void CallSwitchboard::partyReturned(const QString& userId)
{
    for (const auto& call : std::as_const(m_calls)) {
        if (call->info.callerId == userId || call->info.calleeId == userId)
            call->returned.insert(userId);
    }
}

void CallSwitchboard::endCallsOf(const QString& userId, bool returnedOnly)
{
    // Collected as copies first, because end() removes entries from m_calls and would upset a loop
    // over it.
    QList<CallInfo> ending;
    for (const auto& call : std::as_const(m_calls))
        if ((call->info.callerId == userId || call->info.calleeId == userId)
            && (!returnedOnly || call->returned.contains(userId)))
            ending.append(call->info);
    for (const CallInfo& info : std::as_const(ending)) {
        // An answered call is "completed"; a ringing one is "cancelled" if the caller left and
        // "no_answer" if the callee did.
        const QString reason = info.answered ? QStringLiteral("completed")
            : info.callerId == userId        ? QStringLiteral("cancelled")
                                             : QStringLiteral("no_answer");
        Log::line(QStringLiteral("[DevServer] %1 is %2: %3 ended (%4)")
                      .arg(userId, returnedOnly ? QStringLiteral("back") : QStringLiteral("gone"), info.id, reason));
        // A client that came back knows nothing of it, and would take its
        // end for that of the call it is placing.
        end(info.id, reason, returnedOnly ? userId : QString());
    }
}

QList<CallSwitchboard::CallInfo> CallSwitchboard::calls() const
{
    QList<CallInfo> out;
    for (const auto& call : m_calls)
        out.append(call->info);
    return out;
}

bool CallSwitchboard::end(const QString& callId, const QString& reason, const QString& untold)
{
    // Taking the call out first makes a second end return false and send nothing. The local
    // pointer keeps the Call alive to the end of this method, which matters because callId may
    // refer to the id stored inside it.
    const std::shared_ptr<Call> call = m_calls.take(callId);
    if (!call)
        return false;
    stopRinging(*call);
    QJsonObject ended { { QStringLiteral("callId"), callId }, { QStringLiteral("reason"), reason } };
    // Whole seconds, rounded down: 61900 ms gives 61. A call that was never answered gets no
    // duration, even when a control request ends it as "completed".
    if (call->info.answered && reason == QLatin1StringView("completed"))
        ended.insert(QStringLiteral("duration"), call->sinceAnswer.elapsed() / 1000);
    for (const QString& party : { call->info.callerId, call->info.calleeId }) {
        if (party != untold)
            deliver(party, QStringLiteral("voice:call-ended"), ended);
    }
    // Listeners find the call already gone from calls(). With an event delay, the clients may not
    // have heard yet.
    Q_EMIT callEnded(call->info, reason);
    return true;
}

// The handlers hold the switchboard by reference, so it must outlive the router's use of them.
void addCallControlRoutes(Router& router, CallSwitchboard& calls,
                          std::function<int(const QString& userId, const QString& text)> sendRaw)
{
    router.add("GET", QStringLiteral("/__test/calls"), [&calls](const HttpRequest&, const RouteParams&) {
        QJsonArray out;
        for (const CallSwitchboard::CallInfo& c : calls.calls())
            out.append(QJsonObject { { QStringLiteral("callId"), c.id },
                                     { QStringLiteral("roomName"), c.roomName },
                                     { QStringLiteral("workspaceId"), c.workspaceId },
                                     { QStringLiteral("callerId"), c.callerId },
                                     { QStringLiteral("calleeId"), c.calleeId },
                                     { QStringLiteral("answered"), c.answered } });
        return HttpReply::json(200, out);
    });
    router.add("POST", QStringLiteral("/__test/calls/end"), [&calls](const HttpRequest& r, const RouteParams&) {
        auto body = jsonObjectBody(r);
        if (auto* refused = std::get_if<HttpReply>(&body))
            return *refused;
        const QJsonObject& o = std::get<QJsonObject>(body);
        const auto callId = requiredString(o, QLatin1StringView("callId"));
        const QJsonValue reason = o.value(QStringLiteral("reason"));
        if (!callId || !reason.isString())
            return HttpReply::error(400, QStringLiteral("Needs \"callId\" and \"reason\" texts"));
        // The reason is passed on as given, an empty text included, and is not limited to those
        // the server uses itself.
        if (!calls.end(*callId, reason.toString()))
            return HttpReply::error(404, QStringLiteral("No such call"));
        return HttpReply::json(200, QJsonObject { { QStringLiteral("ended"), true } });
    });
    router.add(
        "POST", QStringLiteral("/__test/sockets/send"),
        [sendRaw = std::move(sendRaw)](const HttpRequest& r, const RouteParams&) {
            auto body = jsonObjectBody(r);
            if (auto* refused = std::get_if<HttpReply>(&body))
                return *refused;
            const QJsonObject& o = std::get<QJsonObject>(body);
            const auto userId = requiredString(o, QLatin1StringView("userId"));
            const QJsonValue text = o.value(QStringLiteral("text"));
            if (!userId || !text.isString())
                return HttpReply::error(400, QStringLiteral("Needs \"userId\" and \"text\" texts"));
            // The text is not parsed here, so malformed messages can be sent too, and it goes past
            // deliver() and its delay. "sent" is the number sendRaw returns.
            return HttpReply::json(200, QJsonObject { { QStringLiteral("sent"), sendRaw(*userId, text.toString()) } });
        });
}

} // namespace devserver
