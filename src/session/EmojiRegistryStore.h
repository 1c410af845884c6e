#pragma once

#include "model/CustomEmoji.h"
#include "platform/Clock.h"
#include "session/RecentEmoji.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stop_token>

class APIClient;

// The workspace's custom emoji with their lookup indexes, a cache file per
// workspace and a conditional refresh from the server, and the user's recent
// emoji. One per process, on the main thread; tests make their own.
class EmojiRegistryStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString etag READ etag NOTIFY etagChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QStringList recentUnicode READ recentUnicode NOTIFY recentUnicodeChanged)
    Q_PROPERTY(QStringList recentShortcodes READ recentShortcodes NOTIFY recentShortcodesChanged)

public:
    static constexpr qsizetype kMaxRecent = 24;
    static constexpr QLatin1StringView kRecentUnicodeKey { "zelk.emoji.recentUnicode" };
    static constexpr QLatin1StringView kRecentShortcodesKey { "zelk.emoji.recentShortcodes" };
    // Server notices often come in bursts (several uploads in a row).
    static constexpr qint64 kInvalidationDebounceMs = 750;
    static constexpr QLatin1StringView kCacheFolder { "EmojiRegistry" };

    struct Environment {
        // The shared client, looked up on each request, when none.
        APIClient* api = nullptr;
        // A clock of the store's own when none.
        Clock* clock = nullptr;
        // The folder that holds kCacheFolder; the user's caches folder when none.
        std::optional<QString> cacheRoot;
    };

    // Created on first use (main thread); reads the stored recent lists then.
    static EmojiRegistryStore& shared();

    EmojiRegistryStore();
    explicit EmojiRegistryStore(Environment environment, QObject* parent = nullptr);
    ~EmojiRegistryStore() override;

    const QList<EmojiPack>& packs() const { return m_packs; }
    const QList<CustomEmoji>& emojis() const { return m_emojis; }
    const QString& etag() const { return m_etag; }
    const std::optional<QString>& loadedOrgId() const { return m_loadedOrgId; }
    bool isLoading() const { return m_isLoading; }
    const QHash<QString, CustomEmoji>& byShortcode() const { return m_byShortcode; }
    const QHash<QString, CustomEmoji>& byQualified() const { return m_byQualified; }
    const QHash<QString, QList<CustomEmoji>>& byPack() const { return m_byPack; }

    // Shows the workspace's cached emoji at once when it is a new one, then
    // asks the server. Never throws.
    QCoro::Task<void> load(QString organizationId);
    // An unforced refresh is skipped while another runs. Never throws.
    QCoro::Task<void> refresh(QString organizationId, bool force);
    // One refresh kMaxRecent ms after the last of a burst; for the loaded
    // workspace when no id is given.
    void invalidate(std::optional<QString> organizationId);
    void apply(const EmojiRegistry& registry);

    // ":name:" or "name"; a qualified "<pack>/<shortcode>" first. Case-sensitive.
    const CustomEmoji* resolveShortcode(QStringView token) const;
    // Emoji whose shortcode begins with the lower-cased query, in order.
    QList<CustomEmoji> searchCustom(const QString& query) const;

    // Named by the SHA-256 of the id: server text never builds a path.
    std::optional<QString> cacheFileURL(const QString& organizationId) const;
    std::optional<EmojiRegistry> readDiskCache(const QString& organizationId) const;
    void writeDiskCache(const EmojiRegistry& registry, const QString& organizationId) const;

    // ---- Recent emoji, newest first, shared by every workspace ----
    const QStringList& recentUnicode() const { return m_recentUnicode; }
    const QStringList& recentShortcodes() const { return m_recentShortcodes; }
    // Moves the value to the front, keeps kMaxRecent and stores the list.
    // An empty text is ignored.
    void recordRecentUnicode(const QString& emoji);
    void recordRecentCustom(const CustomEmoji& emoji);
    // Standard ones first, then the custom ones the registry knows.
    QList<RecentEmoji> recentEmojis() const;

Q_SIGNALS:
    void packsChanged();
    void emojisChanged();
    void etagChanged();
    void loadedOrgIdChanged();
    void isLoadingChanged();
    void recentUnicodeChanged();
    void recentShortcodesChanged();
    void byShortcodeChanged();
    void byQualifiedChanged();
    void byPackChanged();

private:
    struct Pending {
        TaskHandle handle;
        std::stop_source stop;
    };
    static QCoro::Task<void> debounced(QPointer<EmojiRegistryStore> self, QString target, Pending pending);
    QCoro::Task<void> refreshWith(QString organizationId, bool force, std::stop_token stop);
    void refreshEnded();
    APIClient& api() const;
    void setLoadedOrgId(std::optional<QString> id);
    void setIsLoading(bool loading);
    void record(QStringList& list, QLatin1StringView key, const QString& value, void (EmojiRegistryStore::*changed)());

    Environment m_env;
    std::unique_ptr<Clock> m_ownClock;
    Clock* m_clock = nullptr;

    QList<EmojiPack> m_packs;
    QList<CustomEmoji> m_emojis;
    QString m_etag;
    std::optional<QString> m_loadedOrgId;
    bool m_isLoading = false;
    QStringList m_recentShortcodes;
    QStringList m_recentUnicode;
    QHash<QString, CustomEmoji> m_byShortcode;
    QHash<QString, CustomEmoji> m_byQualified;
    QHash<QString, QList<CustomEmoji>> m_byPack;
    std::optional<Pending> m_pendingInvalidation;

    // Refreshes under way; a due invalidation waits for the last one to end.
    int m_running = 0;
    std::optional<QString> m_followUp;
};
