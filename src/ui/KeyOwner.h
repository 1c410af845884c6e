#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// The one owner of a window's keys. Views ask it instead of forcing the
// focus themselves, so that their wishes meet here and not at run time:
// - a newly shown view may take the keys, but not from keys the person (or
//   a view on their behalf) placed on purpose, until the person next acts,
//   and never out of the modal layer on top;
// - modal layers (pop-ups, sheets, confirmations, launch cards) stack: the
//   keys enter the top one as it opens and go back to the control that
//   opened it as it closes; an opener inside a layer that closed first
//   stands for that layer's own opener;
// - keys whose item leaves (hidden, disabled, destroyed) go to the nearest
//   stop above it that still shows, else into the top layer, else home (the
//   window's ranked resting places: the composer, then the sidebar's list).
// The rules below the first block need no window; the rest apply them.
class KeyOwner : public QObject {
    Q_OBJECT

public:
    using Chain = QList<QPointer<QQuickItem>>;

    explicit KeyOwner(QObject* parent = nullptr);
    ~KeyOwner() override;

    // The window's owner, made on first ask and gone with it.
    static KeyOwner* of(QQuickWindow* window);
    // The owner whose stack holds `layer`, if any.
    static KeyOwner* holding(QQuickItem* layer);

    // ---- rules ----
    void place(QQuickItem* control);
    bool isPlaced(const QQuickItem* focused) const;
    // A key press or a click: what opens next may take the keys again.
    void personActed();

    bool mayTake(const QQuickItem* taker, const QQuickItem* focused) const;

    // A `fence` layer (a window's item, not a pop-up) keeps Tab among its
    // own stops; one that `holds` takes the keys back when something
    // beneath takes them (a view built late under a launch card).
    void openLayer(QQuickItem* layer, QQuickItem* opener, bool fence = false, bool holds = false);
    // Where the keys go as `layer` closes; null when they need not move
    // (it was not on top, or was never open).
    QQuickItem* closeLayer(QQuickItem* layer);
    QQuickItem* topLayer() const;
    QQuickItem* topFence() const;
    bool isInLayer(const QQuickItem* item) const;
    int layerCount() const { return int(m_layers.size()); }
    void setLastStop(QQuickItem* stop);

    void setHome(QQuickItem* home, int rank);
    QQuickItem* home() const;
    // Keys that fall out of `item` go to `next` (the pencil, once its
    // editor closes), before any stop above.
    void setSuccessor(QQuickItem* item, QQuickItem* next);

    // Where the keys go when they fell from the first item of `chain` (it
    // and its ancestors when it was focused) to `now`; null when they did
    // not fall.
    QQuickItem* afterLeaving(const Chain& chain, const QQuickItem* now) const;

    static Chain chainOf(QQuickItem* item);

    // ---- applied in the window ----
    bool take(QQuickItem* taker, Qt::FocusReason reason = Qt::OtherFocusReason);
    // Now, whether placed or not; only not out of the top modal layer. The
    // item's own take, still to come as it was just made, is then spent
    // (for a moment): the keys may have moved on by the time it comes.
    bool hand(QQuickItem* to, Qt::FocusReason reason = Qt::OtherFocusReason);
    void give(QQuickItem* control, Qt::FocusReason reason = Qt::OtherFocusReason);
    void opened(QQuickItem* layer, QQuickItem* first, bool fence = false, bool holds = false);
    void closed(QQuickItem* layer);
    // The next (or previous) stop inside the top fence, coming round.
    bool moveWithinFence(bool forward);
    static void moveWithin(QQuickItem* scope, QQuickItem* from, bool forward);
    // The stop inside `scope` after `from` (or its first), coming round.
    static QQuickItem* stopWithin(QQuickItem* scope, QQuickItem* from, bool forward);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Layer {
        QPointer<QQuickItem> item;
        Chain opener;
        QPointer<QQuickItem> lastStop;
        bool fence = false;
        bool holds = false;
    };
    const Layer* layerOf(const QQuickItem* item) const;

    void watch(QQuickWindow* window);
    void keysMoved();
    void keysLeft();
    void fallFrom(const Chain& chain, QPointer<QQuickItem> fell, QPointer<QQuickItem> to);
    QQuickItem* resolve(const Chain& chain, qsizetype from) const;
    bool admitted(const QQuickItem* item) const;
    static bool shows(const QQuickItem* item);
    void focus(QQuickItem* item, Qt::FocusReason reason = Qt::OtherFocusReason);

    QList<Layer> m_layers;
    QPointer<QQuickItem> m_placed;
    QPointer<QQuickItem> m_handed;
    QDeadlineTimer m_handedUntil;
    QList<std::pair<QPointer<QQuickItem>, int>> m_homes;
    QList<std::pair<QPointer<QQuickItem>, QPointer<QQuickItem>>> m_successors;
    QList<Chain> m_focused;
    QList<QMetaObject::Connection> m_leaving;
    QPointer<QQuickWindow> m_window;
};

// The window's key owner as QML asks it; each call goes to the owner of the
// window its item is in (or will be in).
class WindowKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // A newly shown view's take: the keys to `item` unless placed or modal
    // elsewhere; waits for the item's window if it has none yet.
    Q_INVOKABLE void take(QQuickItem* item);
    // The same take at once, for an item already shown.
    Q_INVOKABLE bool takeNow(QQuickItem* item);
    // The same take, for the first stop inside `scope` (a page as it opens).
    Q_INVOKABLE void takeFirst(QQuickItem* scope);
    // Keys placed on purpose: a later automatic take leaves them there. A
    // Tab reason draws a control's focus as Tab would.
    Q_INVOKABLE void place(QQuickItem* item, int reason = Qt::OtherFocusReason);
    // The keys handed now from a screen that goes to `item`, or to the
    // first stop inside `scope` (drawn as Tab would), in the next screen;
    // not placed, so the next screen's own takes still apply. False when
    // there is none, or a modal layer is above it.
    Q_INVOKABLE bool handTo(QQuickItem* item);
    Q_INVOKABLE bool handToFirst(QQuickItem* scope);
    Q_INVOKABLE bool isPlaced(QQuickItem* focused) const;
    // A modal layer opened (the keys to `first`, else to its first stop
    // unless it placed them inside itself) and closed (the keys back to its
    // opener).
    Q_INVOKABLE void open(QQuickItem* layer, QQuickItem* first);
    Q_INVOKABLE void close(QQuickItem* layer);
    // One of the window's resting places for the keys; lower ranks first.
    Q_INVOKABLE void setHome(QQuickItem* item, int rank);
    Q_INVOKABLE void goHome(QQuickItem* anyItem);
    // Keys that fall out of `item` (it hid, or their control in it did) go
    // to `next`.
    Q_INVOKABLE void leavesTo(QQuickItem* item, QQuickItem* next);

private:
    static void whenInWindow(QQuickItem* item, QObject* context, std::function<void(KeyOwner*)> then);
    // `then` once `item` shows in a window, after the change that showed it.
    static void whenShown(QQuickItem* item, std::function<void(KeyOwner*, QQuickItem*)> then);
};
