#include "ControlItem.h"

#include "ui/KeyOwner.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickWindow>

namespace {

// The Accessible attached object that QML made for the item, read by its
// properties: its type is not public.
QObject* accessibleProperties(const QQuickItem* item)
{
    for (QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

// What Qt's own interface for an item says, from the same Accessible
// properties, and the two things it cannot say: a control that is off, and
// content that a modal overlay covers.
class ItemAccessible : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit ItemAccessible(QQuickItem* item)
        : QAccessibleObject(item)
    {
    }

    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
    QObject* properties() const { return accessibleProperties(item()); }
    bool flag(const char* name) const
    {
        QObject* p = properties();
        return p && p->property(name).toBool();
    }
    bool isCovered() const
    {
        auto* scope = qobject_cast<ReaderScope*>(item());
        return scope && scope->covered();
    }

    QWindow* window() const override { return item()->window(); }

    QAccessibleInterface* parent() const override
    {
        QQuickWindow* window = item()->window();
        QQuickItem* top = window ? window->contentItem() : nullptr;
        // As Qt lists children: an item a reader is not told of (no
        // Accessible, or ignored) is passed over, or "Not Now" named a
        // hidden label as its parent and not the dialog around it.
        for (QQuickItem* at = item()->parentItem(); at; at = at->parentItem()) {
            if (at == top)
                return QAccessible::queryAccessibleInterface(window);
            const QObject* p = accessibleProperties(at);
            if (!p || p->property("ignored").toBool())
                continue;
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(at))
                return iface;
        }
        return nullptr;
    }

    // The nearest readable items below, in the tree's order, as Qt walks them.
    static void collect(QQuickItem* at, QList<QQuickItem*>& out)
    {
        for (QQuickItem* child : at->childItems()) {
            if (QAccessible::queryAccessibleInterface(child))
                out << child;
            else
                collect(child, out);
        }
    }
    virtual QList<QQuickItem*> readableChildren() const
    {
        QList<QQuickItem*> out;
        if (!isCovered())
            collect(item(), out);
        return out;
    }
    int childCount() const override { return int(readableChildren().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QQuickItem*> children = readableChildren();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(readableChildren().indexOf(qobject_cast<QQuickItem*>(child->object()))) : -1;
    }

    QString text(QAccessible::Text t) const override
    {
        QObject* p = properties();
        if (!p)
            return {};
        switch (t) {
        case QAccessible::Name:
            return p->property("name").toString();
        case QAccessible::Description:
            return p->property("description").toString();
        default:
            return {};
        }
    }
    QAccessible::Role role() const override
    {
        QObject* p = properties();
        const auto r = p ? QAccessible::Role(p->property("role").toInt()) : QAccessible::NoRole;
        return r == QAccessible::NoRole ? QAccessible::Client : r;
    }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        st.checkable = flag("checkable");
        st.checked = flag("checked");
        st.pressed = flag("pressed");
        st.selectable = flag("selectable");
        st.selected = flag("selected");
        st.focusable = flag("focusable") || item()->activeFocusOnTab();
        st.focused = item()->hasActiveFocus();
        const QQuickWindow* window = item()->window();
        st.invisible
            = !window || !window->isVisible() || !item()->isVisible() || qFuzzyIsNull(item()->opacity()) || isCovered();
        st.disabled = qobject_cast<ControlItem*>(item()) && !item()->isEnabled();
        return st;
    }
    QRect rect() const override
    {
        const QQuickWindow* window = item()->window();
        if (!window)
            return {};
        const QPoint at = window->mapToGlobal(item()->mapToScene(QPointF(0, 0)).toPoint());
        return QRect(at, QSize(int(item()->width()), int(item()->height())));
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        switch (role()) {
        case QAccessible::Button:
        case QAccessible::Link:
            names << pressAction();
            break;
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
            names << toggleAction() << pressAction();
            break;
        default:
            break;
        }
        if (state().focusable)
            names << setFocusAction();
        return names;
    }
    void doAction(const QString& name) override
    {
        if (!item()->isEnabled())
            return;
        if (name == setFocusAction()) {
            item()->forceActiveFocus(Qt::OtherFocusReason);
            return;
        }
        // A toggle is the control's press: our checkables act on a press.
        if ((name == pressAction() || name == toggleAction()) && actionNames().contains(name)) {
            if (QObject* p = properties())
                QMetaObject::invokeMethod(p, "pressAction");
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A list read as its rows: the rows a person can see, and no more. A list
// view also holds rows kept for reuse (hidden), rows made ahead beyond either
// end, and day dividers, which a reader counted as items ("14 items" for 7).
class ListAccessible : public ItemAccessible {
public:
    using ItemAccessible::ItemAccessible;

    QList<QQuickItem*> readableChildren() const override
    {
        QList<QQuickItem*> out;
        const QRectF view(0, 0, item()->width(), item()->height());
        for (QQuickItem* child : ItemAccessible::readableChildren()) {
            if (!child->isVisible() || qFuzzyIsNull(child->opacity()))
                continue;
            const QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(child);
            if (reader && reader->role() == QAccessible::Separator)
                continue;
            if (!child->mapRectToItem(item(), QRectF(0, 0, child->width(), child->height())).intersects(view))
                continue;
            out << child;
        }
        return out;
    }
};

// Asked as its Accessible properties are made, before they are set: any
// list view a reader may meet.
bool isList(const QQuickItem* item) { return item->inherits("QQuickListView") && accessibleProperties(item); }

QAccessibleInterface* itemFactory(const QString&, QObject* object)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item && isList(item))
        return new ListAccessible(item);
    if (!item || !(qobject_cast<ControlItem*>(item) || qobject_cast<ReaderScope*>(item)))
        return nullptr;
    QObject* p = accessibleProperties(item);
    if (!p || p->property("ignored").toBool())
        return nullptr;
    return new ItemAccessible(item);
}

void installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(itemFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
// A list may be read before any control is made.
Q_CONSTRUCTOR_FUNCTION(installFactory)

void tell(QQuickItem* item, QAccessible::Event type)
{
    if (!QAccessible::isActive() || !accessibleProperties(item))
        return;
    QAccessibleEvent event(item, type);
    QAccessible::updateAccessibility(&event);
}

} // namespace

ControlItem::ControlItem(QQuickItem* parent)
    : QQuickItem(parent)
{
    installFactory();
}

void ControlItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemEnabledHasChanged || !QAccessible::isActive() || !accessibleProperties(this))
        return;
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

ReaderScope::ReaderScope(QQuickItem* parent)
    : QQuickItem(parent)
{
    installFactory();
}

void ReaderScope::setCovered(bool covered)
{
    if (m_covered == covered)
        return;
    m_covered = covered;
    Q_EMIT coveredChanged();
    tell(this, covered ? QAccessible::ObjectHide : QAccessible::ObjectShow);
}

ModalScope::ModalScope(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemIsFocusScope);
    connect(this, &ModalScope::holdsKeysChanged, this, [this] {
        if (m_owner)
            m_owner->closeLayer(this);
        m_owner = nullptr;
        enlist();
    });
}

ModalScope::~ModalScope()
{
    if (m_owner)
        m_owner->closed(this);
}

// Open while it shows in a window: the window's owner holds it in its
// stack of layers.
void ModalScope::enlist()
{
    KeyOwner* owner = window() && isVisible() ? KeyOwner::of(window()) : nullptr;
    if (m_owner == owner)
        return;
    if (m_owner)
        m_owner->closed(this);
    m_owner = owner;
    if (m_owner)
        m_owner->opened(this, nullptr, true, m_holdsKeys);
}

void ModalScope::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        enlist();
}

bool ModalScope::moveKeys(bool forward)
{
    KeyOwner::moveWithin(this, window() ? window()->activeFocusItem() : nullptr, forward);
    return true;
}
