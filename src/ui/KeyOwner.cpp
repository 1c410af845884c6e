#include "ui/KeyOwner.h"

#include <QKeyEvent>
#include <QTimer>
#include <algorithm>

namespace {

// A Quick Controls pop-up's own item: its content and background are
// inside it, and it keeps Tab among its stops itself.
bool isPopupItem(const QQuickItem* item) { return item && item->inherits("QQuickPopupItem"); }

const QQuickItem* popupOf(const QQuickItem* item)
{
    for (const QQuickItem* at = item; at; at = at->parentItem()) {
        if (isPopupItem(at))
            return at;
    }
    return nullptr;
}

bool inPopup(const QQuickItem* item) { return popupOf(item); }

// A pop-up's layer is its whole item, handed in by its content.
QQuickItem* layerItem(QQuickItem* item)
{
    for (QQuickItem* at = item; at; at = at->parentItem()) {
        if (isPopupItem(at))
            return at;
    }
    return item;
}

// Every window's owner, for a layer that closed out of its window.
QList<QPointer<KeyOwner>>& owners()
{
    static QList<QPointer<KeyOwner>> all;
    return all;
}

bool within(const QQuickItem* outer, const QQuickItem* item)
{
    return outer && item && (outer == item || outer->isAncestorOf(item));
}

// Of the last few focused items, the newest outside `layer`: a pop-up has
// taken the keys by the time it says it opened.
constexpr int kHistory = 4;

// How long after a hand-over the item's own take counts as the same one.
constexpr int kHandedTakeMs = 1000;

} // namespace

KeyOwner::KeyOwner(QObject* parent)
    : QObject(parent)
{
    owners().removeAll(nullptr);
    owners() << this;
}

KeyOwner::~KeyOwner()
{
    owners().removeAll(this);
    watch(nullptr);
}

KeyOwner* KeyOwner::holding(QQuickItem* layer)
{
    layer = layerItem(layer);
    for (KeyOwner* owner : std::as_const(owners())) {
        if (owner && owner->layerOf(layer))
            return owner;
    }
    return nullptr;
}

KeyOwner* KeyOwner::of(QQuickWindow* window)
{
    if (!window)
        return nullptr;
    if (auto* owner = window->findChild<KeyOwner*>(QString(), Qt::FindDirectChildrenOnly))
        return owner;
    auto* owner = new KeyOwner(window);
    owner->watch(window);
    return owner;
}

// ---- rules ----

bool KeyOwner::shows(const QQuickItem* item) { return item && item->isVisible() && item->isEnabled(); }

void KeyOwner::place(QQuickItem* control) { m_placed = control; }

bool KeyOwner::isPlaced(const QQuickItem* focused) const { return within(m_placed, focused); }

void KeyOwner::personActed() { m_placed = nullptr; }

bool KeyOwner::admitted(const QQuickItem* item) const
{
    const QQuickItem* top = topLayer();
    return !top || within(top, item);
}

bool KeyOwner::mayTake(const QQuickItem* taker, const QQuickItem* focused) const
{
    if (!taker || !admitted(taker))
        return false;
    // A pop-up that is no layer of ours (a menu from the bar) keeps its keys
    // from a view shown beneath it, else Escape no longer reaches it.
    if (const QQuickItem* popup = popupOf(focused); popup && !within(popup, taker))
        return false;
    return !isPlaced(focused) || within(m_placed, taker);
}

KeyOwner::Chain KeyOwner::chainOf(QQuickItem* item)
{
    Chain chain;
    for (QQuickItem* at = item; at; at = at->parentItem())
        chain << at;
    return chain;
}

void KeyOwner::openLayer(QQuickItem* layer, QQuickItem* opener, bool fence, bool holds)
{
    layer = layerItem(layer);
    if (!layer || std::any_of(m_layers.cbegin(), m_layers.cend(), [&](const Layer& l) { return l.item == layer; }))
        return;
    m_layers.append({ layer, within(layer, opener) ? Chain() : chainOf(opener), nullptr, fence, holds });
}

const KeyOwner::Layer* KeyOwner::layerOf(const QQuickItem* item) const
{
    const auto at = std::find_if(m_layers.cbegin(), m_layers.cend(), [&](const Layer& l) { return l.item == item; });
    return at == m_layers.cend() ? nullptr : &*at;
}

QQuickItem* KeyOwner::closeLayer(QQuickItem* layer)
{
    layer = layerItem(layer);
    const auto at = std::find_if(m_layers.begin(), m_layers.end(), [&](const Layer& l) { return l.item == layer; });
    if (at == m_layers.end())
        return nullptr;
    const bool wasTop = at + 1 == m_layers.end();
    const Layer closing = *at;
    const qsizetype index = at - m_layers.begin();
    m_layers.erase(at);
    // A layer opened from inside this one goes back to where this one came from.
    for (qsizetype i = index; i < m_layers.size(); ++i) {
        Chain& opener = m_layers[i].opener;
        if (std::any_of(opener.cbegin(), opener.cend(), [&](const QPointer<QQuickItem>& p) { return p == layer; }))
            opener = closing.opener;
    }
    // Layers gone with their items leave the stack too.
    m_layers.removeIf([](const Layer& l) { return !l.item; });
    if (!wasTop)
        return nullptr;
    return resolve(closing.opener, 0);
}

QQuickItem* KeyOwner::topLayer() const
{
    for (auto at = m_layers.crbegin(); at != m_layers.crend(); ++at) {
        if (at->item)
            return at->item;
    }
    return nullptr;
}

QQuickItem* KeyOwner::topFence() const
{
    for (auto at = m_layers.crbegin(); at != m_layers.crend(); ++at) {
        if (at->item)
            return at->fence ? at->item.data() : nullptr;
    }
    return nullptr;
}

bool KeyOwner::isInLayer(const QQuickItem* item) const
{
    return std::any_of(m_layers.cbegin(), m_layers.cend(), [&](const Layer& l) { return within(l.item, item); });
}

void KeyOwner::setLastStop(QQuickItem* stop)
{
    for (auto at = m_layers.rbegin(); at != m_layers.rend(); ++at) {
        if (within(at->item, stop)) {
            at->lastStop = stop;
            return;
        }
    }
}

void KeyOwner::setHome(QQuickItem* home, int rank)
{
    m_homes.removeIf([&](const auto& h) { return !h.first || h.first == home; });
    if (!home)
        return;
    m_homes.append({ home, rank });
    std::stable_sort(m_homes.begin(), m_homes.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
}

QQuickItem* KeyOwner::home() const
{
    for (const auto& h : m_homes) {
        if (shows(h.first))
            return h.first;
    }
    return nullptr;
}

void KeyOwner::setSuccessor(QQuickItem* item, QQuickItem* next)
{
    m_successors.removeIf([&](const auto& s) { return !s.first || s.first == item; });
    if (item && next)
        m_successors.append(std::make_pair(QPointer<QQuickItem>(item), QPointer<QQuickItem>(next)));
}

// The first of `chain` from `from` that can have the keys: the opener
// itself as long as it shows, above it only a Tab stop (the list of a row
// that went) or the successor named for it, all inside the top layer; else
// the top layer, else home.
QQuickItem* KeyOwner::resolve(const Chain& chain, qsizetype from) const
{
    for (qsizetype i = from; i < chain.size(); ++i) {
        QQuickItem* at = chain[i];
        for (const auto& [item, next] : m_successors) {
            if (item && item == at && shows(next) && admitted(next))
                return next;
        }
        if (!at || !shows(at) || !admitted(at))
            continue;
        if (i == 0 || at->activeFocusOnTab())
            return at;
    }
    if (!m_layers.isEmpty()) {
        const Layer& top = m_layers.last();
        if (shows(top.lastStop))
            return top.lastStop;
        if (top.item)
            return top.item;
    }
    return home();
}

QQuickItem* KeyOwner::afterLeaving(const Chain& chain, const QQuickItem* now) const
{
    if (chain.isEmpty())
        return nullptr;
    const QQuickItem* was = chain.first();
    if (shows(was))
        return nullptr;
    // Fallen: to nothing, or back to a scope above that is no stop itself.
    const bool fell = !now
        || (!now->activeFocusOnTab()
            && std::any_of(chain.cbegin() + 1, chain.cend(), [&](const QPointer<QQuickItem>& p) { return p == now; }));
    return fell ? resolve(chain, 1) : nullptr;
}

// ---- applied in the window ----

void KeyOwner::watch(QQuickWindow* window)
{
    if (m_window == window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (m_window) {
        m_window->installEventFilter(this);
        connect(m_window, &QQuickWindow::activeFocusItemChanged, this, &KeyOwner::keysMoved);
    }
}

void KeyOwner::focus(QQuickItem* item, Qt::FocusReason reason)
{
    if (!item)
        return;
    const Layer* layer = layerOf(item);
    // A fence's own item passes the keys to its first stop.
    if (layer && layer->fence && !(m_window && within(item, m_window->activeFocusItem()))) {
        item->forceActiveFocus(reason);
        if (!m_window || m_window->activeFocusItem() == item)
            moveWithinFence(true);
        return;
    }
    item->forceActiveFocus(reason);
}

void KeyOwner::keysMoved()
{
    QQuickItem* now = m_window ? m_window->activeFocusItem() : nullptr;
    const Chain before = m_focused.value(0);
    for (const QMetaObject::Connection& c : std::as_const(m_leaving))
        disconnect(c);
    m_leaving.clear();
    if (now) {
        m_focused.prepend(chainOf(now));
        if (m_focused.size() > kHistory)
            m_focused.removeLast();
        setLastStop(now);
        // Qt leaves the keys on an item that hides or turns off (no focus
        // event, nothing for a reader): watch for it.
        m_leaving << connect(now, &QQuickItem::visibleChanged, this, &KeyOwner::keysLeft)
                  << connect(now, &QQuickItem::enabledChanged, this, &KeyOwner::keysLeft);
    }
    QQuickItem* fence = topFence();
    const Layer* top = layerOf(fence);
    if (fence && top->holds && now && !within(fence, now) && !inPopup(now)) {
        // After the change that moved them has ended: it may place them
        // itself.
        const QPointer<QQuickItem> fell = now;
        QMetaObject::invokeMethod(
            this,
            [this, fell] {
                QQuickItem* still = m_window ? m_window->activeFocusItem() : nullptr;
                QQuickItem* fence = topFence();
                if (still == fell.data() && fence && shows(fence) && !within(fence, still))
                    focus(resolve({}, 0));
            },
            Qt::QueuedConnection);
        return;
    }
    if (afterLeaving(before, now))
        fallFrom(before, now, now);
}

void KeyOwner::keysLeft()
{
    QQuickItem* now = m_window ? m_window->activeFocusItem() : nullptr;
    if (!now || shows(now) || m_focused.isEmpty() || m_focused.first().value(0) != now)
        return;
    fallFrom(m_focused.first(), now, nullptr);
}

// Where they go is asked once the change that moved them has ended: it may
// place them itself, or show their successor.
void KeyOwner::fallFrom(const Chain& chain, QPointer<QQuickItem> fell, QPointer<QQuickItem> to)
{
    QMetaObject::invokeMethod(
        this,
        [this, chain, fell, to] {
            QQuickItem* still = m_window ? m_window->activeFocusItem() : nullptr;
            if (still != fell.data())
                return;
            if (QQuickItem* target = afterLeaving(chain, to))
                focus(target);
        },
        Qt::QueuedConnection);
}

bool KeyOwner::take(QQuickItem* taker, Qt::FocusReason reason)
{
    if (taker && taker == m_handed) {
        m_handed = nullptr;
        if (!m_handedUntil.hasExpired())
            return false;
    }
    if (!m_window || !mayTake(taker, m_window->activeFocusItem()))
        return false;
    focus(taker, reason);
    return true;
}

bool KeyOwner::hand(QQuickItem* to, Qt::FocusReason reason)
{
    if (!m_window || !to || !shows(to) || !admitted(to))
        return false;
    m_handed = to;
    m_handedUntil.setRemainingTime(kHandedTakeMs);
    focus(to, reason);
    return true;
}

void KeyOwner::give(QQuickItem* control, Qt::FocusReason reason)
{
    place(control);
    focus(control, reason);
}

void KeyOwner::opened(QQuickItem* layer, QQuickItem* first, bool fence, bool holds)
{
    QQuickItem* whole = layerItem(layer);
    QQuickItem* opener = nullptr;
    for (const Chain& chain : std::as_const(m_focused)) {
        if (!chain.isEmpty() && chain.first() && !within(whole, chain.first())) {
            opener = chain.first();
            break;
        }
    }
    openLayer(layer, opener, fence, holds);
    if (first) {
        focus(first, Qt::PopupFocusReason);
        return;
    }
    // A pop-up that took them itself holds them on its own item, where a
    // reader hears nothing: its first stop has them.
    QQuickItem* active = m_window ? m_window->activeFocusItem() : nullptr;
    if (!fence && (!within(whole, active) || isPopupItem(active) || active == layer))
        moveWithin(whole, active, true);
}

void KeyOwner::closed(QQuickItem* layer)
{
    const Layer* closing = layerOf(layerItem(layer));
    const bool fence = closing && closing->fence;
    const QPointer<QQuickItem> target = closeLayer(layer);
    const QPointer<QQuickItem> gone = layerItem(layer);
    if (!target)
        return;
    // A pop-up hands the keys back to the window's content once it has
    // gone; the opener has them after that.
    QMetaObject::invokeMethod(
        this,
        [this, target, gone, fence] {
            QQuickItem* now = m_window ? m_window->activeFocusItem() : nullptr;
            if (!target || !shows(target) || (now && isPlaced(now)))
                return;
            // Something that opened meanwhile (a sheet over it) keeps them.
            if (now && !within(gone, now) && (isInLayer(now) || inPopup(now)))
                return;
            // A card's view that moved them on purpose as it went keeps them.
            if (fence && now && !within(gone, now) && now != m_window->contentItem())
                return;
            focus(target);
        },
        Qt::QueuedConnection);
}

bool KeyOwner::moveWithinFence(bool forward)
{
    QQuickItem* fence = topFence();
    if (!fence || !m_window)
        return false;
    moveWithin(fence, m_window->activeFocusItem(), forward);
    return true;
}

void KeyOwner::moveWithin(QQuickItem* scope, QQuickItem* from, bool forward)
{
    if (QQuickItem* stop = stopWithin(scope, from, forward))
        stop->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

QQuickItem* KeyOwner::stopWithin(QQuickItem* scope, QQuickItem* from, bool forward)
{
    if (!within(scope, from))
        from = scope;
    // The chain runs through the whole window and comes round: the first
    // stop inside after the current one is the next, wrapping within.
    QQuickItem* at = from;
    for (int left = 10000; left > 0; --left) {
        at = at->nextItemInFocusChain(forward);
        if (!at || at == from)
            break;
        if (scope->isAncestorOf(at))
            return at;
    }
    return nullptr;
}

bool KeyOwner::eventFilter(QObject* watched, QEvent* event)
{
    // Only the person's presses and keys; a window being destroyed still sends
    // others from its QWindow part, when it is a QQuickWindow no more and the
    // pointer to it may not be read as one.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::KeyPress:
        break;
    default:
        return false;
    }
    if (watched != m_window)
        return false;
    if (event->type() != QEvent::KeyPress) {
        personActed();
        return false;
    }
    // The person acts: what they open next may take the keys.
    personActed();
    // Before the window delivers the key: the focused stop would move the
    // focus itself, along the window's whole chain.
    const auto* key = static_cast<QKeyEvent*>(event);
    QQuickItem* fence = topFence();
    if (!fence || !shows(fence) || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        || inPopup(m_window->activeFocusItem()))
        return false;
    if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier)))
        return moveWithinFence(false);
    if (key->key() == Qt::Key_Tab)
        return moveWithinFence(true);
    return false;
}

// ---- QML ----

void WindowKeys::whenInWindow(QQuickItem* item, QObject* context, std::function<void(KeyOwner*)> then)
{
    if (!item)
        return;
    if (item->window()) {
        then(KeyOwner::of(item->window()));
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(item, &QQuickItem::windowChanged, context, [item, once, then](QQuickWindow* window) {
        if (!window)
            return;
        QObject::disconnect(*once);
        then(KeyOwner::of(item->window()));
    });
}

void WindowKeys::whenShown(QQuickItem* item, std::function<void(KeyOwner*, QQuickItem*)> then)
{
    const QPointer<QQuickItem> guard = item;
    whenInWindow(item, item, [guard, then](KeyOwner* owner) {
        const QPointer<KeyOwner> keys = owner;
        QTimer::singleShot(0, owner, [keys, guard, then] {
            if (!keys || !guard)
                return;
            if (guard->isVisible()) {
                then(keys, guard);
                return;
            }
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(guard, &QQuickItem::visibleChanged, keys, [keys, guard, once, then] {
                if (!guard || !guard->isVisible())
                    return;
                QObject::disconnect(*once);
                then(keys, guard);
            });
        });
    });
}

void WindowKeys::take(QQuickItem* item)
{
    whenShown(item, [](KeyOwner* keys, QQuickItem* shown) { keys->take(shown); });
}

bool WindowKeys::takeNow(QQuickItem* item)
{
    return item && item->window() && KeyOwner::of(item->window())->take(item);
}

void WindowKeys::takeFirst(QQuickItem* scope)
{
    whenShown(scope, [](KeyOwner* keys, QQuickItem* shown) {
        QQuickItem* first = KeyOwner::stopWithin(shown, shown, true);
        keys->take(first ? first : shown, first ? Qt::TabFocusReason : Qt::OtherFocusReason);
    });
}

void WindowKeys::place(QQuickItem* item, int reason)
{
    if (item && item->window())
        KeyOwner::of(item->window())->give(item, Qt::FocusReason(reason));
}

bool WindowKeys::handTo(QQuickItem* item) { return item && item->window() && KeyOwner::of(item->window())->hand(item); }

bool WindowKeys::handToFirst(QQuickItem* scope)
{
    QQuickItem* first = scope && scope->window() ? KeyOwner::stopWithin(scope, scope, true) : nullptr;
    return first && KeyOwner::of(scope->window())->hand(first, Qt::TabFocusReason);
}

bool WindowKeys::isPlaced(QQuickItem* focused) const
{
    return focused && focused->window() && KeyOwner::of(focused->window())->isPlaced(focused);
}

void WindowKeys::open(QQuickItem* layer, QQuickItem* first)
{
    if (layer && layer->window())
        KeyOwner::of(layer->window())->opened(layer, first);
}

void WindowKeys::close(QQuickItem* layer)
{
    // A pop-up leaves its window as it closes.
    if (KeyOwner* owner = KeyOwner::holding(layer))
        owner->closed(layer);
}

void WindowKeys::setHome(QQuickItem* item, int rank)
{
    whenInWindow(item, item, [item, rank](KeyOwner* owner) { owner->setHome(item, rank); });
}

void WindowKeys::goHome(QQuickItem* anyItem)
{
    if (!anyItem || !anyItem->window())
        return;
    KeyOwner* owner = KeyOwner::of(anyItem->window());
    if (QQuickItem* home = owner->home())
        owner->take(home);
}

void WindowKeys::leavesTo(QQuickItem* item, QQuickItem* next)
{
    const QPointer<QQuickItem> to = next;
    whenInWindow(item, item, [item, to](KeyOwner* owner) { owner->setSuccessor(item, to); });
}
