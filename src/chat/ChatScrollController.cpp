/*
 * Decides when a message list scrolls, when it fetches older messages and how its scroll indicator
 * looks. The list is moved by emitting scrollRequested, and its geometry comes back through
 * updateGeometry, which drives both the indicator and paging. start() must run with a view model
 * set before layout changes count; the first scroll to the bottom then sets a flag that paging
 * waits for. Delays run on the view model's clock, so callbacks hold guarded pointers in case the
 * controller goes first.
 */
#include "ChatScrollController.h"

#include "ChatViewModel.h"

#include <QTimer>

#include <algorithm>

namespace {

// The older page, then the reader put back on the row that was first. Runs
// to its end even after the screen has gone; then it only has nobody to tell.
QCoro::Task<void> pageThenRestore(QPointer<ChatScrollController> self, QPointer<ChatViewModel> viewModel,
                                  std::optional<QString> firstId)
{
    if (!viewModel)
        co_return;
    Clock* clock = &viewModel->clock();
    co_await viewModel->loadOlderMessages();
    // Tested again because the view model may have gone while the load was awaited. Without a
    // first row there is no place to restore.
    if (!firstId || !viewModel)
        co_return;
    // Cancelled or not, the row goes back to the top.
    co_await clock->sleep(ChatScrollController::kRestoreDelayMs);
    if (self)
        Q_EMIT self->scrollRequested(*firstId, ChatScrollController::Top, false);
}

// One more turn of the event loop.
template <class F> void nextTurn(QObject* context, F f) { QTimer::singleShot(0, context, std::move(f)); }

} // namespace

ChatScrollController::ChatScrollController(QObject* parent)
    : QObject(parent)
{
}

// Gives length, top position and whether a thumb is needed. The track leaves 4 at each end. With h
// 208, content 2000, viewport 500 and offset 750, the track is 200, the length 50 (if kMinThumb is
// no larger), progress 0.5 and the top 150 * 0.5 + 4 = 79. Content of height 1 or less skips the
// division, and clamping keeps an overscrolled thumb on its track.
ChatScrollController::Thumb ChatScrollController::thumb(double h, const ScrollMetrics& m)
{
    const double track = h - 8;
    const double ratio = m.contentHeight > 1 ? m.viewportHeight / m.contentHeight : m.viewportHeight;
    const double length = std::max(kMinThumb, ratio > 1 ? track : track * ratio);
    const double scrollable = m.contentHeight - m.viewportHeight;
    const double progress = scrollable > 0 ? std::clamp(m.contentOffset / scrollable, 0.0, 1.0) : 0.0;
    return { length, (track - length) * progress + 4, ratio < 1 };
}

void ChatScrollController::setViewModel(ChatViewModel* viewModel)
{
    if (m_viewModel == viewModel)
        return;
    if (m_viewModel)
        disconnect(m_viewModel, nullptr, this, nullptr);
    m_viewModel = viewModel;
    if (viewModel) {
        // Seeded from the new model, so that the next isLoadingChanged is compared with its real
        // state and not the old model's.
        m_wasLoading = viewModel->isLoading();
        connect(viewModel, &ChatViewModel::messageLayoutChanged, this, &ChatScrollController::layoutChanged);
        connect(viewModel, &ChatViewModel::isLoadingChanged, this, &ChatScrollController::loadingChanged);
    }
    Q_EMIT viewModelChanged();
}

Clock* ChatScrollController::clock() const { return m_viewModel ? &m_viewModel->clock() : nullptr; }

// Takes effect once. A call without a view model leaves m_started unset, so a later call can still
// do the work.
void ChatScrollController::start()
{
    if (m_started || !m_viewModel)
        return;
    m_started = true;
    const auto& layout = m_viewModel->messageLayout();
    m_lastId = layout.isEmpty() ? std::nullopt : std::optional<QString>(layout.last().id);
    handleLastMessageChange(m_lastId);
}

void ChatScrollController::layoutChanged()
{
    if (!m_started)
        return;
    const auto& layout = m_viewModel->messageLayout();
    const std::optional<QString> last = layout.isEmpty() ? std::nullopt : std::optional<QString>(layout.last().id);
    // Comparing the last id alone means that an older page added at the top, or a change within a
    // row, causes no scroll.
    if (last == m_lastId)
        return;
    m_lastId = last;
    handleLastMessageChange(last);
}

void ChatScrollController::loadingChanged()
{
    const bool now = m_viewModel->isLoading();
    const bool was = std::exchange(m_wasLoading, now);
    if (was != now)
        handleLoadingChange(was, now);
}

void ChatScrollController::handleLastMessageChange(const std::optional<QString>& lastId)
{
    if (!lastId || !m_viewModel)
        return;
    // Until the first scroll is done, any last message leads to the bottom, whoever wrote it.
    if (!m_hasScrolledToBottomInitially) {
        nextTurn(this, [this] { scrollToBottomInitially(); });
        return;
    }
    const QList<Message>& messages = m_viewModel->messages();
    const std::optional<QString> me = m_viewModel->currentUserId();
    if (messages.isEmpty() || !me)
        return;
    // Other people's messages never move the list by themselves.
    if (messages.last().authorId == *me)
        Q_EMIT scrollRequested(kBottomAnchor, Bottom, true);
}

// The end of each load goes to the bottom again, even after the initial scroll, and can itself
// complete that initial scroll.
void ChatScrollController::handleLoadingChange(bool wasLoading, bool isLoading)
{
    if (wasLoading && !isLoading)
        nextTurn(this, [this] { scrollToBottomThenMarkDone(); });
}

// Scrolls twice, one event loop turn apart, so the second request comes after events already
// queued, such as pending layout work, have had a turn. The flag is set with the second.
void ChatScrollController::scrollToBottomInitially()
{
    Q_EMIT scrollRequested(kBottomAnchor, Bottom, false);
    nextTurn(this, [this] { scrollToBottomThenMarkDone(); });
}

void ChatScrollController::scrollToBottomThenMarkDone()
{
    Q_EMIT scrollRequested(kBottomAnchor, Bottom, false);
    if (!m_hasScrolledToBottomInitially) {
        m_hasScrolledToBottomInitially = true;
        Q_EMIT hasScrolledToBottomInitiallyChanged();
    }
}

void ChatScrollController::updateGeometry(double contentHeight, double viewportHeight, double contentOffset)
{
    const ScrollMetrics metrics { contentHeight, viewportHeight, contentOffset };
    if (metrics == m_metrics)
        return;
    // Taken before m_metrics is overwritten, so the signal goes out only when the thumb itself
    // differs.
    const Thumb before = thumb(m_indicatorHeight, m_metrics);
    m_metrics = metrics;
    if (thumb(m_indicatorHeight, m_metrics) != before)
        Q_EMIT indicatorChanged();
    showScrollIndicator();
    loadOlderIfNeeded(contentOffset);
}

void ChatScrollController::setIndicatorHeight(double h)
{
    if (h == m_indicatorHeight)
        return;
    m_indicatorHeight = h;
    Q_EMIT indicatorChanged();
}

void ChatScrollController::setIndicatorOpacity(double opacity)
{
    if (opacity == m_indicatorOpacity)
        return;
    m_indicatorOpacity = opacity;
    Q_EMIT scrollIndicatorOpacityChanged();
}

void ChatScrollController::showScrollIndicator()
{
    // Each change of geometry restarts the fade: the pending one is cancelled and a fresh handle
    // scheduled, so the indicator fades kIndicatorFadeDelayMs after the last movement.
    if (m_scrollFadeTask)
        m_scrollFadeTask->cancel();
    setIndicatorOpacity(1);
    Clock* c = clock();
    if (!c)
        return;
    const TaskHandle task;
    m_scrollFadeTask = task;
    const QPointer<ChatScrollController> self(this);
    c->schedule(kIndicatorFadeDelayMs, task, [self, task](bool cancelled) {
        if (!self || cancelled || task.isCancelled())
            return;
        self->setIndicatorOpacity(0);
        // Setting the opacity emits a signal whose handler could start another fade; the
        // comparison keeps that newer handle from being dropped.
        if (self->m_scrollFadeTask == task)
            self->m_scrollFadeTask.reset();
    });
}

void ChatScrollController::loadOlderIfNeeded(double offset)
{
    // Stored before any test, so a crossing that is refused below is used up. With a threshold T,
    // going from T to T - 1 triggers, T - 1 to 0 does not; the reader must get back to T or beyond
    // first.
    const double previous = std::exchange(m_lastScrollOffset, offset);
    if (!(previous >= kPagingThreshold && offset < kPagingThreshold))
        return;
    // Before the initial scroll the list may still sit near its top, which would otherwise fetch a
    // page nobody asked for.
    if (!m_hasScrolledToBottomInitially || !m_viewModel)
        return;
    if (!m_viewModel->hasMoreOlder() || m_viewModel->isLoadingOlder())
        return;
    const qint64 now = clock()->now();
    // Measured from the last accepted trigger; a gap of exactly kPagingIntervalMs is still
    // refused.
    if (m_lastPaginationTriggerAt && now - *m_lastPaginationTriggerAt <= kPagingIntervalMs)
        return;
    m_lastPaginationTriggerAt = now;
    const auto& layout = m_viewModel->messageLayout();
    // Read before the load, since the older page puts other rows in front of this one.
    const std::optional<QString> firstId = layout.isEmpty() ? std::nullopt : std::optional<QString>(layout.first().id);
    // The task is not awaited: a QCoro task starts at once and keeps running after its handle is
    // dropped.
    pageThenRestore(this, m_viewModel, firstId);
}

void ChatScrollController::jumpToQuotedMessage(const QString& messageId)
{
    Q_EMIT scrollRequested(messageId, Center, true);
    setHighlightedMessageId(messageId);
    Clock* c = clock();
    if (!c)
        return;
    // Never cancelled: a second quick tap is cut short by the first's clearing.
    const QPointer<ChatScrollController> self(this);
    // Clears whichever highlight is set at that moment, ignoring the cancelled flag; an empty id
    // means none.
    c->schedule(kQuoteHighlightMs, TaskHandle(), [self](bool) {
        if (self)
            self->setHighlightedMessageId(QString());
    });
}

void ChatScrollController::setHighlightedMessageId(const QString& id)
{
    if (id == m_highlightedMessageId)
        return;
    m_highlightedMessageId = id;
    Q_EMIT highlightedMessageIdChanged();
}
