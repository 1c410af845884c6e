/*
 * Places a message's action menu beside its bubble and runs a showing from opening to dismissal.
 * show() stores the frame to stay in, the dismiss handler and an event filter on the window. The
 * content's size then arrives through updateSize(), which turns it into a position. Escape ends in
 * dismiss(), which takes the filter off, closes the menu model and runs the handler last.
 */
#include "chat/MessageActionPanel.h"

#include "chat/MessageActionMenuModel.h"

#include <QKeyEvent>
#include <QQuickWindow>

#include <algorithm>
#include <utility>

QPointF placePanel(const QRectF& bubble, const QRectF& window, const QSizeF& panel, bool isFromCurrentUser)
{
    const double w = panel.width();
    const double h = panel.height();
    double x = isFromCurrentUser ? bubble.right() - w : bubble.left();
    double y = bubble.bottom() + kPanelGap;
    // In a window 600 high, a bubble from 520 to 560 and a panel 200 high give y = 568; the
    // panel's end at 768 passes 592, so it goes above, at 520 - 8 - 200 = 312.
    if (y + h > window.bottom() - kPanelMargin)
        y = bubble.top() - kPanelGap - h;
    // The later clamp of each pair wins when both cannot hold, so their order decides which side
    // of an oversized panel is cut off.
    x = std::min(x, window.right() - w - kPanelMargin);
    x = std::max(x, window.left() + kPanelMargin);
    y = std::max(y, window.top() + kPanelMargin);
    y = std::min(y, window.bottom() - h - kPanelMargin);
    return { x, y };
}

AppEventMonitor::AppEventMonitor(QQuickWindow* window, QObject* parent)
    : QObject(parent)
    , m_window(window)
{
    if (window)
        window->installEventFilter(this);
}

AppEventMonitor::~AppEventMonitor() { detach(); }

void AppEventMonitor::detach()
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = nullptr;
}

bool AppEventMonitor::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
        return QObject::eventFilter(watched, event);
    // Qt sends ShortcutOverride ahead of the press; both are swallowed, but only the press
    // reports.
    if (type == QEvent::KeyPress)
        Q_EMIT escapePressed();
    // The release too, so no half of the key reaches the composer.
    return true;
}

MessageActionPanel::MessageActionPanel(MessageActionMenuModel* menu, QQuickWindow* window, QRectF bubbleFrame,
                                       bool bubbleIsFromCurrentUser, QObject* parent)
    : QObject(parent)
    , m_menu(menu)
    , m_window(window)
    , m_bubbleFrame(bubbleFrame)
    , m_bubbleIsFromCurrentUser(bubbleIsFromCurrentUser)
{
    // As a child the menu is deleted with the panel; it must not be null.
    m_menu->setParent(this);
}

MessageActionPanel::~MessageActionPanel() = default;

void MessageActionPanel::removeMonitor()
{
    if (!m_escapeMonitor)
        return;
    // The monitor may be the caller, inside its own filter.
    m_escapeMonitor->detach();
    // Deletion waits for the event loop, since eventFilter() may still have to return.
    m_escapeMonitor->deleteLater();
    m_escapeMonitor = nullptr;
}

void MessageActionPanel::show(std::function<void()> onDismiss)
{
    // Ends the earlier showing while its own handler is still stored, before the new one replaces
    // it.
    if (m_isShown)
        dismiss();
    m_onDismissHandler = std::move(onDismiss);
    m_constraintFrame = m_window ? QRectF(0, 0, m_window->width(), m_window->height()) : QRectF();
    // A room that misses the window entirely is ignored, leaving the whole window.
    if (m_room.isValid() && m_constraintFrame.intersects(m_room))
        m_constraintFrame = m_constraintFrame.intersected(m_room);
    m_escapeMonitor = new AppEventMonitor(m_window, this);
    connect(m_escapeMonitor, &AppEventMonitor::escapePressed, this, &MessageActionPanel::dismiss);
    m_isShown = true;
    Q_EMIT isShownChanged();
}

void MessageActionPanel::dismiss()
{
    removeMonitor();
    m_menu->close();
    if (m_isShown) {
        m_isShown = false;
        Q_EMIT isShownChanged();
    }
    // Cleared before the call: a handler that dismisses again finds none.
    std::function<void()> handler = std::exchange(m_onDismissHandler, nullptr);
    if (handler)
        handler();
}

void MessageActionPanel::dismissLater()
{
    QMetaObject::invokeMethod(this, &MessageActionPanel::dismiss, Qt::QueuedConnection);
}

void MessageActionPanel::updateSize(double width, double height)
{
    if (width <= 0 || height <= 0)
        return;
    const QPointF next = placePanel(m_bubbleFrame, m_constraintFrame, QSizeF(width, height), m_bubbleIsFromCurrentUser);
    if (next == m_position)
        return;
    m_position = next;
    Q_EMIT positionChanged();
}
