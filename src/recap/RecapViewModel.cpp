/*
 * Fills the agent screen from the recap service and turns the replies into what QML shows. Each
 * load clears its old error where it keeps one, awaits the service, checks that the model still
 * exists, and only then passes the result to setters. The setters compare with the held value,
 * refill the derived rows or briefing, and signal last, so a listener reads settled state. The
 * loads need an organization id from the application state, and an empty answer for today leads to
 * one delayed retry. Chat works on the briefing held at that moment and sends the whole
 * conversation with each question.
 */
#include "recap/RecapViewModel.h"

#include <stdexcept>

#include "model/ClientError.h"
#include "model/LocalizedText.h"
#include "recap/BriefingPresentation.h"
#include "session/ConversationRepository.h"

namespace {

constexpr const char* kContext = "RecapView";
// These choose the recap that fetchLatest is asked for: loadToday and retryToday pass the first,
// loadWeek the second.
const QString kDailyBriefing = QStringLiteral("DAILY_BRIEFING");
const QString kFridayDebrief = QStringLiteral("FRIDAY_DEBRIEF");

} // namespace

// The row models and briefings are children of this object, so Qt deletes them with it. They are
// exposed as CONSTANT properties: later changes refill them and never replace the pointers.
RecapViewModel::RecapViewModel(QObject* parent)
    : QObject(parent)
    , m_awaitingReplyRows(new RecapRowsModel(inbox::rowRoles(), this))
    , m_mentionRows(new RecapRowsModel(inbox::rowRoles(), this))
    , m_threadRows(new RecapRowsModel(inbox::rowRoles(), this))
    , m_decisionRows(new RecapRowsModel(inbox::rowRoles(), this))
    , m_todayBriefing(new RecapBriefing(this))
    , m_weekBriefing(new RecapBriefing(this))
    , m_transcript(new RecapRowsModel(briefing::transcriptRoles(), this))
{
    // The blocks' derived values follow the fields they are made of.
    connect(this, &RecapViewModel::todayStatusChanged, this, &RecapViewModel::todayViewChanged);
    // A new payload can arrive while the status stays ready. No status signal is sent then, and
    // this connection is what refreshes the badge and the content.
    connect(this, &RecapViewModel::todayChanged, this, &RecapViewModel::todayViewChanged);
    connect(this, &RecapViewModel::weekChanged, this, &RecapViewModel::weekViewChanged);
    connect(this, &RecapViewModel::weekExpandedChanged, this, &RecapViewModel::weekViewChanged);
    connect(this, &RecapViewModel::chatMessagesChanged, this, &RecapViewModel::transcriptChanged);
    // showsTranscript also depends on the loading flag, so the flag's change has to reach the
    // transcript's listeners too.
    connect(this, &RecapViewModel::isChatLoadingChanged, this, &RecapViewModel::transcriptChanged);
}

RecapViewModel::~RecapViewModel()
{
    // The handle is shared with the waiting retryToday, which returns once it sees the
    // cancellation.
    cancelTodayRetry();
    m_stop.request_stop();
}

void RecapViewModel::setAppState(AppState* appState)
{
    if (m_appState == appState)
        return;
    // Drops all connections from the old repository to this object. A state that was already
    // destroyed reads as null here, and its connections went with it.
    if (m_appState)
        disconnect(&m_appState->conversationRepository(), nullptr, this, nullptr);
    m_appState = appState;
    // A conversation list that arrives after the recap names them anew.
    if (appState)
        connect(&appState->conversationRepository(), &ConversationRepository::conversationsChanged, this,
                &RecapViewModel::refreshConversationNames);
    // A service handed in through setService before this call stays in use, because m_service is
    // then already set.
    if (appState && !m_service) {
        m_ownService = std::make_unique<RecapService>(appState->authService().api());
        m_service = m_ownService.get();
    }
    Q_EMIT appStateChanged();
}

// The loads, the retry and the chat call this inside their try blocks, so the exception ends up as
// an ordinary failed request rather than escaping from a task.
RecapServicing& RecapViewModel::service()
{
    // The service comes with the application state or from a test.
    if (!m_service)
        throw std::logic_error("no session to ask");
    return *m_service;
}

std::optional<QString> RecapViewModel::activeOrganizationId() const
{
    if (!m_appState || !m_appState->activeOrganization())
        return std::nullopt;
    // Returns a copy of the id, so a load keeps asking about the workspace it started with even if
    // the active one changes meanwhile.
    return m_appState->activeOrganization()->id;
}

// ---- Loads ----

QCoro::Task<void> RecapViewModel::loadAll()
{
    // Read once, so that all three loads ask about the same workspace. Without one the method
    // returns and leaves errors and loading flags as they were.
    const std::optional<QString> organizationId = activeOrganizationId();
    if (!organizationId)
        co_return;
    // Tasks start at once; awaiting them in turn touches nothing of ours.
    QCoro::Task<void> inboxLoad = loadInbox(*organizationId);
    QCoro::Task<void> todayLoad = loadToday(*organizationId);
    QCoro::Task<void> weekLoad = loadWeek(*organizationId);
    // Each load catches its own request's failure, so a failed inbox does not keep the briefing or
    // the debrief from being awaited.
    co_await std::move(inboxLoad);
    co_await std::move(todayLoad);
    co_await std::move(weekLoad);
}

QCoro::Task<void> RecapViewModel::refreshInbox()
{
    const std::optional<QString> organizationId = activeOrganizationId();
    if (!organizationId)
        co_return;
    co_await loadInbox(*organizationId);
}

QCoro::Task<void> RecapViewModel::loadInbox(QString organizationId)
{
    QPointer<RecapViewModel> self(this);
    // The card is computed from the inbox, the loading flag and the error together. Comparing one
    // snapshot from before the setters with the result after them gives at most one
    // inboxCardChanged, where a signal per setter could announce a state in between.
    const inbox::Card before = inboxCard();
    setInboxError(std::nullopt);
    setInboxLoading(true);
    updateCard(before);

    // Exactly one of the two is filled: a throw leaves received empty and sets failure.
    std::optional<AgentInbox> received;
    std::optional<QString> failure;
    try {
        received = co_await service().fetchInbox(std::move(organizationId), m_stop.get_token());
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    // The model may have been destroyed during the await. No member may be touched before this
    // check.
    if (!self)
        co_return;

    // Taken anew, since another load or a setter may have changed the card during the await.
    const inbox::Card beforeEnd = inboxCard();
    if (received) {
        // Set apart from setInbox, which returns early on an equal value: a first reply that is
        // empty equals the default inbox, yet it still counts as received.
        m_inboxReceived = true;
        setInbox(std::move(*received));
    } else {
        // The inbox held so far stays in place; only the error text changes.
        setInboxError(std::move(failure));
    }
    setInboxLoading(false);
    updateCard(beforeEnd);
}

QCoro::Task<void> RecapViewModel::loadToday(QString organizationId)
{
    QPointer<RecapViewModel> self(this);
    setTodayError(std::nullopt);
    setTodayAttemptFailed(false);
    // With a briefing held the status is left alone, so a reload of a ready briefing keeps the
    // chat bar and the text on screen.
    if (!m_today)
        setTodayStatus(TodayStatus::idle);

    // The outer optional tells whether the server answered, the inner one whether it had a
    // briefing. Outer empty is a failure; outer set with inner empty means none exists yet.
    std::optional<std::optional<RecapPayload>> received;
    std::optional<QString> failure;
    try {
        // The id is copied here, not moved, because scheduleTodayRetry needs it below.
        received.emplace(co_await service().fetchLatest(organizationId, kDailyBriefing, m_stop.get_token()));
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!self)
        co_return;

    if (received && *received) {
        // The payload goes in before the status: ready with nothing held would map to
        // TodayContent::nothing for a moment.
        setToday(std::move(**received));
        setTodayStatus(TodayStatus::ready);
        // A retry still waiting from an earlier load has nothing left to fetch.
        cancelTodayRetry();
    } else if (received) {
        setTodayStatus(TodayStatus::preparing);
        // Only an empty answer leads to a retry; a failed request does not schedule one.
        scheduleTodayRetry(std::move(organizationId));
    } else {
        setTodayError(std::move(failure));
        // Set before the status, since unavailable without this flag reads as a quiet day and the
        // wrong card would show briefly.
        setTodayAttemptFailed(true);
        setTodayStatus(m_today ? TodayStatus::ready : TodayStatus::unavailable);
    }
}

QCoro::Task<void> RecapViewModel::loadWeek(QString organizationId)
{
    QPointer<RecapViewModel> self(this);
    std::optional<RecapPayload> received;
    try {
        received = co_await service().fetchLatest(std::move(organizationId), kFridayDebrief, m_stop.get_token());
    } catch (...) {
        // A missing debrief is all the screen shows of a failure.
        received.reset();
    }
    if (!self)
        co_return;
    // An empty result replaces a debrief held from before, so after a failed reload weekDetail
    // falls back to NOT_YET_AVAILABLE.
    setWeek(std::move(received));
}

void RecapViewModel::cancelTodayRetry()
{
    if (!m_todayRetryTask)
        return;
    m_todayRetryTask->cancel();
    m_todayRetryTask.reset();
}

void RecapViewModel::scheduleTodayRetry(QString organizationId)
{
    // At most one retry may be live: two of them could both write today's state.
    if (m_todayRetryTask)
        m_todayRetryTask->cancel();
    const TaskHandle handle;
    // Stored before the coroutine starts, because retryToday runs up to its first suspension
    // inside the call below.
    m_todayRetryTask = handle;
    // Nobody awaits this task; it is ended through the handle or by finishing.
    retryToday(std::move(organizationId), handle);
}

QCoro::Task<void> RecapViewModel::retryToday(QString organizationId, TaskHandle handle)
{
    QPointer<RecapViewModel> self(this);
    if (!m_appState) {
        // Without the state there is no clock to wait on, and so no retry.
        setTodayStatus(m_today ? TodayStatus::ready : TodayStatus::unavailable);
        co_return;
    }
    // Waits 8000 ms on the application's clock. The checks after it read the coroutine's own
    // copies first, so they work even when the model is gone.
    const bool ended = co_await m_appState->clock().sleep(kTodayRetryDelayMs, handle);
    if (ended || handle.isCancelled() || !self)
        co_return;

    std::optional<std::optional<RecapPayload>> received;
    try {
        received.emplace(co_await service().fetchLatest(std::move(organizationId), kDailyBriefing, m_stop.get_token()));
    } catch (...) {
        // The retry records no error text: todayError keeps the load's.
        received.reset();
    }
    // A payload that arrived meanwhile cancelled this retry.
    if (!self || handle.isCancelled())
        co_return;

    // An answer without a briefing gives false and unavailable, shown as a quiet day. A throw
    // gives true, and with nothing held that becomes the load failure card. No further retry is
    // scheduled in either case.
    setTodayAttemptFailed(!received);
    if (received && *received) {
        setToday(std::move(**received));
        setTodayStatus(TodayStatus::ready);
    } else if (received) {
        setTodayStatus(TodayStatus::unavailable);
    } else {
        setTodayStatus(m_today ? TodayStatus::ready : TodayStatus::unavailable);
    }
}

// ---- Chat ----

QCoro::Task<void> RecapViewModel::sendChat()
{
    // One question at a time: a second one sent before the first answer
    // would lack that answer, and the answers could arrive out of order.
    if (m_isChatLoading)
        co_return;
    const QString question = m_chatInput.trimmed();
    // The service is asked by recap id, so without a briefing there is nothing to ask about. A
    // question of spaces alone is dropped as well.
    if (question.isEmpty() || !m_today)
        co_return;
    // Copied before the await, as a reload may replace m_today while the answer is on its way.
    const QString recapId = m_today->id;

    QPointer<RecapViewModel> self(this);
    // Appended before the history is built, so the new question is its last entry.
    appendChatMessage(RecapChatMessage::make(QStringLiteral("user"), question));
    setChatInput(QString());
    // Must be set before the first suspension: it is the flag that turns away a second call.
    setChatLoading(true);

    QList<QHash<QString, QString>> messages;
    messages.reserve(m_chatMessages.size());
    // The service receives the whole conversation: after one answered question, a second one sends
    // three entries, user, agent, user.
    for (const RecapChatMessage& m : std::as_const(m_chatMessages))
        messages.append({ { QStringLiteral("role"), m.role }, { QStringLiteral("content"), m.content } });

    QString answer;
    try {
        const RecapChatResponse reply = co_await service().chat(recapId, std::move(messages), m_stop.get_token());
        answer = reply.response;
    } catch (...) {
        // A failure takes the answer's place in the transcript, so the question does not stay
        // without a reply.
        answer = QStringLiteral("Failed to get response: ") + describeError(std::current_exception());
    }
    if (!self)
        co_return;
    appendChatMessage(RecapChatMessage::make(QStringLiteral("agent"), answer));
    setChatLoading(false);
    // Sent last, when the transcript and the loading flag already show the finished exchange.
    Q_EMIT answerArrived(agentLabel() + QStringLiteral(": ") + answer);
}

void RecapViewModel::openInboxConversation(const QString& conversationId)
{
    // Takes the same path as a tapped notification: the id is kept as the pending deep link and
    // the navigation event is emitted.
    if (m_appState)
        m_appState->handleNotificationTap(conversationId);
}

// ---- What the screen shows ----

QString RecapViewModel::refreshSymbol() const
{
    return m_isInboxLoading ? QStringLiteral("arrow.triangle.2.circlepath") : QStringLiteral("arrow.clockwise");
}

QString RecapViewModel::inboxTotalText() const
{
    // A total of 3 goes through the localized number format; zero gives an empty string, so no
    // bare 0 appears.
    return m_inbox.total() > 0 ? text::localized(kContext, "%lld", { m_inbox.total() }) : QString();
}

inbox::Card RecapViewModel::inboxCard() const
{
    // An error counts for the card only until some load has succeeded. After that, a failed
    // refresh passes false here.
    return inbox::card(m_inbox, m_isInboxLoading, m_inboxError.has_value() && !m_inboxReceived);
}

// Depends on its arguments alone. For example, unavailable with nothing held gives loadFailed
// after a failed attempt and quietDay otherwise, while unavailable with a briefing held gives
// quietDay in both cases.
RecapViewModel::TodayContent RecapViewModel::todayContentFor(TodayStatus status, bool hasToday, bool attemptFailed)
{
    switch (status) {
    case TodayStatus::idle:
    case TodayStatus::preparing:
        return TodayContent::preparing;
    case TodayStatus::unavailable:
        // A failure is no quiet day: the server may well have a briefing.
        return attemptFailed && !hasToday ? TodayContent::loadFailed : TodayContent::quietDay;
    case TodayStatus::ready:
        break;
    }
    return hasToday ? TodayContent::briefing : TodayContent::nothing;
}

QString RecapViewModel::todayBadge() const
{
    // Preparing wins even when an older briefing is still held.
    if (m_todayStatus == TodayStatus::preparing)
        return text::localized(kContext, "PREPARING…");
    return m_todayBriefing->periodLabel();
}

QString RecapViewModel::todayCardSymbol() const
{
    switch (todayContent()) {
    case TodayContent::quietDay:
        return QStringLiteral("zzz");
    case TodayContent::loadFailed:
        return QStringLiteral("exclamationmark.triangle");
    default:
        return {};
    }
}

QString RecapViewModel::todayCardText() const
{
    switch (todayContent()) {
    case TodayContent::preparing:
        return text::localized(kContext, "Your briefing is being prepared. Arrives around 6am your time.");
    case TodayContent::quietDay:
        return text::localized(kContext, "Quiet day. No briefing generated.");
    case TodayContent::loadFailed:
        return text::localized(kContext, "Couldn't load today's briefing.");
    // The remaining contents, briefing and nothing, have no status card, so their text stays
    // empty.
    default:
        return {};
    }
}

QString RecapViewModel::weekDetail() const
{
    return m_week ? m_weekBriefing->periodLabel() : text::localized(kContext, "NOT_YET_AVAILABLE");
}

QString RecapViewModel::weekChevron() const
{
    return m_weekExpanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
}

// Looks at the typed text alone; sendChat itself turns down a question while an answer is awaited
// or no briefing is held.
bool RecapViewModel::canSendChat() const { return briefing::canSend(m_chatInput); }
QString RecapViewModel::agentLabel() const { return briefing::roleLabel(QStringLiteral("agent")); }
QString RecapViewModel::chatPlaceholder() const { return text::localized(kContext, "Ask about today\u2026"); }

QString RecapViewModel::sectionCountText(int count) const
{
    return text::localized(kContext, "· %lld", { qint64(count) });
}

// ---- Setters: each notifies only on a real change ----

void RecapViewModel::updateCard(inbox::Card before)
{
    if (inboxCard() != before)
        Q_EMIT inboxCardChanged();
}

// The new value is stored before the signal, so slots that call the getter see it. An equal value
// stops at the comparison, which also ends the echo of a two-way binding.
template <class T> void RecapViewModel::assign(T& field, T value, void (RecapViewModel::*changed)())
{
    if (value == field)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

void RecapViewModel::setInbox(AgentInbox inbox)
{
    if (inbox == m_inbox)
        return;
    m_inbox = std::move(inbox);
    // All four row models are refilled before inboxChanged, so a listener never pairs the new
    // total with old rows.
    m_awaitingReplyRows->setRows(inbox::awaitingReplyRows(m_inbox.awaitingReply));
    m_mentionRows->setRows(inbox::mentionRows(m_inbox.mentions));
    m_threadRows->setRows(inbox::threadRows(m_inbox.threadsMoved));
    m_decisionRows->setRows(inbox::decisionRows(m_inbox.pendingDecisions, channelMarked()));
    Q_EMIT inboxChanged();
}

inbox::ChannelMarked RecapViewModel::channelMarked() const
{
    // The records carry only a name: the conversation's kind is the
    // session's. One it does not know keeps the mark.
    return [state = m_appState](const QString& conversationId) {
        // The lambda holds a guarded pointer and looks the conversation up when it is called. A
        // direct message gives false, a public or private channel true, and an unknown id true.
        const ConversationPtr conversation
            = state ? state->conversationRepository().conversationById(conversationId) : nullptr;
        return !conversation || conversation->type() == ChannelType::publicChannel
            || conversation->type() == ChannelType::privateChannel;
    };
}

// Rebuilds from the held records without comparing: they have not changed, only the lookup has, so
// setInbox, setToday and setWeek would return early. The other inbox lists do not use the lookup
// and stay as they are.
void RecapViewModel::refreshConversationNames()
{
    m_decisionRows->setRows(inbox::decisionRows(m_inbox.pendingDecisions, channelMarked()));
    m_todayBriefing->setRecap(m_today, QDateTime::currentDateTimeUtc(), channelMarked());
    m_weekBriefing->setRecap(m_week, QDateTime::currentDateTimeUtc(), channelMarked());
}

void RecapViewModel::setInboxLoading(bool loading)
{
    assign(m_isInboxLoading, loading, &RecapViewModel::isInboxLoadingChanged);
}
void RecapViewModel::setInboxError(std::optional<QString> error)
{
    assign(m_inboxError, std::move(error), &RecapViewModel::inboxErrorChanged);
}
void RecapViewModel::setToday(std::optional<RecapPayload> today)
{
    if (today == m_today)
        return;
    m_today = std::move(today);
    // The briefing is updated ahead of the signal because todayBadge reads its period label as
    // soon as todayViewChanged follows.
    m_todayBriefing->setRecap(m_today, QDateTime::currentDateTimeUtc(), channelMarked());
    Q_EMIT todayChanged();
}
void RecapViewModel::setTodayStatus(TodayStatus status)
{
    assign(m_todayStatus, status, &RecapViewModel::todayStatusChanged);
}
void RecapViewModel::setTodayError(std::optional<QString> error)
{
    assign(m_todayError, std::move(error), &RecapViewModel::todayErrorChanged);
}
void RecapViewModel::setWeek(std::optional<RecapPayload> week)
{
    if (week == m_week)
        return;
    m_week = std::move(week);
    // Same order as for today: weekDetail reads the period label in response to weekChanged.
    m_weekBriefing->setRecap(m_week, QDateTime::currentDateTimeUtc(), channelMarked());
    Q_EMIT weekChanged();
}
void RecapViewModel::setTodayAttemptFailed(bool failed)
{
    // The flag has no signal of its own and reports straight through todayViewChanged.
    assign(m_todayAttemptFailed, failed, &RecapViewModel::todayViewChanged);
}
void RecapViewModel::setWeekExpanded(bool expanded)
{
    assign(m_weekExpanded, expanded, &RecapViewModel::weekExpandedChanged);
}
void RecapViewModel::setChatInput(const QString& text) { assign(m_chatInput, text, &RecapViewModel::chatInputChanged); }
void RecapViewModel::setChatLoading(bool loading)
{
    assign(m_isChatLoading, loading, &RecapViewModel::isChatLoadingChanged);
}

void RecapViewModel::appendChatMessage(RecapChatMessage message)
{
    m_chatMessages.append(std::move(message));
    // The rows are rebuilt from the full list, then announced, so the model and chatMessageCount
    // agree when the signal arrives.
    m_transcript->setRows(briefing::transcriptRows(m_chatMessages));
    Q_EMIT chatMessagesChanged();
}
