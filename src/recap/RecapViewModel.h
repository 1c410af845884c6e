#pragma once

#include "api/RecapRecords.h"
#include "api/RecapService.h"
#include "platform/Clock.h"
#include "recap/InboxPresentation.h"
#include "recap/RecapBriefing.h"
#include "recap/RecapRowsModel.h"
#include "session/AppState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stop_token>

// Everything the agent screen shows and does, for the active workspace: the
// action inbox, today's briefing (asked once more after a pause while the
// server still prepares it), the weekly debrief and the chat about today's
// briefing. One per showing of the screen; it refers to the application
// state without owning it.
class RecapViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool isInboxLoading READ isInboxLoading NOTIFY isInboxLoadingChanged)
    // Text of the last failed inbox load; invalid when none.
    Q_PROPERTY(QVariant inboxError READ inboxErrorValue NOTIFY inboxErrorChanged)
    Q_PROPERTY(TodayStatus todayStatus READ todayStatus NOTIFY todayStatusChanged)
    Q_PROPERTY(QVariant todayError READ todayErrorValue NOTIFY todayErrorChanged)
    Q_PROPERTY(bool hasToday READ hasToday NOTIFY todayChanged)
    Q_PROPERTY(bool hasWeek READ hasWeek NOTIFY weekChanged)
    Q_PROPERTY(bool weekExpanded READ weekExpanded WRITE setWeekExpanded NOTIFY weekExpandedChanged)
    Q_PROPERTY(int chatMessageCount READ chatMessageCount NOTIFY chatMessagesChanged)
    Q_PROPERTY(QString chatInput READ chatInput WRITE setChatInput NOTIFY chatInputChanged)
    Q_PROPERTY(bool isChatLoading READ isChatLoading NOTIFY isChatLoadingChanged)

    // ---- What the frame and the inbox show ----
    Q_PROPERTY(QString refreshSymbol READ refreshSymbol NOTIFY isInboxLoadingChanged)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY isInboxLoadingChanged)
    Q_PROPERTY(bool showsChatBar READ showsChatBar NOTIFY todayStatusChanged)
    Q_PROPERTY(int inboxTotal READ inboxTotal NOTIFY inboxChanged)
    Q_PROPERTY(QString inboxTotalText READ inboxTotalText NOTIFY inboxChanged)
    Q_PROPERTY(bool showsInboxCard READ showsInboxCard NOTIFY inboxCardChanged)
    Q_PROPERTY(bool showsInboxSections READ showsInboxSections NOTIFY inboxCardChanged)
    Q_PROPERTY(QString inboxCardSymbol READ inboxCardSymbol NOTIFY inboxCardChanged)
    Q_PROPERTY(QString inboxCardText READ inboxCardText NOTIFY inboxCardChanged)
    // The card's symbol is the accent colour, or amber for a failure.
    Q_PROPERTY(bool inboxCardIsWarning READ inboxCardIsWarning NOTIFY inboxCardChanged)
    Q_PROPERTY(RecapRowsModel* awaitingReply READ awaitingReplyModel CONSTANT)
    Q_PROPERTY(RecapRowsModel* mentions READ mentionsModel CONSTANT)
    Q_PROPERTY(RecapRowsModel* threadsMoved READ threadsMovedModel CONSTANT)
    Q_PROPERTY(RecapRowsModel* pendingDecisions READ pendingDecisionsModel CONSTANT)

    // ---- What the today and week blocks and the chat show ----
    Q_PROPERTY(RecapBriefing* todayBriefing READ todayBriefing CONSTANT)
    Q_PROPERTY(RecapBriefing* weekBriefing READ weekBriefing CONSTANT)
    Q_PROPERTY(TodayContent todayContent READ todayContent NOTIFY todayViewChanged)
    // Whether the last attempt at today's briefing, the load or its retry, failed.
    Q_PROPERTY(bool todayAttemptFailed READ todayAttemptFailed NOTIFY todayViewChanged)
    // "PREPARING…", else the held briefing's period, else empty.
    Q_PROPERTY(QString todayBadge READ todayBadge NOTIFY todayViewChanged)
    Q_PROPERTY(bool todayBadgeIsPreparing READ todayBadgeIsPreparing NOTIFY todayViewChanged)
    // The status card (preparing, quiet day or failure), or the briefing.
    Q_PROPERTY(bool showsTodayCard READ showsTodayCard NOTIFY todayViewChanged)
    Q_PROPERTY(bool showsTodaySpinner READ showsTodaySpinner NOTIFY todayViewChanged)
    Q_PROPERTY(bool todayCardIsWarning READ todayCardIsWarning NOTIFY todayViewChanged)
    Q_PROPERTY(bool showsBriefing READ showsBriefing NOTIFY todayViewChanged)
    // The status card's symbol (none while preparing: a spinner) and text.
    Q_PROPERTY(QString todayCardSymbol READ todayCardSymbol NOTIFY todayViewChanged)
    Q_PROPERTY(QString todayCardText READ todayCardText NOTIFY todayViewChanged)
    // "NOT_YET_AVAILABLE", or the held debrief's period.
    Q_PROPERTY(QString weekDetail READ weekDetail NOTIFY weekViewChanged)
    Q_PROPERTY(QString weekChevron READ weekChevron NOTIFY weekViewChanged)
    Q_PROPERTY(bool showsWeekContent READ showsWeekContent NOTIFY weekViewChanged)
    Q_PROPERTY(RecapRowsModel* transcript READ transcript CONSTANT)
    Q_PROPERTY(bool showsTranscript READ showsTranscript NOTIFY transcriptChanged)
    Q_PROPERTY(bool canSendChat READ canSendChat NOTIFY chatInputChanged)
    Q_PROPERTY(QString agentLabel READ agentLabel CONSTANT)
    Q_PROPERTY(QString chatPlaceholder READ chatPlaceholder CONSTANT)

public:
    enum class TodayStatus { idle, ready, preparing, unavailable };
    Q_ENUM(TodayStatus)

    // What the today block shows under its header.
    enum class TodayContent {
        preparing, // the spinner card, also before the first answer
        quietDay, // the server had no briefing
        loadFailed, // the last attempt failed with nothing held
        briefing,
        nothing, // ready, yet nothing held
    };
    Q_ENUM(TodayContent)
    static TodayContent todayContentFor(TodayStatus status, bool hasToday, bool attemptFailed);

    // The pause before today's briefing is asked for once more.
    static constexpr qint64 kTodayRetryDelayMs = 8000;

    explicit RecapViewModel(QObject* parent = nullptr);
    // Cancels the pending retry and stops the requests in flight.
    ~RecapViewModel() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* appState);
    // Tests hand in their own; otherwise one is made over the application
    // state's client when the state is set. Not owned; must outlive the model.
    void setService(RecapServicing* service) { m_service = service; }

    const AgentInbox& inbox() const { return m_inbox; }
    bool isInboxLoading() const { return m_isInboxLoading; }
    const std::optional<QString>& inboxError() const { return m_inboxError; }
    const std::optional<RecapPayload>& today() const { return m_today; }
    TodayStatus todayStatus() const { return m_todayStatus; }
    const std::optional<QString>& todayError() const { return m_todayError; }
    const std::optional<RecapPayload>& week() const { return m_week; }
    bool weekExpanded() const { return m_weekExpanded; }
    void setWeekExpanded(bool expanded);
    const QList<RecapChatMessage>& chatMessages() const { return m_chatMessages; }
    const QString& chatInput() const { return m_chatInput; }
    void setChatInput(const QString& text);
    bool isChatLoading() const { return m_isChatLoading; }
    // The pending retry's handle, if one was scheduled and not cleared.
    const std::optional<TaskHandle>& todayRetryTask() const { return m_todayRetryTask; }

    QVariant inboxErrorValue() const { return m_inboxError ? QVariant(*m_inboxError) : QVariant(); }
    QVariant todayErrorValue() const { return m_todayError ? QVariant(*m_todayError) : QVariant(); }
    bool hasToday() const { return m_today.has_value(); }
    bool hasWeek() const { return m_week.has_value(); }
    int chatMessageCount() const { return int(m_chatMessages.size()); }

    QString refreshSymbol() const;
    bool canRefresh() const { return !m_isInboxLoading; }
    bool showsChatBar() const { return m_todayStatus == TodayStatus::ready; }
    int inboxTotal() const { return int(m_inbox.total()); }
    QString inboxTotalText() const;
    inbox::Card inboxCard() const;
    bool showsInboxCard() const { return inboxCard() != inbox::Card::none; }
    bool showsInboxSections() const { return !showsInboxCard(); }
    QString inboxCardSymbol() const { return inbox::cardSymbol(inboxCard()); }
    QString inboxCardText() const { return inbox::cardText(inboxCard()); }
    bool inboxCardIsWarning() const { return inboxCard() == inbox::Card::loadFailed; }
    RecapRowsModel* awaitingReplyModel() const { return m_awaitingReplyRows; }
    RecapRowsModel* mentionsModel() const { return m_mentionRows; }
    RecapRowsModel* threadsMovedModel() const { return m_threadRows; }
    RecapRowsModel* pendingDecisionsModel() const { return m_decisionRows; }
    RecapBriefing* todayBriefing() const { return m_todayBriefing; }
    RecapBriefing* weekBriefing() const { return m_weekBriefing; }
    TodayContent todayContent() const { return todayContentFor(m_todayStatus, hasToday(), m_todayAttemptFailed); }
    bool todayAttemptFailed() const { return m_todayAttemptFailed; }
    QString todayBadge() const;
    bool todayBadgeIsPreparing() const { return m_todayStatus == TodayStatus::preparing; }
    bool showsTodayCard() const
    {
        const TodayContent c = todayContent();
        return c == TodayContent::preparing || c == TodayContent::quietDay || c == TodayContent::loadFailed;
    }
    bool showsTodaySpinner() const { return todayContent() == TodayContent::preparing; }
    bool todayCardIsWarning() const { return todayContent() == TodayContent::loadFailed; }
    bool showsBriefing() const { return todayContent() == TodayContent::briefing; }
    QString todayCardSymbol() const;
    QString todayCardText() const;
    QString weekDetail() const;
    QString weekChevron() const;
    bool showsWeekContent() const { return m_weekExpanded && m_week; }
    RecapRowsModel* transcript() const { return m_transcript; }
    bool showsTranscript() const { return !m_chatMessages.isEmpty() || m_isChatLoading; }
    bool canSendChat() const;
    QString agentLabel() const;
    QString chatPlaceholder() const;

    // "· %lld" with the count, for a section header.
    Q_INVOKABLE QString sectionCountText(int count) const;

    // ---- Operations ----
    QCoro::Task<void> loadAll();
    QCoro::Task<void> loadInbox(QString organizationId);
    QCoro::Task<void> loadToday(QString organizationId);
    QCoro::Task<void> loadWeek(QString organizationId);
    QCoro::Task<void> refreshInbox();
    QCoro::Task<void> sendChat();

    // The same, started from QML; each task runs to its end on its own.
    Q_INVOKABLE void startLoadAll() { loadAll(); }
    Q_INVOKABLE void startRefreshInbox() { refreshInbox(); }
    Q_INVOKABLE void startSendChat() { sendChat(); }
    // A row's click: the application state records the link and asks the
    // main window for the conversation.
    Q_INVOKABLE void openInboxConversation(const QString& conversationId);
    // The week header's press: the debrief folds in or out at once.
    Q_INVOKABLE void toggleWeekExpanded() { setWeekExpanded(!m_weekExpanded); }

Q_SIGNALS:
    void appStateChanged();
    void inboxChanged();
    void isInboxLoadingChanged();
    void inboxErrorChanged();
    void inboxCardChanged();
    void todayChanged();
    void todayStatusChanged();
    void todayErrorChanged();
    void weekChanged();
    void weekExpandedChanged();
    void chatMessagesChanged();
    void chatInputChanged();
    void isChatLoadingChanged();
    void todayViewChanged();
    void weekViewChanged();
    void transcriptChanged();
    // The agent's answer (or the failure in its place) arrived, as a reader
    // is told it: "<label>: <answer>".
    void answerArrived(const QString& spoken);

private:
    void scheduleTodayRetry(QString organizationId);
    QCoro::Task<void> retryToday(QString organizationId, TaskHandle handle);
    void cancelTodayRetry();
    std::optional<QString> activeOrganizationId() const;
    RecapServicing& service();

    void setInbox(AgentInbox inbox);
    inbox::ChannelMarked channelMarked() const;
    void refreshConversationNames();
    void setInboxLoading(bool loading);
    void setInboxError(std::optional<QString> error);
    void setToday(std::optional<RecapPayload> today);
    void setTodayStatus(TodayStatus status);
    void setTodayError(std::optional<QString> error);
    void setTodayAttemptFailed(bool failed);
    void setWeek(std::optional<RecapPayload> week);
    void setChatLoading(bool loading);
    void appendChatMessage(RecapChatMessage message);
    // Stores and notifies, only on a real change.
    template <class T> void assign(T& field, T value, void (RecapViewModel::*changed)());
    // Signals the card when what decides it changed.
    void updateCard(inbox::Card before);

    QPointer<AppState> m_appState;
    std::unique_ptr<RecapService> m_ownService;
    RecapServicing* m_service = nullptr;
    // Every request carries its token; the destructor stops them all.
    std::stop_source m_stop;

    AgentInbox m_inbox;
    bool m_isInboxLoading = false;
    std::optional<QString> m_inboxError;
    // Whether any inbox load has succeeded.
    bool m_inboxReceived = false;
    std::optional<RecapPayload> m_today;
    TodayStatus m_todayStatus = TodayStatus::idle;
    std::optional<QString> m_todayError;
    bool m_todayAttemptFailed = false;
    std::optional<RecapPayload> m_week;
    bool m_weekExpanded = false;
    QList<RecapChatMessage> m_chatMessages;
    QString m_chatInput;
    bool m_isChatLoading = false;
    std::optional<TaskHandle> m_todayRetryTask;

    RecapRowsModel* m_awaitingReplyRows;
    RecapRowsModel* m_mentionRows;
    RecapRowsModel* m_threadRows;
    RecapRowsModel* m_decisionRows;
    RecapBriefing* m_todayBriefing;
    RecapBriefing* m_weekBriefing;
    RecapRowsModel* m_transcript;
};
