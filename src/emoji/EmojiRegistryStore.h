#pragma once

#include "model/CustomEmoji.h"

#include <QList>
#include <QObject>
#include <QStringList>

// The workspace's custom emoji and the user's recent emoji, one per process,
// on the main thread. The recent lists are newest first and survive restarts
// in the settings.
class EmojiRegistryStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList recentUnicode READ recentUnicode NOTIFY recentUnicodeChanged)
    Q_PROPERTY(QStringList recentShortcodes READ recentShortcodes NOTIFY recentShortcodesChanged)

public:
    static constexpr qsizetype kMaxRecent = 24;
    static constexpr QLatin1StringView kRecentUnicodeKey { "zelk.emoji.recentUnicode" };
    static constexpr QLatin1StringView kRecentShortcodesKey { "zelk.emoji.recentShortcodes" };

    // Created on first use; reads the stored recent lists then.
    static EmojiRegistryStore& shared();

    EmojiRegistryStore();

    // The active workspace's custom emoji.
    const QList<CustomEmoji>& emojis() const { return m_emojis; }
    void setEmojis(QList<CustomEmoji> emojis);

    const QStringList& recentUnicode() const { return m_recentUnicode; }
    const QStringList& recentShortcodes() const { return m_recentShortcodes; }

    // Moves the emoji to the front (an earlier copy goes), keeps the newest
    // kMaxRecent and stores the list. An empty text is ignored.
    void recordRecentUnicode(const QString& emoji);
    // Likewise for the emoji's shortcode.
    void recordRecentCustom(const CustomEmoji& emoji);

    // Reads both lists from the settings again; a value that is not a list
    // of texts reads as empty.
    void reloadRecents();

Q_SIGNALS:
    void emojisChanged();
    void recentUnicodeChanged();
    void recentShortcodesChanged();

private:
    static bool pushFront(QStringList& list, const QString& item);
    static QStringList readList(QLatin1StringView key);
    static void writeList(QLatin1StringView key, const QStringList& list);

    QList<CustomEmoji> m_emojis;
    QStringList m_recentUnicode;
    QStringList m_recentShortcodes;
};
