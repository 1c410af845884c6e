#include "ControlItem.h"

#include "ui/KeyOwner.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAccessibleObject>
#include <QHash>
#include <QMultiMap>
#include <QPointer>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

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

// A row a list view has not made (scrolled away): Qt 6.4's bridge tells a
// list's size only by its children, so each stands in for its row, empty and
// off screen, as Qt's own table cells stand for theirs.
class RowStandIn : public QAccessibleInterface {
public:
    RowStandIn(QQuickItem* list, int row)
        : m_list(list)
        , m_row(row)
    {
    }
    bool isValid() const override { return m_list && m_row < m_list->property("count").toInt(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    // The row's name where its model gives one (a "readerName" role).
    QString text(QAccessible::Text t) const override
    {
        const auto* model
            = m_list ? qobject_cast<const QAbstractItemModel*>(m_list->property("model").value<QObject*>()) : nullptr;
        const int key = model ? int(model->roleNames().key("readerName", -1)) : -1;
        if (t != QAccessible::Name || key < 0)
            return {};
        return model->index(m_row, 0).data(key).toString();
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return m_role; }
    void setRole(QAccessible::Role role) { m_role = role; }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        st.invisible = true;
        st.offscreen = true;
        return st;
    }

private:
    QPointer<QQuickItem> m_list;
    int m_row;
    QAccessible::Role m_role = QAccessible::ListItem;
};

// A list read as its model's rows: the rows a person can see as themselves,
// and the rest as stand-ins. A list view also holds rows kept for reuse
// (hidden), rows made ahead beyond either end, and day dividers, which a
// reader counted as items ("14 items" for 7), and it makes only the rows
// near the view, so counting its items said 10 for 13.
class ListAccessible : public ItemAccessible {
public:
    using ItemAccessible::ItemAccessible;
    ~ListAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(m_standIns))
            QAccessible::deleteAccessibleInterface(id);
    }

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

    int childCount() const override { return int(reckoned().size()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= reckoned().size())
            return nullptr;
        const Entry& entry = m_entries.at(index);
        // A row's item gone since the reckoning takes its interface with it.
        if (entry.madeRow && !entry.row) {
            *m_reckoned = false;
            return index < reckoned().size() ? m_entries.at(index).reader : nullptr;
        }
        return entry.reader;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const QList<Entry>& all = reckoned();
        for (int i = 0; child && i < all.size(); ++i) {
            if (all.at(i).reader == child)
                return i;
        }
        return -1;
    }

private:
    struct Entry {
        QAccessibleInterface* reader = nullptr;
        QPointer<QObject> row;
        bool madeRow = false;
    };

    // A reader walks a list child by child: every ask within one turn of the
    // event loop is answered from one reckoning of the rows, as a reckoning
    // per ask made the walk of a long list quadratic.
    const QList<Entry>& reckoned() const
    {
        if (*m_reckoned)
            return m_entries;
        m_entries.clear();
        for (QAccessibleInterface* reader : entries())
            m_entries.append({ reader, reader ? reader->object() : nullptr, reader && reader->object() });
        *m_reckoned = true;
        const std::weak_ptr<bool> reckoned = m_reckoned;
        const auto forget = [reckoned] {
            if (const auto flag = reckoned.lock())
                *flag = false;
        };
        QTimer::singleShot(0, item(), forget);
        return m_entries;
    }

    // The model row a delegate was made for, from the context it was made in.
    int rowOf(QQuickItem* readable) const
    {
        const auto* content = item()->property("contentItem").value<QQuickItem*>();
        QQuickItem* delegate = readable;
        while (delegate && delegate->parentItem() != content)
            delegate = delegate->parentItem();
        const QQmlContext* context = delegate ? qmlContext(delegate) : nullptr;
        const QObject* modelItem = context ? context->contextObject() : nullptr;
        bool ok = false;
        const int row = modelItem ? modelItem->property("index").toInt(&ok) : -1;
        return ok ? row : -1;
    }

    QList<QAccessibleInterface*> entries() const
    {
        const QList<QQuickItem*> shown = readableChildren();
        const int count = item()->property("count").toInt();
        QMultiMap<int, QQuickItem*> byRow;
        QList<QAccessibleInterface*> out;
        for (QQuickItem* readable : shown) {
            const int row = rowOf(readable);
            if (row >= 0 && row < count)
                byRow.insert(row, readable);
            else
                out << QAccessible::queryAccessibleInterface(readable);
        }
        // Rows not known: as seen, with no stand-ins beside them.
        if (isCovered() || (byRow.isEmpty() && !shown.isEmpty())) {
            out.clear();
            for (QQuickItem* readable : shown)
                out << QAccessible::queryAccessibleInterface(readable);
            return out;
        }
        const auto* model = qobject_cast<const QAbstractItemModel*>(item()->property("model").value<QObject*>());
        const int roleKey = model ? int(model->roleNames().key("readerRole", -1)) : -1;
        const QAccessible::Role rowRole = role() == QAccessible::PageTabList ? QAccessible::PageTab
            : role() == QAccessible::List                                    ? QAccessible::ListItem
                                                                             : QAccessible::NoRole;
        // In the order drawn, as the rows seen lie: the messages grow upwards
        // from row 0.
        bool upward = false;
        if (byRow.size() > 1) {
            const auto at = [this](QQuickItem* readable) { return readable->mapToItem(item(), QPointF(0, 0)); };
            const QPointF first = at(byRow.first());
            const QPointF last = at(byRow.last());
            upward = first.y() > last.y() || (first.y() == last.y() && first.x() > last.x());
        }
        for (int i = 0; i < count; ++i) {
            const int row = upward ? count - 1 - i : i;
            const QList<QQuickItem*> own = byRow.values(row);
            if (own.isEmpty()) {
                // A model may say how its rows read: a title is no item.
                const auto role = roleKey < 0 ? rowRole : QAccessible::Role(model->index(row, 0).data(roleKey).toInt());
                if (role != QAccessible::NoRole)
                    out << standIn(row, role);
                continue;
            }
            // values() is newest first.
            for (auto at = own.crbegin(); at != own.crend(); ++at)
                out << QAccessible::queryAccessibleInterface(*at);
        }
        return out;
    }

    QAccessibleInterface* standIn(int row, QAccessible::Role role) const
    {
        auto found = m_standIns.constFind(row);
        if (found == m_standIns.cend())
            found = m_standIns.insert(row, QAccessible::registerAccessibleInterface(new RowStandIn(item(), row)));
        auto* iface = static_cast<RowStandIn*>(QAccessible::accessibleInterface(*found));
        iface->setRole(role);
        return iface;
    }

    mutable QHash<int, QAccessible::Id> m_standIns;
    mutable QList<Entry> m_entries;
    const std::shared_ptr<bool> m_reckoned = std::make_shared<bool>(false);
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

NoticeItem::NoticeItem(QQuickItem* parent)
    : QQuickItem(parent)
{
}

void NoticeItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange && value.window == nullptr)
        setVisible(false);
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
// stack of layers. Not before it is complete: its first stop is not named
// until then.
void ModalScope::enlist()
{
    KeyOwner* owner = isComponentComplete() && window() && isVisible() ? KeyOwner::of(window()) : nullptr;
    if (m_owner == owner)
        return;
    if (m_owner)
        m_owner->closed(this);
    m_owner = owner;
    if (m_owner)
        m_owner->opened(this, m_first, true, m_holdsKeys);
}

void ModalScope::componentComplete()
{
    QQuickItem::componentComplete();
    enlist();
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
