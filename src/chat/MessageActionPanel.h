#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <functional>

class MessageActionMenuModel;
class QQuickWindow;

// Where the panel of a bubble's menu goes, in the window's y-down
// coordinates: below the bubble with a gap, else above it; then kept
// kPanelMargin inside the window, the left and bottom margins winning when
// the panel is larger than the window. The result is the panel's top-left.
QPointF placePanel(const QRectF& bubble, const QRectF& window, const QSizeF& panel, bool isFromCurrentUser);

inline constexpr double kPanelGap = 8;
inline constexpr double kPanelMargin = 8;

// Swallows Escape while installed on the window, reporting it; every other
// event passes on.
class AppEventMonitor final : public QObject {
    Q_OBJECT
public:
    explicit AppEventMonitor(QQuickWindow* window, QObject* parent = nullptr);
    ~AppEventMonitor() override;
    // Stops watching; safe inside the filter.
    void detach();

Q_SIGNALS:
    void escapePressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQuickWindow> m_window;
};

// One showing of a message's menu beside its bubble: the rectangles stored
// when it was shown, its place for each content size, the Escape monitor
// and the dismiss handler. The QML popup follows `isShown` and `position`
// and reports its size and its outside-press closing here. Main thread only.
class MessageActionPanel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat screen for each opening")
    Q_PROPERTY(MessageActionMenuModel* menu READ menu CONSTANT)
    Q_PROPERTY(bool isShown READ isShown NOTIFY isShownChanged)
    Q_PROPERTY(QPointF position READ position NOTIFY positionChanged)
    Q_PROPERTY(QRectF bubbleFrame READ bubbleFrame CONSTANT)
    Q_PROPERTY(bool bubbleIsFromCurrentUser READ bubbleIsFromCurrentUser CONSTANT)

public:
    // Takes the menu over.
    MessageActionPanel(MessageActionMenuModel* menu, QQuickWindow* window, QRectF bubbleFrame,
                       bool bubbleIsFromCurrentUser, QObject* parent = nullptr);
    ~MessageActionPanel() override;

    MessageActionMenuModel* menu() const { return m_menu; }
    bool isShown() const { return m_isShown; }
    QPointF position() const { return m_position; }
    QRectF bubbleFrame() const { return m_bubbleFrame; }
    bool bubbleIsFromCurrentUser() const { return m_bubbleIsFromCurrentUser; }
    QRectF constraintFrame() const { return m_constraintFrame; }
    // The part of the window the panel stays in, read at show(); empty for
    // the whole window.
    void setRoom(const QRectF& room) { m_room = room; }

    // Reads the window's frame, installs the Escape monitor and keeps the
    // handler; a panel still showing is dismissed first.
    void show(std::function<void()> onDismiss);
    // Safe at any time and any number of times; the handler runs once.
    Q_INVOKABLE void dismiss();
    // For the popup's outside-press closing: after the press has reached
    // its target, so a right click on the same bubble finds the menu open.
    Q_INVOKABLE void dismissLater();
    // The content's size; zero or negative sizes are ignored.
    Q_INVOKABLE void updateSize(double width, double height);

Q_SIGNALS:
    void isShownChanged();
    void positionChanged();

private:
    void removeMonitor();

    MessageActionMenuModel* m_menu;
    QPointer<QQuickWindow> m_window;
    QRectF m_bubbleFrame;
    bool m_bubbleIsFromCurrentUser;
    QRectF m_constraintFrame;
    QRectF m_room;
    std::function<void()> m_onDismissHandler;
    QPointer<AppEventMonitor> m_escapeMonitor;
    bool m_isShown = false;
    QPointF m_position;
};
