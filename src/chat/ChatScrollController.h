#pragma once

#include "chat/ChatViewModel.h"
#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <optional>

// The list's scroll geometry, in points; the offset is 0 at the very top.
struct ScrollMetrics {
    double contentHeight = 0;
    double viewportHeight = 0;
    double contentOffset = 0;
    friend bool operator==(const ScrollMetrics&, const ScrollMetrics&) = default;
};

// The chat list's scrolling, decided away from the list: the first scroll to
// the bottom, following the user's own new messages, asking for older pages
// near the top and putting the reader back afterwards, the thin scroll
// indicator, and the jump to a quoted message. The list reports its geometry
// and carries out the scroll commands it is sent. Waits go through the view
// model's clock. Main thread only.
class ChatScrollController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(
        bool hasScrolledToBottomInitially READ hasScrolledToBottomInitially NOTIFY hasScrolledToBottomInitiallyChanged)
    Q_PROPERTY(double scrollIndicatorOpacity READ scrollIndicatorOpacity NOTIFY scrollIndicatorOpacityChanged)
    Q_PROPERTY(QString highlightedMessageId READ highlightedMessageId NOTIFY highlightedMessageIdChanged)
    // How long the highlight's change animates: in quickly, out slowly.
    Q_PROPERTY(int highlightFadeMs READ highlightFadeMs NOTIFY highlightedMessageIdChanged)
    // The indicator column's height; the thumb follows from it.
    Q_PROPERTY(double indicatorHeight READ indicatorHeight WRITE setIndicatorHeight NOTIFY indicatorChanged)
    Q_PROPERTY(double thumbLength READ thumbLength NOTIFY indicatorChanged)
    Q_PROPERTY(double thumbY READ thumbY NOTIFY indicatorChanged)
    // False while the content fits: the indicator never shows then.
    Q_PROPERTY(bool thumbShown READ thumbShown NOTIFY indicatorChanged)

public:
    enum Alignment { Top, Center, Bottom };
    Q_ENUM(Alignment)

    static constexpr double kPagingThreshold = 200;
    static constexpr qint64 kPagingIntervalMs = 400;
    static constexpr qint64 kRestoreDelayMs = 50;
    static constexpr qint64 kOwnMessageScrollMs = 200;
    static constexpr qint64 kIndicatorFadeDelayMs = 1500;
    static constexpr qint64 kIndicatorFadeMs = 300;
    static constexpr qint64 kQuoteHighlightMs = 1200;
    static constexpr int kHighlightInMs = 150;
    static constexpr int kHighlightOutMs = 400;
    static constexpr double kMinThumb = 30;
    static inline const QString kBottomAnchor = QStringLiteral("chat-bottom-anchor");

    struct Thumb {
        double length = 0;
        double y = 0;
        bool shown = false;
        friend bool operator==(const Thumb&, const Thumb&) = default;
    };
    // The thumb in a column of height h.
    static Thumb thumb(double h, const ScrollMetrics& metrics);

    explicit ChatScrollController(QObject* parent = nullptr);

    ChatViewModel* viewModel() const { return m_viewModel; }
    void setViewModel(ChatViewModel* viewModel);

    // The list is shown: reports the last row once.
    Q_INVOKABLE void start();
    // The list's geometry changed.
    Q_INVOKABLE void updateGeometry(double contentHeight, double viewportHeight, double contentOffset);
    // A reply quote was tapped.
    Q_INVOKABLE void jumpToQuotedMessage(const QString& messageId);

    void handleLastMessageChange(const std::optional<QString>& lastId);
    void handleLoadingChange(bool wasLoading, bool isLoading);

    bool hasScrolledToBottomInitially() const { return m_hasScrolledToBottomInitially; }
    double lastScrollOffset() const { return m_lastScrollOffset; }
    std::optional<qint64> lastPaginationTriggerAt() const { return m_lastPaginationTriggerAt; }
    const ScrollMetrics& scrollMetrics() const { return m_metrics; }
    double scrollIndicatorOpacity() const { return m_indicatorOpacity; }
    QString highlightedMessageId() const { return m_highlightedMessageId; }
    int highlightFadeMs() const { return m_highlightedMessageId.isEmpty() ? kHighlightOutMs : kHighlightInMs; }
    double indicatorHeight() const { return m_indicatorHeight; }
    void setIndicatorHeight(double h);
    double thumbLength() const { return thumb(m_indicatorHeight, m_metrics).length; }
    double thumbY() const { return thumb(m_indicatorHeight, m_metrics).y; }
    bool thumbShown() const { return thumb(m_indicatorHeight, m_metrics).shown; }

Q_SIGNALS:
    // Bring the row with that id (or kBottomAnchor, the list's bottom) to
    // the alignment, over 0.2 s when animated. A row that does not exist
    // is ignored by the list.
    void scrollRequested(const QString& rowId, ChatScrollController::Alignment alignment, bool animated);
    void viewModelChanged();
    void hasScrolledToBottomInitiallyChanged();
    void scrollIndicatorOpacityChanged();
    void highlightedMessageIdChanged();
    void indicatorChanged();

private:
    Clock* clock() const;
    void layoutChanged();
    void loadingChanged();
    void scrollToBottomInitially();
    void scrollToBottomThenMarkDone();
    void showScrollIndicator();
    void loadOlderIfNeeded(double offset);
    void setHighlightedMessageId(const QString& id);
    void setIndicatorOpacity(double opacity);

    QPointer<ChatViewModel> m_viewModel;
    std::optional<QString> m_lastId;
    bool m_wasLoading = false;
    bool m_started = false;
    bool m_hasScrolledToBottomInitially = false;
    double m_lastScrollOffset = std::numeric_limits<double>::infinity();
    std::optional<qint64> m_lastPaginationTriggerAt;
    ScrollMetrics m_metrics;
    double m_indicatorOpacity = 0;
    std::optional<TaskHandle> m_scrollFadeTask;
    QString m_highlightedMessageId;
    double m_indicatorHeight = 0;
};
