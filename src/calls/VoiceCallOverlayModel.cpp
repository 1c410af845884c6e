/*
 * Turns the repository's current call and last failure into one banner, and into the texts,
 * colours and device rows that go with it. Repository signals arrive at onCallChanged,
 * onFailureChanged and refreshDevices; the first two settle m_banner through showBanner before
 * they emit callChanged, because some texts depend on the banner too. The call controls pass
 * requests to the repository and leave m_banner alone. Two clock tasks, the dots and the failure
 * timeout, capture this and are cancelled in the destructor.
 */
#include "calls/VoiceCallOverlayModel.h"

#include "model/LocalizedText.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include "platform/Appearance.h"
#include "session/AppState.h"
#include "ui/AppAppearance.h"
#include "ui/Theme.h"

// ---- Device rows ----

QVariant CallDeviceListModel::data(const QModelIndex& index, int role) const
{
    // A row past the end gives an empty value here, because QList::at requires a row in range.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case NameRole:
        return row.name;
    case CheckedRole:
        return row.checked;
    default:
        return {};
    }
}

QHash<int, QByteArray> CallDeviceListModel::roleNames() const
{
    return { { IdRole, "deviceId" }, { NameRole, "name" }, { CheckedRole, "checked" } };
}

void CallDeviceListModel::update(const QList<PulseAudioDevice>& devices, const std::optional<QString>& selectedId)
{
    // Names are counted first, then repeats are numbered in list order: three devices called
    // Headset give a count of 3 and places 1, 2 and 3, so they show as Headset, Headset (2) and
    // Headset (3). The id, not the shown name, decides which row is checked.
    QHash<QString, int> named;
    for (const PulseAudioDevice& d : devices)
        ++named[d.name];
    QHash<QString, int> seen;
    QList<Row> rows;
    for (const PulseAudioDevice& d : devices) {
        QString name = d.name;
        if (const int place = ++seen[d.name]; named.value(d.name) > 1 && place > 1)
            name = QStringLiteral("%1 (%2)").arg(d.name).arg(place);
        rows.append({ d.id, name, selectedId && d.id == *selectedId });
    }
    const bool wasEmpty = m_rows.isEmpty();
    // Runs on every return from here on, once the rows are settled, so a listener that reads
    // emptyText gets the final answer.
    const auto emptiness = qScopeGuard([&] {
        if (wasEmpty != m_rows.isEmpty())
            Q_EMIT emptyTextChanged();
    });
    // The common change is the check moving: rows of the same ids in the
    // same order change in place, anything else is replaced row by row.
    const bool sameIds = rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
                      [](const Row& a, const Row& b) { return a.id == b.id; });
    // Two empty lists also count as the same ids, and the loop then has nothing to do.
    if (sameIds) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] == m_rows[i])
                continue;
            // Stored before the signal, since views read the row back while it is being emitted.
            m_rows[i] = rows[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    // Qt's row ranges are inclusive, so an empty list would announce rows 0 to -1; both blocks
    // skip that case.
    if (!m_rows.isEmpty()) {
        beginRemoveRows({}, 0, int(m_rows.size()) - 1);
        m_rows.clear();
        endRemoveRows();
    }
    if (!rows.isEmpty()) {
        beginInsertRows({}, 0, int(rows.size()) - 1);
        m_rows = std::move(rows);
        endInsertRows();
    }
}

// ---- The overlay ----

namespace {

// Maps the state of a call to its banner. It does not produce failed, which currentBanner adds.
VoiceCallOverlayModel::Banner bannerFor(const std::optional<Call>& call)
{
    using Banner = VoiceCallOverlayModel::Banner;
    if (!call)
        return Banner::none;
    switch (call->state) {
    case CallState::outgoing:
        return Banner::outgoing;
    case CallState::ringing:
        return Banner::incoming;
    case CallState::connecting:
        return Banner::connecting;
    case CallState::connected:
        return Banner::connected;
    }
    return Banner::none;
}

} // namespace

VoiceCallOverlayModel::VoiceCallOverlayModel(QObject* parent)
    : QObject(parent)
{
    // setNoDeviceText emits nothing, so the texts are put in place here, before anything can read
    // emptyText.
    m_inputs.setNoDeviceText(QCoreApplication::translate("ConnectedCallBanner", "No microphone"));
    m_outputs.setNoDeviceText(QCoreApplication::translate("ConnectedCallBanner", "No speaker"));
    // muteColor and spokenState each depend on two sources, so they have signals of their own,
    // chained here to both.
    connect(this, &VoiceCallOverlayModel::callChanged, this, &VoiceCallOverlayModel::muteColorChanged);
    connect(this, &VoiceCallOverlayModel::callChanged, this, &VoiceCallOverlayModel::spokenStateChanged);
    connect(this, &VoiceCallOverlayModel::bannerChanged, this, &VoiceCallOverlayModel::spokenStateChanged);
    connect(&AppAppearance::shared(), &Appearance::isDarkChanged, this, &VoiceCallOverlayModel::muteColorChanged);
}

VoiceCallOverlayModel::~VoiceCallOverlayModel()
{
    // Both callbacks use this, so neither task may stay pending once the model is gone.
    stopDots();
    if (m_failureTimeout)
        m_failureTimeout->cancel();
}

void VoiceCallOverlayModel::setAppState(AppState* appState)
{
    if (m_appState == appState)
        return;
    m_appState = appState;
    // Attached before appStateChanged goes out, so that its listeners already read the new
    // repository's call.
    attach(appState ? appState->callRepositoryObject() : nullptr, appState ? &appState->clock() : nullptr);
    Q_EMIT appStateChanged();
}

// Either argument may be null. The clock is held as a plain pointer and must outlive its use here,
// while m_repository becomes null by itself when the repository is destroyed.
void VoiceCallOverlayModel::attach(CallRepository* repository, Clock* clock)
{
    // Without this the former repository's signals would go on driving the banner.
    if (m_repository)
        disconnect(m_repository, nullptr, this, nullptr);
    stopDots();
    m_repository = repository;
    m_clock = clock;
    // A failure timeout still pending may run on: dismissFailure returns at once while this flag
    // is false, and onFailureChanged cancels the old timeout before it sets the flag again.
    m_showsFailure = false;
    if (repository) {
        connect(repository, &CallRepository::currentCallChanged, this, &VoiceCallOverlayModel::onCallChanged);
        connect(repository, &CallRepository::lastFailureChanged, this, &VoiceCallOverlayModel::onFailureChanged);
        for (auto signal :
             { &CallRepository::availableInputDevicesChanged, &CallRepository::availableOutputDevicesChanged,
               &CallRepository::selectedInputDeviceIdChanged, &CallRepository::selectedOutputDeviceIdChanged })
            connect(repository, signal, this, &VoiceCallOverlayModel::refreshDevices);
    }
    // Starting from none makes showBanner treat the new repository's call as a fresh banner: no
    // bannerLeaving is sent for it, and an outgoing call starts its dots anew.
    m_banner = Banner::none;
    onCallChanged();
    refreshDevices();
}

// The pointer leads into the repository's own optional, so it is for immediate use and must not be
// kept across a change of the call.
const Call* VoiceCallOverlayModel::call() const
{
    return m_repository && m_repository->currentCall() ? &*m_repository->currentCall() : nullptr;
}

// A call wins over a failure: with m_showsFailure set, a connecting call still gives connecting,
// and failed appears only when there is no call banner.
VoiceCallOverlayModel::Banner VoiceCallOverlayModel::currentBanner() const
{
    const Banner banner = bannerFor(m_repository ? m_repository->currentCall() : std::nullopt);
    return banner == Banner::none && m_showsFailure ? Banner::failed : banner;
}

void VoiceCallOverlayModel::onCallChanged()
{
    // Clearing the flag keeps an old failure from coming back when this call ends. The name and
    // the role are left as they are when the call goes, because callEndedWords needs them
    // afterwards.
    if (const Call* c = call()) {
        m_showsFailure = false;
        m_lastPeerName = c->peer.name;
        m_lastPlacedHere = c->role == CallRole::caller;
    }
    // The banner is settled first, since listeners of callChanged read peerName, which looks at
    // m_banner.
    showBanner();
    Q_EMIT callChanged();
}

void VoiceCallOverlayModel::showBanner()
{
    const Banner banner = currentBanner();
    // The banner follows the state alone: a new id or duration redraws it
    // in place and keeps its dots.
    if (banner != m_banner) {
        // Remembered before m_banner is overwritten, to know below whether dots are running.
        const bool wasOutgoing = m_banner == Banner::outgoing;
        // Sent while m_banner still holds the old value. Connected to none sends true, outgoing to
        // connecting sends false, and a banner that appears out of none sends nothing.
        if (m_banner != Banner::none)
            Q_EMIT bannerLeaving(banner == Banner::none);
        m_banner = banner;
        if (wasOutgoing)
            stopDots();
        // The dots restart before bannerChanged, so the outgoing banner first shows with a count
        // of 0.
        if (banner == Banner::outgoing)
            startDots();
        Q_EMIT bannerChanged();
    }
}

void VoiceCallOverlayModel::onFailureChanged()
{
    // A second failure gets its full time on show, as the first one's timeout is cancelled.
    // std::exchange empties the member before cancel is called.
    if (m_failureTimeout)
        std::exchange(m_failureTimeout, std::nullopt)->cancel();
    m_showsFailure = m_repository && m_repository->lastFailure() != CallRepository::Failure::none;
    // Without a clock the failure stays until it is dismissed, cleared by the repository or
    // replaced by a call.
    if (m_showsFailure && m_clock) {
        m_failureTimeout = TaskHandle();
        m_clock->schedule(kFailureShownMs, *m_failureTimeout, [this](bool cancelled) {
            if (!cancelled)
                dismissFailure();
        });
    }
    showBanner();
    // On the failed banner peerName comes from the failed call, and its bindings listen to
    // callChanged.
    Q_EMIT callChanged();
}

void VoiceCallOverlayModel::dismissFailure()
{
    // Reached both from QML and from the timeout; whichever comes second finds nothing to do.
    if (!m_showsFailure)
        return;
    m_showsFailure = false;
    if (m_failureTimeout)
        std::exchange(m_failureTimeout, std::nullopt)->cancel();
    showBanner();
}

QString VoiceCallOverlayModel::failureText(CallRepository::Failure failure)
{
    switch (failure) {
    case CallRepository::Failure::mediaServerSilent:
        return QCoreApplication::translate("VoiceCallOverlay", "The call's media server did not answer");
    case CallRepository::Failure::mediaNotConnected:
        return QCoreApplication::translate("VoiceCallOverlay", "The call's audio could not be connected");
    case CallRepository::Failure::none:
        break;
    }
    return {};
}

QString VoiceCallOverlayModel::failureText() const
{
    return m_banner == Banner::failed && m_repository ? failureText(m_repository->lastFailure()) : QString();
}

// ---- No microphone, no speaker ----

QString VoiceCallOverlayModel::soundNotice() const
{
    // Judged by the rows on show, so the notice agrees with the device menu.
    const bool noInput = m_inputs.rows().isEmpty();
    const bool noOutput = m_outputs.rows().isEmpty();
    if (noInput && noOutput)
        return QCoreApplication::translate("ConnectedCallBanner", "No microphone or speaker");
    if (noInput)
        return QCoreApplication::translate("ConnectedCallBanner", "No microphone");
    if (noOutput)
        return QCoreApplication::translate("ConnectedCallBanner", "No speaker");
    return {};
}

// Shares soundNoticeChanged with the notice. That suffices because the four combinations of
// missing devices have four different notices, so a microphone coming or going alters the notice
// too.
bool VoiceCallOverlayModel::canMute() const { return !m_inputs.rows().isEmpty(); }

void VoiceCallOverlayModel::refreshDevices()
{
    // Taken before the rows change, to compare with the notice they lead to.
    const QString notice = soundNotice();
    if (!m_repository) {
        m_inputs.update({}, std::nullopt);
        m_outputs.update({}, std::nullopt);
    } else {
        // Rows keep the repository's order, which lets the select methods use a row number as an
        // index into its list.
        m_inputs.update(m_repository->availableInputDevices(), m_repository->selectedInputDeviceId());
        m_outputs.update(m_repository->availableOutputDevices(), m_repository->selectedOutputDeviceId());
    }
    if (soundNotice() != notice)
        Q_EMIT soundNoticeChanged();
}

QString VoiceCallOverlayModel::bannerName() const
{
    switch (m_banner) {
    case Banner::incoming:
        return QStringLiteral("incoming");
    case Banner::outgoing:
        return QStringLiteral("outgoing");
    case Banner::connecting:
        return QStringLiteral("connecting");
    case Banner::connected:
        return QStringLiteral("connected");
    case Banner::failed:
        return QStringLiteral("failed");
    case Banner::none:
        break;
    }
    return QStringLiteral("none");
}

// ---- Dots of the outgoing banner ----

void VoiceCallOverlayModel::startDots()
{
    // Each outgoing banner begins without dots, wherever the last one stopped.
    if (m_dotCount != 0) {
        m_dotCount = 0;
        Q_EMIT dotCountChanged();
    }
    if (!m_clock)
        return;
    // All steps run under this one handle, so a single cancel in stopDots ends the whole chain.
    m_dots = TaskHandle();
    stepDots(*m_dots);
}

void VoiceCallOverlayModel::stopDots()
{
    if (m_dots)
        std::exchange(m_dots, std::nullopt)->cancel();
}

void VoiceCallOverlayModel::stepDots(TaskHandle handle)
{
    // Each step schedules the next, so one is pending at a time. With 500 ms a step the count is 1
    // after 500 ms, 3 after 1500 ms and 0 again after 2000 ms.
    m_clock->schedule(kDotStepMs, handle, [this, handle](bool cancelled) {
        // Returns before touching any member, as the cancel may come from the destructor.
        if (cancelled)
            return;
        m_dotCount = (m_dotCount + 1) % 4;
        Q_EMIT dotCountChanged();
        stepDots(handle);
    });
}

// ---- What the banners read ----

QString VoiceCallOverlayModel::peerName() const
{
    // A failed call is no longer the current one, so its name comes from the repository, and only
    // while the failed banner is up.
    if (call())
        return call()->peer.name;
    return m_banner == Banner::failed && m_repository ? m_repository->lastFailedPeerName() : QString();
}

QString VoiceCallOverlayModel::peerImage() const { return call() ? call()->peer.image.value_or(QString()) : QString(); }

QString VoiceCallOverlayModel::peerGradient() const
{
    return call() ? call()->peer.avatarGradient.value_or(QString()) : QString();
}

// Names the peer only when this side is ready and the other is not. With neither side ready, or
// with both, the text is the general one.
QString VoiceCallOverlayModel::statusText(bool isLocalReady, bool isRemoteReady, const QString& name)
{
    if (!isLocalReady || isRemoteReady)
        return QStringLiteral("Connecting\u2026");
    return QStringLiteral("Waiting for ") + name + QStringLiteral("\u2026");
}

QString VoiceCallOverlayModel::statusText() const
{
    const Call* c = call();
    return c ? statusText(c->isLocalReady, c->isRemoteAudible, c->peer.name) : QString();
}

// Goes by the banner, not by the call, so that a failure has words as well although no call is
// left.
QString VoiceCallOverlayModel::spokenState() const
{
    const Call* c = call();
    const QString name = peerName();
    switch (m_banner) {
    case Banner::incoming:
        return QCoreApplication::translate("VoiceCallOverlay", "Incoming call from %1").arg(name);
    case Banner::outgoing:
        return QCoreApplication::translate("VoiceCallOverlay", "Calling %1").arg(name);
    case Banner::connecting:
        // The line's own words end in an ellipsis, which speech reads badly.
        if (c && c->isLocalReady && !c->isRemoteAudible)
            return QCoreApplication::translate("VoiceCallOverlay", "Waiting for %1").arg(name);
        return QCoreApplication::translate("VoiceCallOverlay", "Connecting to %1").arg(name);
    case Banner::connected:
        return QCoreApplication::translate("VoiceCallOverlay", "Connected with %1").arg(name);
    case Banner::failed: {
        const QString why = failureText();
        return why.isEmpty() ? QCoreApplication::translate("VoiceCallOverlay", "Call failed")
                             : QCoreApplication::translate("VoiceCallOverlay", "Call failed: %1").arg(why);
    }
    case Banner::none:
        break;
    }
    return {};
}

QString VoiceCallOverlayModel::spokenLine(const QString& words, const QString& notice)
{
    // Trailing dots and ellipses go one at a time: "Connecting…" with the notice "No speaker"
    // becomes "Connecting. No speaker", and without a notice just "Connecting".
    QString line = words.trimmed();
    while (line.endsWith(u'\u2026') || line.endsWith(u'.'))
        line.chop(1);
    if (notice.isEmpty())
        return line;
    return QCoreApplication::translate("VoiceCallOverlay", "%1. %2").arg(line, notice);
}

QString VoiceCallOverlayModel::callEndedWords() const
{
    // With no repository or no recorded reason this falls back to completed, hence "Call ended".
    // For the other reasons, except an error, the words depend on who placed the call: an
    // unanswered one is "No answer" to the caller and a missed call to the other side.
    const std::optional<CallEndReason> reason = m_repository ? m_repository->lastEndReason() : std::nullopt;
    const QString& name = m_lastPeerName;
    switch (reason.value_or(CallEndReason::completed)) {
    case CallEndReason::completed:
        break;
    case CallEndReason::declined:
        return m_lastPlacedHere ? text::localized("VoiceCallOverlay", "%@ declined", { name })
                                : text::localized("VoiceCallOverlay", "Call declined");
    case CallEndReason::noAnswer:
        return m_lastPlacedHere ? text::localized("VoiceCallOverlay", "No answer")
                                : text::localized("VoiceCallOverlay", "Missed call from %@", { name });
    case CallEndReason::cancelled:
        return m_lastPlacedHere ? text::localized("VoiceCallOverlay", "Call cancelled")
                                : text::localized("VoiceCallOverlay", "%@ cancelled the call", { name });
    case CallEndReason::error:
        return text::localized("VoiceCallOverlay", "Call failed");
    }
    return text::localized("VoiceCallOverlay", "Call ended");
}

// Minutes are not split into hours: 65 seconds give 1:05 and 3725 seconds give 62:05.
QString VoiceCallOverlayModel::durationText(qint64 seconds)
{
    return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

QString VoiceCallOverlayModel::durationText() const { return durationText(call() ? call()->durationSeconds : 0); }

QString VoiceCallOverlayModel::muteSymbol() const
{
    return call() && call()->isMuted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill");
}

QColor VoiceCallOverlayModel::muteColor() const
{
    // Only the red depends on light or dark, which is why the appearance signal is chained to
    // muteColorChanged.
    return call() && call()->isMuted ? Theme::systemRed(AppAppearance::shared().isDark()) : QColor(Qt::white);
}

QString VoiceCallOverlayModel::muteAccessibleName() const
{
    // Names what a press will do, not the present state: a muted call offers "Unmute".
    return call() && call()->isMuted ? QCoreApplication::translate("ConnectedCallBanner", "Unmute")
                                     : QCoreApplication::translate("ConnectedCallBanner", "Mute");
}

// ---- Controls: one repository operation each ----

void VoiceCallOverlayModel::accept()
{
    // As in the other controls, nothing happens without a repository. The banner follows later,
    // when the repository reports the change of its call.
    if (m_repository)
        m_repository->acceptCall();
}

void VoiceCallOverlayModel::decline()
{
    if (m_repository)
        m_repository->declineCall();
}

void VoiceCallOverlayModel::cancel()
{
    if (m_repository)
        m_repository->cancelCall();
}

void VoiceCallOverlayModel::hangUp()
{
    if (m_repository)
        m_repository->hangUp();
}

void VoiceCallOverlayModel::toggleMute()
{
    // Checked here as well as offered to QML, so a request without a microphone has no effect.
    if (m_repository && canMute())
        m_repository->toggleMute();
}

void VoiceCallOverlayModel::selectInputDevice(int row)
{
    // The row is checked against the repository's present list, which is the one indexed; -1 or a
    // row beyond its end is ignored.
    if (m_repository && row >= 0 && row < m_repository->availableInputDevices().size())
        m_repository->selectInputDevice(m_repository->availableInputDevices().at(row));
}

void VoiceCallOverlayModel::selectOutputDevice(int row)
{
    if (m_repository && row >= 0 && row < m_repository->availableOutputDevices().size())
        m_repository->selectOutputDevice(m_repository->availableOutputDevices().at(row));
}
