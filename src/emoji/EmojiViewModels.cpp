/*
 * Turns an emoji store and a query into list rows for QML: a picker with its tab strip, and a
 * strip of shortcode suggestions. A change of store, query or tab ends in rebuild(), which asks
 * the subclass's build() for a full new list and lets applyRows reduce it to the row signals views
 * need. Both subclasses call setStore(nullptr) when constructed, which attaches the shared store
 * and fills the first rows; before that rebuild() does nothing. Picks go out as signals, and the
 * picker records them in the store first.
 */
#include "EmojiViewModels.h"

#include "session/EmojiRegistryStore.h"

#include <QTextBoundaryFinder>

namespace {

// Registry addresses are server text: file: or qrc: would read local files.
QUrl pictureAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
            && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        ? url
        : QUrl();
}

} // namespace

// Rows are compared by position, not by identity: [a, b, c] to [b, c] removes index 2, then
// changes row 0 to b and row 1 to c. Each removal or insertion sits between its begin and end
// call, as QAbstractItemModel requires, and countChanged comes once, after the rows are final.
template <class Model, class Row> void applyRows(Model& model, QList<Row>& rows, QList<Row> next)
{
    const qsizetype before = rows.size();
    if (rows.size() > next.size()) {
        model.beginRemoveRows({}, int(next.size()), int(rows.size() - 1));
        rows.remove(next.size(), rows.size() - next.size());
        model.endRemoveRows();
    }
    // The rows are no longer than next here, as the surplus was removed above, so next.at(i) stays
    // in range.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i) == next.at(i))
            continue;
        rows[i] = next.at(i);
        Q_EMIT model.dataChanged(model.index(int(i)), model.index(int(i)));
    }
    if (next.size() > rows.size()) {
        model.beginInsertRows({}, int(rows.size()), int(next.size() - 1));
        rows.append(next.mid(rows.size()));
        model.endInsertRows();
    }
    if (rows.size() != before)
        Q_EMIT model.countChanged();
}

EmojiRowsModel::EmojiRowsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

EmojiRegistryStore& EmojiRowsModel::store() const { return m_store ? *m_store : EmojiRegistryStore::shared(); }

QObject* EmojiRowsModel::storeObject() const { return m_store; }

// An object of another type casts to null, which selects the shared store.
void EmojiRowsModel::setStoreObject(QObject* store) { setStore(qobject_cast<EmojiRegistryStore*>(store)); }

void EmojiRowsModel::setStore(EmojiRegistryStore* store)
{
    // A null m_store means the shared store, so m_attached has to tell "attached to the shared
    // store" from "not attached yet". Without it the constructors' setStore(nullptr) would return
    // here and connect nothing.
    if (m_attached && m_store == store)
        return;
    // Must come before m_store changes, since store() finds the old store through it.
    if (m_attached)
        disconnect(&this->store(), nullptr, this, nullptr);
    m_store = store;
    m_attached = true;
    attach(this->store());
    Q_EMIT storeChanged();
    rebuild();
}

void EmojiRowsModel::attach(EmojiRegistryStore& store)
{
    connect(&store, &EmojiRegistryStore::emojisChanged, this, &EmojiRowsModel::rebuild);
}

int EmojiRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant EmojiRowsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AutocompletePick& pick = m_rows.at(index.row());
    // Null for a built-in emoji; the branches below read unicodeValue() only in that case.
    const CustomEmoji* custom = pick.customEmoji();
    switch (role) {
    case EmojiRole:
        return custom ? QString() : pick.unicodeValue()->emoji;
    case ShortcodeRole:
        return pick.shortcode();
    case ImageUrlRole:
        return custom ? pictureAddress(m_mediumPictures ? custom->urls.md : custom->urls.sm) : QUrl();
    case IsCustomRole:
        return bool(custom);
    case ToolTipRole:
        return custom ? QLatin1Char(':') + custom->shortcode + QLatin1Char(':') : QString();
    case KeyRole:
        // The prefixes keep a custom id and a built-in emoji's text from ever giving the same key.
        return custom ? QStringLiteral("c:") + custom->id : QStringLiteral("u:") + pick.unicodeValue()->emoji;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiRowsModel::roleNames() const
{
    return { { EmojiRole, "emoji" },       { ShortcodeRole, "shortcode" }, { ImageUrlRole, "imageUrl" },
             { IsCustomRole, "isCustom" }, { ToolTipRole, "toolTip" },     { KeyRole, "key" } };
}

void EmojiRowsModel::rebuild()
{
    if (m_attached)
        applyRows(*this, m_rows, build());
}

// ---- Tabs ----

QString PickerTab::icon() const
{
    using C = StandardEmoji::Category;
    if (kind == Recent)
        return QStringLiteral("\U0001F550");
    if (kind == Pack)
        return {};
    switch (category) {
    case C::smileys:
        return QStringLiteral("\U0001F600");
    case C::people:
        return QStringLiteral("\U0001F44B");
    case C::animals:
        return QStringLiteral("\U0001F436");
    case C::food:
        return QStringLiteral("\U0001F354");
    case C::activity:
        return QStringLiteral("\u26BD\uFE0F");
    case C::travel:
        // U+FE0F asks for the colour form of a character that fonts may otherwise draw as a plain
        // text symbol.
        return QStringLiteral("\u2708\uFE0F");
    case C::objects:
        return QStringLiteral("\U0001F4A1");
    case C::symbols:
        return QStringLiteral("\u2764\uFE0F");
    case C::flags:
        return QStringLiteral("\U0001F3F3\uFE0F");
    }
    return {};
}

EmojiPickerTabsModel::EmojiPickerTabsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int EmojiPickerTabsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant EmojiPickerTabsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case KindRole:
        return int(row.tab.kind);
    case GlyphRole:
        return row.glyph;
    case LabelRole:
        return row.label;
    case ImageUrlRole:
        return row.imageUrl;
    case NameRole:
        return row.name;
    case IsSelectedRole:
        return row.isSelected;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiPickerTabsModel::roleNames() const
{
    return { { KindRole, "kind" },         { GlyphRole, "glyph" }, { LabelRole, "label" },
             { ImageUrlRole, "imageUrl" }, { NameRole, "name" },   { IsSelectedRole, "isSelected" } };
}

void EmojiPickerTabsModel::setRows(QList<Row> rows) { applyRows(*this, m_rows, std::move(rows)); }

// Counts graphemes rather than UTF-16 units, so a surrogate pair or a joined emoji is not cut in
// half. In a name made of a thumbs-up with a skin tone and then "ab", the first boundary is at 4
// and the second at 5, so the label is the emoji and "a". Shorter names come back whole.
QString EmojiPickerTabsModel::packLabel(const QString& name)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    qsizetype end = 0;
    for (int i = 0; i < 2 && end < name.size(); ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return name.left(end);
}

// ---- The picker ----

EmojiPickerModel::EmojiPickerModel(QObject* parent)
    : EmojiRowsModel(parent)
    , m_tabs(new EmojiPickerTabsModel(this))
{
    // Set before setStore, which builds the first rows. The virtual calls made there reach this
    // class's attach() and build(), because its constructor body is already running and m_tabs
    // exists.
    setMediumPictures(true);
    setStore(nullptr);
    // isEmptyRecent depends on the tab, the query and the count, and the count settles last.
    // Clearing a query over an empty recent tab first signals while the search rows are still
    // there, so it reads false; the rebuild then drops to 0 rows and countChanged makes it read
    // true.
    connect(this, &EmojiRowsModel::countChanged, this, &EmojiPickerModel::isEmptyRecentChanged);
    for (auto signal : { &EmojiPickerModel::selectedTabChanged, &EmojiPickerModel::queryChanged })
        connect(this, signal, this, &EmojiPickerModel::isEmptyRecentChanged);
}

// setStore calls this once m_store is replaced, so rebuildTabs already reads the new store; the
// grid follows in setStore's own rebuild(). The recent lists refresh the grid alone, as no tab
// shows their contents.
void EmojiPickerModel::attach(EmojiRegistryStore& store)
{
    EmojiRowsModel::attach(store);
    for (auto signal : { &EmojiRegistryStore::packsChanged, &EmojiRegistryStore::byPackChanged,
                         &EmojiRegistryStore::recentUnicodeChanged, &EmojiRegistryStore::recentShortcodesChanged })
        connect(&store, signal, this, &EmojiPickerModel::rebuild);
    for (auto signal : { &EmojiRegistryStore::packsChanged, &EmojiRegistryStore::byPackChanged })
        connect(&store, signal, this, &EmojiPickerModel::rebuildTabs);
    rebuildTabs();
}

void EmojiPickerModel::setQuery(const QString& query)
{
    if (m_query == query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    rebuild();
}

// Made afresh from the store on each call. The order is also the numbering that selectTab(int) and
// selectedIndex() use: with nine categories, recent is row 0 and the first pack row 10.
QList<PickerTab> EmojiPickerModel::tabList() const
{
    QList<PickerTab> tabs { PickerTab::recent() };
    for (StandardEmoji::Category c : StandardEmoji::allCategories())
        tabs.append(PickerTab::unicode(c));
    for (const EmojiPack& p : store().packs())
        tabs.append(PickerTab::pack(p.id));
    return tabs;
}

int EmojiPickerModel::selectedIndex() const { return int(tabList().indexOf(m_selected)); }

// Builds every tab again, but setRows signals only those that differ: moving the selection from
// row 0 to row 3 changes isSelected in these two rows and leaves the others untouched.
void EmojiPickerModel::rebuildTabs()
{
    QList<EmojiPickerTabsModel::Row> rows;
    const EmojiRegistryStore& s = store();
    for (const PickerTab& tab : tabList()) {
        EmojiPickerTabsModel::Row row { tab, tab.icon(), {}, {}, {}, tab == m_selected };
        if (tab.kind == PickerTab::Recent) {
            row.name = tr("Recent");
        } else if (tab.kind == PickerTab::Unicode) {
            row.name = StandardEmoji::name(tab.category);
        } else {
            for (const EmojiPack& p : s.packs()) {
                if (p.id != tab.packId)
                    continue;
                row.name = p.name;
                const QList<CustomEmoji> emojis = s.byPack().value(p.id);
                // first() needs a list that is not empty, so a pack without emoji gets a text
                // label in place of a picture.
                if (emojis.isEmpty())
                    row.label = EmojiPickerTabsModel::packLabel(p.name);
                else
                    row.imageUrl = pictureAddress(emojis.first().urls.sm);
                break;
            }
        }
        rows.append(row);
    }
    m_tabs->setRows(std::move(rows));
}

void EmojiPickerModel::selectTab(int row)
{
    const QList<PickerTab> tabs = tabList();
    if (row >= 0 && row < tabs.size())
        selectTab(tabs.at(row));
}

void EmojiPickerModel::selectTab(const PickerTab& tab)
{
    if (m_selected == tab)
        return;
    m_selected = tab;
    Q_EMIT selectedTabChanged();
    rebuildTabs();
    rebuild();
}

// A query overrides the tab, with custom matches listed before built-in ones. The selected tab is
// kept meanwhile, so clearing the query brings its grid back.
QList<AutocompletePick> EmojiPickerModel::build() const
{
    QList<AutocompletePick> rows;
    const EmojiRegistryStore& s = store();
    if (isSearching()) {
        for (const CustomEmoji& e : s.searchCustom(m_query))
            rows.append(AutocompletePick::custom(e));
        for (const StandardEmoji::Entry& e : StandardEmoji::search(m_query))
            rows.append(AutocompletePick::unicode(e.emoji, e.shortcode));
        return rows;
    }
    switch (m_selected.kind) {
    case PickerTab::Recent:
        // A recent built-in emoji comes as its text alone, so its row gets an empty shortcode.
        for (const RecentEmoji& r : s.recentEmojis())
            rows.append(r.isCustom() ? AutocompletePick::custom(*r.customEmoji())
                                     : AutocompletePick::unicode(*r.text(), QString()));
        break;
    case PickerTab::Unicode:
        for (const auto& [category, entries] : StandardEmoji::entriesByCategory()) {
            if (category != m_selected.category)
                continue;
            for (const StandardEmoji::Entry& e : entries)
                rows.append(AutocompletePick::unicode(e.emoji, e.shortcode));
            break;
        }
        break;
    case PickerTab::Pack:
        // A pack gone from the registry leaves its id without a list.
        if (selectedIndex() >= 0) {
            for (const CustomEmoji& e : s.byPack().value(m_selected.packId))
                rows.append(AutocompletePick::custom(e));
        }
        break;
    }
    return rows;
}

void EmojiPickerModel::pick(int row)
{
    if (row < 0 || row >= rows().size())
        return;
    // A copy, not a reference: recording the pick can signal recentUnicodeChanged or
    // recentShortcodesChanged, which rebuilds the rows before the call returns. On the recent tab,
    // picking row 3 moves that emoji to row 0, and a reference to row 3 would then show another
    // one.
    const AutocompletePick picked = rows().at(row);
    if (const CustomEmoji* e = picked.customEmoji()) {
        const CustomEmoji emoji = *e;
        store().recordRecentCustom(emoji);
        Q_EMIT pickedCustom(QVariant::fromValue(emoji));
    } else {
        const QString emoji = picked.unicodeValue()->emoji;
        store().recordRecentUnicode(emoji);
        Q_EMIT pickedUnicode(emoji);
    }
}

// ---- The strip ----

ShortcodeAutocompleteModel::ShortcodeAutocompleteModel(QObject* parent)
    : EmojiRowsModel(parent)
{
    // Called here and not in the base constructor, where build() is still pure virtual.
    setStore(nullptr);
}

void ShortcodeAutocompleteModel::setQuery(const QString& query)
{
    if (m_query == query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    rebuild();
}

QList<AutocompletePick> ShortcodeAutocompleteModel::build() const
{
    return ShortcodeAutocomplete::suggestions(m_query, store());
}

void ShortcodeAutocompleteModel::commit(int row)
{
    if (row < 0 || row >= rows().size())
        return;
    // Copied because a slot on the first signal may change the query and so replace the rows
    // before the second signal is sent.
    const AutocompletePick picked = rows().at(row);
    Q_EMIT committedPick(picked);
    Q_EMIT committed(picked.replacement());
}
