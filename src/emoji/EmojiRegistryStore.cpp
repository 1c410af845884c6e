/*
 * Holds the custom emoji and the two recent lists in memory and mirrors the recent lists to
 * QSettings. A recorded pick goes through pushFront, and the list is written out and signalled
 * only if that changed it. reloadRecents goes the other way, from the settings to memory, and
 * signals just the lists that differ.
 */
#include "EmojiRegistryStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

EmojiRegistryStore& EmojiRegistryStore::shared()
{
    // Allocated once and not deleted, so it stays usable while other static objects are destroyed
    // at exit.
    static EmojiRegistryStore* store = new EmojiRegistryStore;
    return *store;
}

EmojiRegistryStore::EmojiRegistryStore() { reloadRecents(); }

void EmojiRegistryStore::setEmojis(QList<CustomEmoji> emojis)
{
    if (emojis == m_emojis)
        return;
    m_emojis = std::move(emojis);
    Q_EMIT emojisChanged();
}

// Returns false when the item already leads the list, which spares callers a write and a signal.
// Otherwise [a, b, c] with c becomes [c, a, b], and a full list of 24 given a new item grows to 25
// before its oldest entry is cut.
bool EmojiRegistryStore::pushFront(QStringList& list, const QString& item)
{
    if (!list.isEmpty() && list.first() == item)
        return false;
    list.removeAll(item);
    list.prepend(item);
    if (list.size() > kMaxRecent)
        list.resize(kMaxRecent);
    return true;
}

void EmojiRegistryStore::recordRecentUnicode(const QString& emoji)
{
    if (emoji.isEmpty() || !pushFront(m_recentUnicode, emoji))
        return;
    writeList(kRecentUnicodeKey, m_recentUnicode);
    Q_EMIT recentUnicodeChanged();
}

void EmojiRegistryStore::recordRecentCustom(const CustomEmoji& emoji)
{
    if (!pushFront(m_recentShortcodes, emoji.shortcode))
        return;
    writeList(kRecentShortcodesKey, m_recentShortcodes);
    Q_EMIT recentShortcodesChanged();
}

void EmojiRegistryStore::reloadRecents()
{
    QStringList unicode = readList(kRecentUnicodeKey);
    QStringList shortcodes = readList(kRecentShortcodesKey);
    if (unicode != m_recentUnicode) {
        m_recentUnicode = std::move(unicode);
        Q_EMIT recentUnicodeChanged();
    }
    if (shortcodes != m_recentShortcodes) {
        m_recentShortcodes = std::move(shortcodes);
        Q_EMIT recentShortcodesChanged();
    }
}

// Stored as a JSON array of texts, so that a list of one keeps its shape in
// every settings format.
QStringList EmojiRegistryStore::readList(QLatin1StringView key)
{
    const QByteArray stored = QSettings().value(key).toByteArray();
    const QJsonDocument doc = QJsonDocument::fromJson(stored);
    if (!doc.isArray())
        return {};
    QStringList list;
    // One element that is not a text voids the whole list, while empty and repeated texts are just
    // skipped. The cut to kMaxRecent comes last, so skipped texts take up no places.
    for (const QJsonValue& v : doc.array()) {
        if (!v.isString())
            return {};
        if (!v.toString().isEmpty() && !list.contains(v.toString()))
            list.append(v.toString());
    }
    if (list.size() > kMaxRecent)
        list.resize(kMaxRecent);
    return list;
}

void EmojiRegistryStore::writeList(QLatin1StringView key, const QStringList& list)
{
    QSettings().setValue(key, QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}
