/*
 * Feeds the emoji grid and the shortcode suggestions to QML from one base model. The subclass's
 * build() returns the complete list, and rebuild() compares it with the current rows by position
 * and signals the differences. A new query, a new store or a change in a store that was set leads
 * to a rebuild. A picked row is recorded in the store before it is reported, while a committed
 * suggestion is only reported.
 */
#include "EmojiViewModels.h"

#include "emoji/EmojiRegistryStore.h"
#include "emoji/StandardEmoji.h"

namespace {

// An address that does not parse or has a scheme other than http or https gives an empty QUrl, so
// the row has no picture.
QUrl pictureAddress(const CustomEmoji& emoji)
{
    const QUrl url(emoji.urls.sm);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) ? url : QUrl();
}

} // namespace

EmojiRowsModel::EmojiRowsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

EmojiRegistryStore& EmojiRowsModel::store() const { return m_store ? *m_store : EmojiRegistryStore::shared(); }

QObject* EmojiRowsModel::storeObject() const { return m_store; }

void EmojiRowsModel::setStoreObject(QObject* store) { setStore(qobject_cast<EmojiRegistryStore*>(store)); }

void EmojiRowsModel::setStore(EmojiRegistryStore* store)
{
    if (m_store == store)
        return;
    // Drops the old store's connections while m_store still points to it. If that store was
    // destroyed, the QPointer is null and Qt has already removed them.
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (m_store)
        connect(m_store, &EmojiRegistryStore::emojisChanged, this, &EmojiRowsModel::rebuild);
    Q_EMIT storeChanged();
    rebuild();
}

int EmojiRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant EmojiRowsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AutocompletePick& pick = m_rows.at(index.row());
    switch (role) {
    case EmojiRole:
        return pick.isCustom() ? QString() : pick.unicodeValue()->emoji;
    case ShortcodeRole:
        return pick.shortcode();
    case ImageUrlRole:
        return pick.isCustom() ? pictureAddress(*pick.customEmoji()) : QUrl();
    case IsCustomRole:
        return pick.isCustom();
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiRowsModel::roleNames() const
{
    return { { EmojiRole, "emoji" },
             { ShortcodeRole, "shortcode" },
             { ImageUrlRole, "imageUrl" },
             { IsCustomRole, "isCustom" } };
}

// Trims the end, changes rows in place, then appends. From 2 rows to 4, rows 0 and 1 are compared
// and rows 2 and 3 inserted; from 4 to 2, rows 2 and 3 go first and the other two are compared.
void EmojiRowsModel::rebuild()
{
    QList<AutocompletePick> next = build();
    const qsizetype before = m_rows.size();
    // Taken before the removal; no index below it is out of range in either list.
    const qsizetype common = std::min(next.size(), m_rows.size());
    if (m_rows.size() > next.size()) {
        beginRemoveRows({}, int(next.size()), int(m_rows.size() - 1));
        m_rows.remove(next.size(), m_rows.size() - next.size());
        endRemoveRows();
    }
    for (qsizetype i = 0; i < common; ++i) {
        if (m_rows.at(i) == next.at(i))
            continue;
        m_rows[i] = next.at(i);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
    if (next.size() > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(next.size() - 1));
        m_rows.append(next.mid(m_rows.size()));
        endInsertRows();
    }
    if (m_rows.size() != before)
        Q_EMIT countChanged();
}

EmojiPickerModel::EmojiPickerModel(QObject* parent)
    : EmojiRowsModel(parent)
{
    // Has to run in this constructor, as build() is pure virtual while the base is being
    // constructed.
    rebuild();
}

QList<AutocompletePick> EmojiPickerModel::build() const
{
    QList<AutocompletePick> rows;
    // first() must not be asked for more entries than there are, hence the smaller of the two
    // counts. The workspace's emoji follow the built-in ones.
    for (const StandardEmoji::Entry& e :
         StandardEmoji::all().first(std::min(kBuiltInCount, StandardEmoji::all().size())))
        rows.append(AutocompletePick::unicode(e.emoji, e.shortcode));
    for (const CustomEmoji& e : store().emojis())
        rows.append(AutocompletePick::custom(e));
    return rows;
}

void EmojiPickerModel::pick(int row)
{
    if (row < 0 || row >= rows().size())
        return;
    // The copy owns the emoji that e points to, so both stay valid if a slot rebuilds the rows
    // during recording or reporting.
    const AutocompletePick picked = rows().at(row);
    if (const CustomEmoji* e = picked.customEmoji()) {
        store().recordRecentCustom(*e);
        Q_EMIT pickedCustom(e->id, e->shortcode);
    } else {
        store().recordRecentUnicode(picked.unicodeValue()->emoji);
        Q_EMIT pickedUnicode(picked.unicodeValue()->emoji);
    }
}

ShortcodeAutocompleteModel::ShortcodeAutocompleteModel(QObject* parent)
    : EmojiRowsModel(parent)
{
}

// The signal goes out before the rebuild, so its slots still see the rows of the previous query.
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
    // Copied so that both signals report the same pick, even if a slot on the first one changes
    // the query and with it the rows.
    const AutocompletePick picked = rows().at(row);
    Q_EMIT committedPick(picked);
    Q_EMIT committed(picked.replacement());
}
