/*
 * Runs the one voice call from dialling or ringing to its end, between the server's call events,
 * the media room and the user. User operations and server events change a copy of the current call
 * and pass it through one setter, which logs and signals. A media token starts the join of a room,
 * whose events come back from other threads through RoomEvents. The call counts as connected only
 * when server, room and remote sound have all reported. Coroutines check after each wait that the
 * repository, the call and the join they began for are still current, because any of these can
 * change meanwhile.
 */
#include "session/CallRepository.h"

#include "model/Log.h"
#include "platform/MicrophonePermission.h"
#include "platform/PluginFile.h"
#include "platform/SoundPlayback.h"
#include "realtime/WebSocketService.h"
#include "session/MemberRepository.h"

#include <QFuture>
#include <QMetaObject>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <mutex>

namespace {

constexpr QLatin1StringView kCallRepositoryTag { "[Call]" };

void log(const QString& text) { Log::line(kCallRepositoryTag, text); }

// The error must not be null, as std::rethrow_exception requires. The media client's own error is
// caught ahead of the general one, so its description wins over what().
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MediaError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A media address that never answered (nothing listening, or nothing that
// speaks its protocol), as against one that answered and then failed.
CallRepository::Failure failureOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MediaError& e) {
        const int code = e.code();
        // The domain is checked first, since a code means something only within its own domain:
        // the same number from elsewhere falls through to mediaNotConnected.
        if (e.domain() == MediaError::kDomain
            && (code == MediaError::kTimedOut || code == MediaError::kSignallingLost
                || code == MediaError::kUnavailable))
            return CallRepository::Failure::mediaServerSilent;
    } catch (...) {
    }
    return CallRepository::Failure::mediaNotConnected;
}

// Neither cancelled nor a deleted room, in the media client's own terms.
bool isRetryable(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MediaError& e) {
        return e.domain() != MediaError::kDomain
            || (e.code() != MediaError::kCancelled && e.code() != MediaError::kRoomDeleted);
    } catch (...) {
        // An error of unknown type counts as passing trouble; the limit on join attempts keeps
        // this from going on for ever.
        return true;
    }
}

// Once per process, on the plugins' thread, which the exit does not wait
// for (the first start of GStreamer can take seconds); a join waits for it
// instead. The factory is kept for the life of the process, so a warm-up
// still running at exit never drops the last reference to it.
QFuture<void>& warmUp()
{
    // Before the first warm-up this is a default-constructed future, which Qt reports as finished,
    // so waiting on it would not block.
    static QFuture<void> future;
    return future;
}

void startWarmUp(const std::shared_ptr<MediaRoomFactory>& factory)
{
    static std::shared_ptr<MediaRoomFactory>* kept = nullptr;
    // The first factory handed in is the one warmed up, and later calls return here. The check
    // takes no lock, so calls belong on one thread.
    if (kept)
        return;
    kept = new std::shared_ptr<MediaRoomFactory>(factory);
    auto promise = std::make_shared<QPromise<void>>();
    // Started, and its future published, before the work is posted: a join that looks at warmUp()
    // straight afterwards finds an unfinished future and waits for it.
    promise->start();
    warmUp() = promise->future();
    runOnPluginThread([factory = kept->get(), promise] {
        factory->warmUp();
        promise->finish();
    });
}

// Whether the field took a value unequal to the one it held.
template <class T> bool assignIfChanged(T& field, T value)
{
    // An equal value is not assigned, so the setters built on this emit nothing for it. That lets
    // callers pass a whole copied record without first checking whether they changed it.
    if (rec::valueEq(field, value))
        return false;
    field = std::move(value);
    return true;
}

// An empty optional becomes an invalid QVariant, which QML reads as undefined.
template <class T> QVariant optionalValue(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

QVariantList deviceValues(const QList<PulseAudioDevice>& devices)
{
    QVariantList out;
    for (const PulseAudioDevice& d : devices)
        out.append(QVariant::fromValue(d));
    return out;
}

} // namespace

// Hands the media client's calls, made on its own threads, to the
// repository's thread; after the repository is gone they go nowhere.
class CallRepository::RoomEvents final : public MediaRoomDelegate {
public:
    explicit RoomEvents(CallRepository* target)
        : m_target(target)
    {
    }

    // Waits for a post() in progress on another thread. Once it returns, no later post() can reach
    // the target.
    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }

    void roomDidUpdateConnectionState(MediaRoom& room, MediaConnectionState state, MediaConnectionState) override
    {
        // Worked out here, on the media client's thread, so that the repository's thread gets a
        // plain flag and need not walk the room's participants. It brings back the audible mark
        // after a reconnect, when no new subscription may be reported.
        bool subscribed = false;
        for (const MediaRemoteParticipant& participant : room.remoteParticipants()) {
            subscribed = std::any_of(participant.audioTracks.cbegin(), participant.audioTracks.cend(),
                                     [](const MediaTrackPublication& t) { return t.isSubscribed; });
            if (subscribed)
                break;
        }
        // The room travels as a bare address that the repository only compares with the room it
        // holds and does not dereference, so a late event does not need the room to be alive.
        post([from = &room, state, subscribed](CallRepository& r) {
            r.applyRoomConnectionState(from, state, subscribed);
        });
    }
    void roomDidSubscribeTrack(MediaRoom& room, const MediaRemoteParticipant&,
                               const MediaTrackPublication& publication) override
    {
        if (publication.kind == MediaTrackKind::audio)
            post([from = &room](CallRepository& r) { r.markRemoteAudible(from); });
    }
    void roomDidUnsubscribeTrack(MediaRoom&, const MediaRemoteParticipant&, const MediaTrackPublication&) override { }
    void roomDidLoseAudio(MediaRoom& room, const QString& description) override
    {
        post([from = &room, description](CallRepository& r) { r.handleAudioLost(from, description); });
    }

private:
    void post(std::function<void(CallRepository&)> work)
    {
        // Under the lock, so the repository cannot be half gone; once it is
        // gone, Qt drops what was posted to it.
        std::lock_guard lock(m_mutex);
        if (!m_target)
            return;
        QMetaObject::invokeMethod(
            m_target, [target = m_target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
    }

    std::mutex m_mutex;
    CallRepository* m_target;
};

// The ringtone player is built in the initialiser list, before the body fills the gaps, so it
// picks its own fallback for the sounds. It also reads m_platform, which therefore has to be
// declared ahead of it in the class.
CallRepository::CallRepository(WebSocketService& webSocketService, MemberRepository& memberRepository, Clock& clock,
                               Platform platform, QObject* parent)
    : QObject(parent)
    , m_webSocketService(&webSocketService)
    , m_memberRepository(&memberRepository)
    , m_clock(&clock)
    , m_platform(std::move(platform))
    , m_roomEvents(std::make_shared<RoomEvents>(this))
    , m_ringtonePlayer(m_platform.sounds ? m_platform.sounds : systemSoundBackend())
{
    if (!m_platform.mediaRooms)
        m_platform.mediaRooms = unavailableMediaRoomFactory();
    if (!m_platform.audioManager)
        m_platform.audioManager = noMediaAudioManager();
    if (!m_platform.deviceEnumerator)
        m_platform.deviceEnumerator = noAudioDeviceEnumerator();
    if (!m_platform.systemDefaultDevice)
        m_platform.systemDefaultDevice = noSystemDefaultAudioDevice();
    if (!m_platform.microphone)
        m_platform.microphone = systemMicrophonePermission();
    if (!m_platform.wallClock)
        m_platform.wallClock = [] { return QDateTime::currentDateTimeUtc(); };

    // Last, because installing the device handlers connects to the enumerator and the audio
    // manager and reads both at once; neither may still be null.
    installVoiceHandlers();
    installAudioDeviceHandlers();
}

void CallRepository::warmUpMedia() { startWarmUp(m_platform.mediaRooms); }

QFuture<void> CallRepository::mediaWarmUp() { return warmUp(); }

CallRepository::~CallRepository()
{
    // First of all, so that the disconnect below and any event still under way find no repository
    // to call.
    m_roomEvents->detach();
    stopDurationTimer();
    if (m_room)
        disconnectRoom(std::exchange(m_room, nullptr));
}

// ---- Wiring ----

void CallRepository::installVoiceHandlers()
{
    // Connected after whatever listened before, so those hear each event
    // first; with this object as the context, none reaches it once it is gone.
    WebSocketService& ws = *m_webSocketService;
    connect(&ws, &WebSocketService::voiceToken, this, &CallRepository::handleVoiceToken);
    connect(&ws, &WebSocketService::voiceRing, this, &CallRepository::handleVoiceRing);
    connect(&ws, &WebSocketService::voiceCallState, this, &CallRepository::handleVoiceCallState);
    connect(&ws, &WebSocketService::voiceCallEnded, this, &CallRepository::handleVoiceCallEnded);
    // Whether the connection came or went, the remembered cancels are dropped. One left over could
    // swallow the "ringing" of a later call, which would then stay without its id.
    connect(&ws, &WebSocketService::isPresenceConnectedChanged, this, [this] { m_cancelledRequests.clear(); });
}

void CallRepository::installAudioDeviceHandlers()
{
    connect(m_platform.deviceEnumerator.get(), &AudioDeviceEnumerator::changed, this,
            &CallRepository::refreshAudioDevices);
    // Emitted on any thread; always heard on a later turn of this one.
    connect(m_platform.audioManager.get(), &MediaAudioManager::devicesUpdated, this,
            &CallRepository::audioManagerDidUpdateDevices, Qt::QueuedConnection);
    // Fills the lists and selections at once instead of waiting for the first change.
    refreshAudioDevices();
}

// ---- User operations ----

QCoro::Task<bool> CallRepository::requestMicrophoneAccess(std::shared_ptr<MicrophonePermission> permission)
{
    // Only notDetermined suspends; a settled permission answers within the same turn. The shared
    // pointer is taken by value, so the permission object outlives the wait even if the repository
    // does not.
    switch (permission->status()) {
    case MicrophonePermission::Status::authorized:
        co_return true;
    case MicrophonePermission::Status::notDetermined:
        co_return co_await permission->requestAccess();
    case MicrophonePermission::Status::restricted:
    case MicrophonePermission::Status::denied:
        break;
    }
    co_return false;
}

// Returns before the call exists when the permission has to be asked for. The task is dropped on
// purpose: a QCoro task starts at once and runs on without an owner.
void CallRepository::startCall(const QString& userId, const QString& displayName)
{
    if (m_currentCall)
        return;
    warmUpMedia();
    beginOutgoingCall(QPointer(this), userId, displayName);
}

QCoro::Task<void> CallRepository::beginOutgoingCall(QPointer<CallRepository> self, QString userId, QString displayName)
{
    const bool granted = co_await requestMicrophoneAccess(self->m_platform.microphone);
    if (!self)
        co_return;
    if (!granted) {
        log(QStringLiteral("Microphone access denied for outgoing call"));
        co_return;
    }
    // Checked again after startCall(), because a call may have come in while the permission
    // question was open.
    if (self->m_currentCall)
        co_return;
    // Set before the call is announced: a listener that cancels at once needs it to build the key
    // for a call without an id.
    self->m_pendingOutgoingTargetUserId = userId;
    self->setLastEndReason(std::nullopt);
    // Tells one call from the next even while neither has an id, so a join begun for the last call
    // does not take this one for its own.
    ++self->m_callSerial;
    self->setCurrentCall(
        self->newCall(QString(), CallRole::caller, self->resolvePeer(userId, displayName), CallState::outgoing));
    self->updateRingtone();
    self->m_webSocketService->sendVoiceCall(userId);
}

void CallRepository::acceptCall()
{
    if (!m_currentCall || m_currentCall->state != CallState::ringing)
        return;
    answerIncomingCall(QPointer(this), *m_currentCall);
}

QCoro::Task<void> CallRepository::answerIncomingCall(QPointer<CallRepository> self, Call accepted)
{
    const bool granted = co_await requestMicrophoneAccess(self->m_platform.microphone);
    if (!self)
        co_return;
    if (!granted) {
        log(QStringLiteral("Microphone access denied — declining incoming call"));
        self->declineCall();
        co_return;
    }
    // During the permission question the call may have ended, or ended and been followed by
    // another that rings. The id from the moment of accepting tells these apart, so only the call
    // the user accepted is answered.
    const std::optional<Call>& current = self->m_currentCall;
    if (!current || current->state != CallState::ringing || current->id != accepted.id)
        co_return;
    Call call = *current;
    call.isLocalReady = false;
    call.isRemoteAudible = false;
    // Only connecting: the media token that the server sends leads to the join, and
    // promoteCallIfReady() does the rest.
    call.state = CallState::connecting;
    self->setCurrentCall(call);
    self->updateRingtone();
    self->m_webSocketService->sendVoiceAnswer(call.id);
}

void CallRepository::declineCall()
{
    if (!m_currentCall || m_currentCall->state != CallState::ringing)
        return;
    // Sent before endCall(), which empties the current call and its id with it.
    m_webSocketService->sendVoiceDecline(m_currentCall->id);
    endCall(CallEndReason::declined);
}

void CallRepository::cancelCall()
{
    if (!m_currentCall || m_currentCall->state != CallState::outgoing)
        return;
    // Until the server names the call, the cancel goes out under the key built from both user ids.
    // Without a signed-in user there is no key; the call then ends here and nothing is sent.
    const std::optional<QString> key
        = m_currentCall->id.isEmpty() ? pendingCallKey(m_pendingOutgoingTargetUserId) : m_currentCall->id;
    if (key) {
        m_webSocketService->sendVoiceCancel(*key);
        // Its "ringing" is still on the way, and must not name the redial.
        if (m_currentCall->id.isEmpty())
            m_cancelledRequests.append({ m_clock->now(), *key });
    }
    endCall(CallEndReason::cancelled);
}

std::optional<QString> CallRepository::pendingCallKey(const std::optional<QString>& targetUserId) const
{
    const std::optional<QString> me = currentUserIdProvider ? currentUserIdProvider() : std::nullopt;
    if (!targetUserId || !me)
        return std::nullopt;
    // Sorted, so that both sides arrive at the same key whoever calls: for users "u7" and "u2" it
    // is "call:u2_u7" in either direction. The order is QString's plain comparison, which does not
    // depend on the locale.
    QStringList ids { *me, *targetUserId };
    std::sort(ids.begin(), ids.end());
    return QStringLiteral("call:") + ids.join(QLatin1Char('_'));
}

void CallRepository::hangUp()
{
    if (!m_currentCall)
        return;
    // Before the call is answered, hanging up means cancel for the caller and decline for the
    // callee. Afterwards it is an ordinary end, recorded as completed even if the media never
    // connected.
    switch (m_currentCall->state) {
    case CallState::outgoing:
        return cancelCall();
    case CallState::ringing:
        return declineCall();
    case CallState::connecting:
    case CallState::connected:
        if (!m_currentCall->id.isEmpty())
            m_webSocketService->sendVoiceEnd(m_currentCall->id);
        return endCall(CallEndReason::completed);
    }
}

void CallRepository::toggleMute()
{
    if (!m_currentCall)
        return;
    Call call = *m_currentCall;
    // Without a room only the flag changes; connectToCallRoom() applies it once a room is
    // connected, so muting while it still rings is not lost.
    call.isMuted = !call.isMuted;
    setCurrentCall(call);
    // The room held now, even if the call ends before this runs.
    if (m_room)
        setMicrophoneEnabled(m_room, !call.isMuted);
}

QCoro::Task<void> CallRepository::setMicrophoneEnabled(std::shared_ptr<MediaRoom> room, bool enabled)
{
    try {
        co_await room->setMicrophoneEnabled(enabled);
    } catch (...) {
        // The flag keeps the user's choice; nothing to correct.
    }
}

// Unlike endCall(), this also forgets the ended ids and cancelled requests, records no reason and
// tells the server nothing. A join still under way stops by itself, since isCurrentJoin() is false
// without a current call.
void CallRepository::reset()
{
    stopDurationTimer();
    m_pendingOutgoingTargetUserId.reset();
    m_seenRingCallIds.clear();
    m_ringtonePlayer.stop();
    releaseRoom();
    setConnectionState(ConnectionState::disconnected);
    setCurrentCall(std::nullopt);
    setLastEndReason(std::nullopt);
    m_endedCallIds.clear();
    m_cancelledRequests.clear();
}

// ---- Server events ----

void CallRepository::handleVoiceCallEnded(const QString& callId, const QString& reason, const std::optional<qint64>&)
{
    // The end of a call that only rang here while another went on, or the
    // late echo of one that ended here, must not end the call in progress
    // nor replace why the last one ended.
    if (takeCancelledRequestAnswer(callId) || isForAnotherCall(callId, true)
        || (!m_currentCall && m_endedCallIds.contains(callId))) {
        log(QStringLiteral("Ignoring call end for ") + callId + QStringLiteral(": ") + currentCallName());
        return;
    }
    endCall(rec::parseRaw<CallEndReason>(reason).value_or(CallEndReason::error));
}

bool CallRepository::takeCancelledRequestAnswer(const std::optional<QString>& pendingKey)
{
    // Entries are appended in time order, so the expired ones are at the front. An entry exactly
    // as old as the limit still counts.
    const qint64 now = m_clock->now();
    while (!m_cancelledRequests.isEmpty() && now - m_cancelledRequests.first().atMs > kCancelledRequestAnswerMs)
        m_cancelledRequests.removeFirst();
    // With a key, only the oldest request can match. Without one, as for "ringing", which carries
    // the new id and not the key, the oldest request is taken to be the one answered.
    if (m_cancelledRequests.isEmpty() || (pendingKey && *pendingKey != m_cancelledRequests.first().pendingKey))
        return false;
    m_cancelledRequests.removeFirst();
    return true;
}

// With "c2" current, an event for "c1" belongs to another call. While the current call is unnamed
// and its key is "call:u2_u7", an end for that key is ours and an end for "c9" is not, but a
// "connected" for "c9" is taken as ours unless that call ended here. An event without an id is
// taken to mean the current call.
bool CallRepository::isForAnotherCall(const QString& callId, bool isEnd) const
{
    if (callId.isEmpty() || !m_currentCall)
        return false;
    if (!m_currentCall->id.isEmpty())
        return callId != m_currentCall->id;
    // Not named by the server yet: never by a call over here, and for an
    // end only by the key both sides name it by until then.
    if (m_endedCallIds.contains(callId))
        return true;
    return isEnd && callId != pendingCallKey(m_pendingOutgoingTargetUserId);
}

QString CallRepository::currentCallName() const
{
    if (!m_currentCall)
        return QStringLiteral("no call is current");
    if (m_currentCall->id.isEmpty())
        return QStringLiteral("the current call is not named yet");
    return QStringLiteral("the current call is ") + m_currentCall->id;
}

void CallRepository::handleVoiceRing(const QString& callId, const QString& callerId, const QString& callerName)
{
    if (m_seenRingCallIds.contains(callId))
        return;
    // Noted even when another call is current. That ring is then ignored without a decline, and as
    // endCall() clears the set, a later repeat of it can still ring.
    m_seenRingCallIds.insert(callId);
    if (m_currentCall)
        return;
    setLastEndReason(std::nullopt);
    ++m_callSerial;
    setCurrentCall(newCall(callId, CallRole::callee, resolvePeer(callerId, callerName), CallState::ringing));
    updateRingtone();
    // After the ringtone, which loads on the same thread and is heard first.
    warmUpMedia();
}

void CallRepository::handleVoiceCallState(const QString& callId, const QString& status)
{
    // Asked before the current call is looked at: after a cancel and a quick redial, the first
    // "ringing" answers the cancelled request, and would otherwise give the new call the old one's
    // id.
    if (status == QLatin1StringView("ringing") && takeCancelledRequestAnswer(std::nullopt)) {
        // Its end, which the cancel brings, then names a call ended here.
        rememberEnded(callId);
        log(QStringLiteral("Ignoring ringing for ") + callId + QStringLiteral(", cancelled before it was named"));
        return;
    }
    if (!m_currentCall)
        return;
    if (status == QLatin1StringView("ringing")) {
        // Only an outgoing call without a name takes the id. A repeat, or an id of a call that
        // ended here, changes nothing.
        if (m_currentCall->role != CallRole::caller || m_currentCall->state != CallState::outgoing
            || !m_currentCall->id.isEmpty() || m_endedCallIds.contains(callId))
            return;
        m_pendingOutgoingTargetUserId.reset();
        Call call = *m_currentCall;
        call.id = callId;
        setCurrentCall(call);
        return;
    }
    if (status == QLatin1StringView("connected")) {
        if (isForAnotherCall(callId, false)) {
            log(QStringLiteral("Ignoring connected state for ") + callId + QStringLiteral(": ") + currentCallName());
            return;
        }
        m_pendingOutgoingTargetUserId.reset();
        Call call = *m_currentCall;
        if (call.id.isEmpty())
            call.id = callId;
        // The other side has answered, but no sound flows yet; this also stops the ringback
        // through updateRingtone().
        call.state = CallState::connecting;
        setCurrentCall(call);
        updateRingtone();
        // The room may already be connected and audible, if its token came before this event;
        // nothing else might then trigger the promotion.
        promoteCallIfReady();
    }
}

CallPeer CallRepository::resolvePeer(const QString& userId, const QString& fallbackName) const
{
    // The member list is preferred for its picture and current name. A member without a name, or a
    // user not in the list, shows the name that came with the call.
    if (const std::optional<User> user = m_memberRepository->userById(userId))
        return { user->id, user->name.value_or(fallbackName), user->image, user->avatarGradient };
    return { userId, fallbackName, std::nullopt, std::nullopt };
}

// To be called after each change of the call's state, since it derives the sound from the state
// alone.
void CallRepository::updateRingtone()
{
    if (!m_currentCall)
        return m_ringtonePlayer.stop();
    switch (m_currentCall->state) {
    case CallState::outgoing:
        return m_ringtonePlayer.play(CallRingtonePlayer::Sound::ringback);
    case CallState::ringing:
        return m_ringtonePlayer.play(CallRingtonePlayer::Sound::ringtone);
    case CallState::connecting:
    case CallState::connected:
        return m_ringtonePlayer.stop();
    }
}

// ---- Promotion and duration ----

void CallRepository::promoteCallIfReady()
{
    // The three conditions can come true in any order, so each place that may fulfil the last one
    // calls this. After the promotion the state is no longer connecting, and further calls do
    // nothing until it is again.
    if (!m_currentCall || m_currentCall->state != CallState::connecting
        || m_connectionState != ConnectionState::connected || !m_currentCall->isRemoteAudible)
        return;
    Call call = *m_currentCall;
    call.state = CallState::connected;
    call.connectedAt = m_platform.wallClock();
    call.durationSeconds = 0;
    // Two clocks on purpose: connectedAt is a time of day to show, this is the starting point for
    // the duration.
    m_connectedAtClockMs = m_clock->now();
    setCurrentCall(call);
    startDurationTimer(call.id);
    updateRingtone();
}

void CallRepository::startDurationTimer(const QString& callId)
{
    stopDurationTimer();
    TaskHandle handle;
    // The kept handle and the one passed to the loop stand for the same task, so cancelling the
    // first ends the loop's sleep.
    m_callTimer = handle;
    runDurationTimer(QPointer(this), m_clock, handle, callId);
}

void CallRepository::stopDurationTimer()
{
    if (m_callTimer)
        m_callTimer->cancel();
    m_callTimer.reset();
}

// The clock is passed by itself because the loop sleeps without touching the repository, which may
// be gone by the time it wakes. The clock therefore has to outlive the loop.
QCoro::Task<void> CallRepository::runDurationTimer(QPointer<CallRepository> self, Clock* clock, TaskHandle handle,
                                                   QString callId)
{
    // No co_await in the loop's condition: GCC 12 miscompiles that.
    for (;;) {
        const bool cancelled = co_await clock->sleep(kDurationTickMs, handle);
        if (cancelled || !self || handle.isCancelled())
            co_return;
        self->tickDuration(callId);
    }
}

void CallRepository::tickDuration(const QString& callId)
{
    // A tick for a call that has since ended or been replaced is dropped by its id.
    if (!m_currentCall || m_currentCall->id != callId || m_currentCall->state != CallState::connected
        || !m_currentCall->connectedAt)
        return;
    // On the monotonic clock: setting the time of day back changes nothing.
    Call call = *m_currentCall;
    // Counted from the start each time and not added up, so late ticks cause no drift. Connected
    // at 5000 ms and ticking at 7900 ms gives 2900 / 1000, that is 2 whole seconds.
    call.durationSeconds = std::max<qint64>(0, (m_clock->now() - m_connectedAtClockMs) / 1000);
    setCurrentCall(call);
}

// ---- Teardown ----

void CallRepository::endCall(CallEndReason reason)
{
    // The server's end of a call already over here leaves its failure shown.
    if (m_currentCall) {
        setLastFailure(Failure::none);
        // While the id is still known; it lets later events recognise a late echo of this call.
        rememberEnded(m_currentCall->id);
    }
    stopDurationTimer();
    m_pendingOutgoingTargetUserId.reset();
    m_seenRingCallIds.clear();
    // Ahead of setCurrentCall(), whose log line reads the reason when the call goes away.
    // Listeners to that change also find the reason already in place.
    setLastEndReason(reason);
    setConnectionState(ConnectionState::disconnected);
    releaseRoom();
    m_ringtonePlayer.stop();
    setCurrentCall(std::nullopt);
}

void CallRepository::rememberEnded(const QString& callId)
{
    if (callId.isEmpty() || m_endedCallIds.contains(callId))
        return;
    m_endedCallIds.append(callId);
    // A bounded memory: the oldest id goes first, since late events concern recent calls.
    if (m_endedCallIds.size() > kEndedCallIdsKept)
        m_endedCallIds.removeFirst();
}

void CallRepository::releaseRoom()
{
    // The member is emptied before the disconnect starts, so what the room reports while closing
    // no longer matches m_room and is ignored.
    if (m_room)
        disconnectRoom(std::exchange(m_room, nullptr));
}

// Uses no member and holds the room in its own frame. The disconnect can thus finish after the
// repository has let go of the room or been destroyed.
QCoro::Task<void> CallRepository::disconnectRoom(std::shared_ptr<MediaRoom> room) { co_await room->disconnect(); }

// ---- Media join ----

ConnectOptions CallRepository::connectOptions(int attempt)
{
    ConnectOptions options;
    // Attempts count from 1; only the first has its own limit, and both transports of an attempt
    // share the same one.
    const qint64 transport = attempt == 1 ? kFirstTransportTimeoutMs : kRetryTransportTimeoutMs;
    options.primaryTransportConnectTimeoutMs = transport;
    options.publisherTransportConnectTimeoutMs = transport;
    return options;
}

void CallRepository::handleVoiceToken(const QString& url, const QString& token, const QString& roomName)
{
    if (!m_currentCall) {
        log(QStringLiteral("Media token for ") + roomName + QStringLiteral(" arrived without a call; ignored"));
        return;
    }
    connectToCallRoom(QPointer(this), url, token, roomName);
}

bool CallRepository::isCurrentJoin(quint64 generation, quint64 serial) const
{
    // The generation catches a newer token for the same call, the serial a new call. A join begun
    // as generation 4 in call 7 is stale once either number moves on, or once no call is current.
    return generation == m_joinGeneration && m_currentCall && m_callSerial == serial;
}

// Up to kJoinAttempts tries, each with a fresh room. It ends in one of three ways: connected,
// overtaken by another call or join, or failed for good, which also ends the call.
QCoro::Task<void> CallRepository::connectToCallRoom(QPointer<CallRepository> self, QString url, QString token,
                                                    QString roomName)
{
    const quint64 generation = ++self->m_joinGeneration;
    const quint64 serial = self->m_callSerial;
    // Held locally, because after a wait the repository they come from may be gone.
    std::shared_ptr<MediaRoomFactory> factory = self->m_platform.mediaRooms;
    std::shared_ptr<RoomEvents> events = self->m_roomEvents;

    // A token with no call event before it still loads the client off the
    // main thread.
    self->warmUpMedia();
    if (!warmUp().isFinished()) {
        co_await warmUp();
        if (!self || !self->isCurrentJoin(generation, serial))
            co_return;
    }

    // A join that its call or a newer join has overtaken leaves its own room
    // disconnected and changes nothing else.
    const auto overtaken = [&](const std::shared_ptr<MediaRoom>& room) {
        if (self && self->isCurrentJoin(generation, serial))
            return false;
        log(QStringLiteral("Join of ") + roomName + QStringLiteral(" abandoned: its call ended or a newer join began"));
        disconnectRoom(room);
        return true;
    };

    for (int attempt = 1; attempt <= kJoinAttempts; ++attempt) {
        std::shared_ptr<MediaRoom> room = factory->createRoom(events);
        // Set before connecting, as events from a room other than m_room are ignored and this one
        // may report while it connects.
        self->m_room = room;
        self->m_roomName = roomName;
        self->setConnectionState(ConnectionState::connecting);

        // Kept for later because C++ allows no co_await inside a catch block, and the clean-up
        // below has to wait for the disconnect.
        std::exception_ptr failure;
        try {
            co_await room->connect(url, token, connectOptions(attempt));
        } catch (...) {
            failure = std::current_exception();
        }
        if (overtaken(room))
            co_return;
        if (!failure) {
            try {
                // The mute flag is read now, so a toggle made during the connect counts. The call
                // exists here, since overtaken() has just confirmed it. A microphone that cannot
                // be set fails the attempt like a failed connect.
                co_await room->setMicrophoneEnabled(!self->m_currentCall->isMuted);
            } catch (...) {
                failure = std::current_exception();
            }
            if (overtaken(room))
                co_return;
        }

        if (!failure) {
            self->setConnectionState(ConnectionState::connected);
            Call call = *self->m_currentCall;
            call.isLocalReady = true;
            self->setCurrentCall(call);
            self->refreshAudioDevices();
            // The remote track may have been subscribed before this point, in which case no
            // further event would complete the call.
            self->promoteCallIfReady();
            log(QStringLiteral("Connected to LiveKit room: %1 (attempt %2/%3)")
                    .arg(roomName)
                    .arg(attempt)
                    .arg(kJoinAttempts));
            co_return;
        }

        log(QStringLiteral("Connect attempt %1/%2 failed for %3: %4")
                .arg(attempt)
                .arg(kJoinAttempts)
                .arg(roomName, describe(failure)));
        co_await room->disconnect();
        if (!self)
            co_return;
        // During the wait a newer join may have put its own room here; that one must stay.
        if (self->m_room == room)
            self->m_room.reset();
        if (!self->isCurrentJoin(generation, serial))
            co_return;

        // The last attempt, a cancelled connect and a deleted room go straight to the failure
        // below; anything else pauses and tries again.
        if (attempt < kJoinAttempts && isRetryable(failure)) {
            const bool ended = co_await self->m_clock->sleep(kRetryPauseMs);
            if (ended || !self || !self->isCurrentJoin(generation, serial))
                co_return;
            continue;
        }
        self->handleCallRoomFailure(roomName, failureOf(failure));
        co_return;
    }
}

void CallRepository::handleCallRoomFailure(const QString& roomName, Failure why)
{
    // Taken first, because endCall() empties the call and the failure message still needs the
    // name.
    const QString peerName = m_currentCall ? m_currentCall->peer.name : QString();
    releaseRoom();
    setConnectionState(ConnectionState::disconnected);
    if (m_currentCall) {
        if (m_currentCall->state == CallState::ringing)
            m_webSocketService->sendVoiceDecline(m_currentCall->id);
        else
            m_webSocketService->sendVoiceEnd(m_currentCall->id.isEmpty() ? roomName : m_currentCall->id,
                                             rec::rawValue(CallEndReason::error));
    }
    endCall(CallEndReason::error);
    // After endCall(), which clears the failure of a call that was current; set earlier, it would
    // be wiped at once.
    setLastFailure(why, peerName);
}

void CallRepository::applyRoomConnectionState(const MediaRoom* from, MediaConnectionState state,
                                              bool remoteAudioSubscribed)
{
    // A room let go of (a failed attempt, an ended call) speaks no more.
    if (!m_room || from != m_room.get())
        return;
    switch (state) {
    case MediaConnectionState::disconnected:
        log(QStringLiteral("Disconnected from LiveKit"));
        setConnectionState(ConnectionState::disconnected);
        // Losing the room does not end the call: its state stays, and only the two media flags
        // fall. Clearing the audible flag means a call still connecting has to hear the remote
        // side again before it is promoted.
        if (m_currentCall) {
            Call call = *m_currentCall;
            call.isLocalReady = false;
            call.isRemoteAudible = false;
            setCurrentCall(call);
        }
        return;
    case MediaConnectionState::reconnecting:
        log(QStringLiteral("Reconnecting to LiveKit..."));
        setConnectionState(ConnectionState::reconnecting);
        return;
    case MediaConnectionState::connected:
        if (m_connectionState == ConnectionState::reconnecting)
            log(QStringLiteral("Reconnected to LiveKit"));
        setConnectionState(ConnectionState::connected);
        if (m_currentCall) {
            Call call = *m_currentCall;
            call.isLocalReady = true;
            // Only ever raises the flag: a subscription already reported through
            // markRemoteAudible() is not taken back by an earlier look at the tracks.
            if (remoteAudioSubscribed)
                call.isRemoteAudible = true;
            setCurrentCall(call);
        }
        promoteCallIfReady();
        return;
    case MediaConnectionState::connecting:
    case MediaConnectionState::disconnecting:
        return;
    }
}

// The sound server went away under a call: the call goes on in silence, the
// device lists say so, and the room records and plays again once it is back.
void CallRepository::handleAudioLost(const MediaRoom* from, const QString& description)
{
    if (!m_room || from != m_room.get())
        return;
    log(QStringLiteral("Sound system stopped during the call; it goes on without sound: ") + description);
}

void CallRepository::markRemoteAudible(const MediaRoom* from)
{
    if (!m_room || from != m_room.get())
        return;
    if (m_currentCall) {
        Call call = *m_currentCall;
        call.isRemoteAudible = true;
        setCurrentCall(call);
    }
    promoteCallIfReady();
}

// ---- Devices ----

void CallRepository::audioManagerDidUpdateDevices() { refreshAudioDevices(); }

void CallRepository::refreshAudioDevices()
{
    // The lists come first, as the selections below are checked against them. The previous
    // selection is passed in so that it survives a refresh while its device is still present.
    setAvailableInputDevices(m_platform.deviceEnumerator->inputDevices());
    setAvailableOutputDevices(m_platform.deviceEnumerator->outputDevices());
    setSelectedInputDeviceId(resolveSelectedDeviceId(m_platform.audioManager->currentInput().deviceId,
                                                     m_availableInputDevices, m_selectedInputDeviceId));
    setSelectedOutputDeviceId(resolveSelectedDeviceId(m_platform.audioManager->currentOutput().deviceId,
                                                      m_availableOutputDevices, m_selectedOutputDeviceId));
}

std::optional<QString> CallRepository::resolveSelectedDeviceId(const QString& mediaClientDeviceId,
                                                               const QList<PulseAudioDevice>& devices,
                                                               const std::optional<QString>& previousId)
{
    // The first match wins: the media client's device, the previous choice, the system default,
    // then the first in the list. If the client names "a" and the previous choice was "d", but
    // only "b" and "c" are listed with "c" as default, the result is "c". An empty list gives no
    // selection.
    const auto listed = [&](const QString& id) {
        return std::any_of(devices.cbegin(), devices.cend(), [&](const PulseAudioDevice& d) { return d.id == id; });
    };
    if (!mediaClientDeviceId.isEmpty() && listed(mediaClientDeviceId))
        return mediaClientDeviceId;
    if (previousId && listed(*previousId))
        return previousId;
    for (const PulseAudioDevice& d : devices) {
        if (d.isSystemDefault)
            return d.id;
    }
    if (!devices.isEmpty())
        return devices.first().id;
    return std::nullopt;
}

namespace {

std::optional<MediaAudioDevice> findDevice(const QList<MediaAudioDevice>& devices, const QString& id)
{
    for (const MediaAudioDevice& d : devices) {
        if (d.deviceId == id)
            return d;
    }
    return std::nullopt;
}

QString notListedLine(const char* kind, const PulseAudioDevice& device)
{
    return QStringLiteral("%1 device %2 (%3) not in LiveKit list — falling back to system default")
        .arg(QLatin1StringView(kind), device.name, device.id);
}

} // namespace

void CallRepository::selectInputDevice(const PulseAudioDevice& device)
{
    // The choice is recorded whether or not the media client lists the device. If it does not, the
    // system's default input is changed instead of the client's.
    setSelectedInputDeviceId(device.id);
    if (const auto listed = findDevice(m_platform.audioManager->inputDevices(), device.id))
        return m_platform.audioManager->setCurrentInput(*listed);
    log(notListedLine("Input", device));
    m_platform.systemDefaultDevice->setDefaultInput(device);
}

void CallRepository::selectOutputDevice(const PulseAudioDevice& device)
{
    setSelectedOutputDeviceId(device.id);
    if (const auto listed = findDevice(m_platform.audioManager->outputDevices(), device.id))
        return m_platform.audioManager->setCurrentOutput(*listed);
    log(notListedLine("Output", device));
    m_platform.systemDefaultDevice->setDefaultOutput(device);
}

// ---- Observed fields ----

Call CallRepository::newCall(QString id, CallRole role, CallPeer peer, CallState state) const
{
    Call call;
    call.id = std::move(id);
    call.role = role;
    call.peer = std::move(peer);
    call.state = state;
    call.startedAt = m_platform.wallClock();
    return call;
}

void CallRepository::setCurrentCall(std::optional<Call> call)
{
    // The state as text, "none" without a call: compared and logged as is.
    const auto stateText
        = [this] { return m_currentCall ? rec::rawValue(m_currentCall->state) : QStringLiteral("none"); };
    // Taken before the assignment, which overwrites the state it describes.
    const QString before = stateText();
    if (!assignIfChanged(m_currentCall, std::move(call)))
        return;
    const QString after = stateText();
    // Every change of state, so that a call that ends leaves a trace; the
    // ids are the server's call names, never a media token.
    if (before != after) {
        QString line = QStringLiteral("Call %1 -> %2").arg(before, after);
        if (m_currentCall && !m_currentCall->id.isEmpty())
            line += QStringLiteral(" (") + m_currentCall->id + QLatin1Char(')');
        else if (!m_currentCall && m_lastEndReason)
            line += QStringLiteral(" (ended: ") + rec::rawValue(*m_lastEndReason) + QLatin1Char(')');
        log(line);
    }
    // Emitted for any change, such as mute or a new second of duration, while the log line above
    // is for changes of state only.
    Q_EMIT currentCallChanged();
}

void CallRepository::setLastEndReason(std::optional<CallEndReason> reason)
{
    // A new call, or sign-out: the last failure is old news.
    if (!reason)
        setLastFailure(Failure::none);
    if (assignIfChanged(m_lastEndReason, reason))
        Q_EMIT lastEndReasonChanged();
}

void CallRepository::setLastFailure(Failure failure, QString peerName)
{
    // Failure and name are compared and stored together, so one signal covers both and a listener
    // does not see a new failure with an old name.
    if (failure == m_lastFailure && peerName == m_lastFailedPeerName)
        return;
    m_lastFailure = failure;
    m_lastFailedPeerName = std::move(peerName);
    Q_EMIT lastFailureChanged();
}

void CallRepository::setConnectionState(ConnectionState state)
{
    if (state == m_connectionState)
        return;
    m_connectionState = state;
    Q_EMIT connectionStateChanged();
}

void CallRepository::setAvailableInputDevices(QList<PulseAudioDevice> devices)
{
    if (assignIfChanged(m_availableInputDevices, std::move(devices)))
        Q_EMIT availableInputDevicesChanged();
}

void CallRepository::setAvailableOutputDevices(QList<PulseAudioDevice> devices)
{
    if (assignIfChanged(m_availableOutputDevices, std::move(devices)))
        Q_EMIT availableOutputDevicesChanged();
}

void CallRepository::setSelectedInputDeviceId(std::optional<QString> id)
{
    if (assignIfChanged(m_selectedInputDeviceId, std::move(id)))
        Q_EMIT selectedInputDeviceIdChanged();
}

void CallRepository::setSelectedOutputDeviceId(std::optional<QString> id)
{
    if (assignIfChanged(m_selectedOutputDeviceId, std::move(id)))
        Q_EMIT selectedOutputDeviceIdChanged();
}

QVariant CallRepository::currentCallValue() const { return optionalValue(m_currentCall); }
QVariant CallRepository::lastEndReasonValue() const
{
    // QML gets the server's spelling, "no_answer" for noAnswer, and an invalid value while there
    // is no reason.
    return m_lastEndReason ? QVariant(rec::rawValue(*m_lastEndReason)) : QVariant();
}
QVariantList CallRepository::availableInputDeviceValues() const { return deviceValues(m_availableInputDevices); }
QVariantList CallRepository::availableOutputDeviceValues() const { return deviceValues(m_availableOutputDevices); }
QVariant CallRepository::selectedInputDeviceValue() const { return optionalValue(m_selectedInputDeviceId); }
QVariant CallRepository::selectedOutputDeviceValue() const { return optionalValue(m_selectedOutputDeviceId); }
