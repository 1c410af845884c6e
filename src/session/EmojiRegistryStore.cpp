/*
 * Keeps one workspace's emoji registry in memory and replaces it from a cache file or a server
 * reply. Loading a workspace applies its file first and then forces a refresh, and a changed reply
 * goes through apply, which rebuilds the lookup maps and signals the differences. Server notices
 * are debounced, and one that comes due during a refresh is held until the running ones have
 * ended. Each coroutine checks that the store still exists after it was suspended, before touching
 * members. The recent lists are separate from the registry: they live in the settings as names,
 * and custom ones are resolved when read.
 */
#include "EmojiRegistryStore.h"

#include "api/APIClient.h"
#include "api/LogText.h"
#include "model/Log.h"
#include "platform/SystemClock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

void registryLog(const QString& text) { Log::line(QStringLiteral("[EmojiRegistry] ") + text); }

// Stored as a JSON array of texts, so that a list of one keeps its shape in
// every settings format. Anything but an array of texts reads as empty.
QStringList readList(QLatin1StringView key)
{
    // A missing setting yields empty bytes, which do not parse as an array, so a first start gets
    // an empty list.
    const QJsonDocument doc = QJsonDocument::fromJson(QSettings().value(key).toByteArray());
    if (!doc.isArray())
        return {};
    QStringList list;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isString())
            return {};
        list.append(v.toString());
    }
    return list;
}

void writeList(QLatin1StringView key, const QStringList& list)
{
    QSettings().setValue(key, QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

// Tells whether the field really changed; callers emit their signal only on true, so setting an
// equal value stays silent.
template <class T> bool assign(T& field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

} // namespace

EmojiRegistryStore& EmojiRegistryStore::shared()
{
    static EmojiRegistryStore* store = new EmojiRegistryStore;
    return *store;
}

EmojiRegistryStore::EmojiRegistryStore()
    : EmojiRegistryStore(Environment {})
{
}

// m_env is initialised first and the own clock before m_clock, because the later members read the
// earlier ones. The declaration order in the class decides this, not the order written here.
EmojiRegistryStore::EmojiRegistryStore(Environment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_ownClock(m_env.clock ? nullptr : std::make_unique<SystemClock>())
    , m_clock(m_env.clock ? m_env.clock : m_ownClock.get())
    , m_recentShortcodes(readList(kRecentShortcodesKey))
    , m_recentUnicode(readList(kRecentUnicodeKey))
{
}

EmojiRegistryStore::~EmojiRegistryStore()
{
    // Ends a waiting debounce and asks a refresh it started to stop.
    if (m_pendingInvalidation) {
        m_pendingInvalidation->stop.request_stop();
        m_pendingInvalidation->handle.cancel();
    }
}

APIClient& EmojiRegistryStore::api() const { return m_env.api ? *m_env.api : APIClient::shared(); }

// ---- Loading ------------------------------------------------------------------

QCoro::Task<void> EmojiRegistryStore::load(QString organizationId)
{
    // On a switch the old workspace's emoji and etag must go, even without a cache file: an empty
    // registry replaces them. Loading the same workspace again keeps what is shown and only
    // refreshes.
    if (m_loadedOrgId != organizationId) {
        setLoadedOrgId(organizationId);
        const std::optional<EmojiRegistry> cached = readDiskCache(organizationId);
        apply(cached ? *cached : EmojiRegistry::empty());
    }
    // Forced, so that a refresh still running for the previous workspace does not make this one
    // return early.
    co_await refresh(organizationId, true);
}

QCoro::Task<void> EmojiRegistryStore::refresh(QString organizationId, bool force)
{
    return refreshWith(std::move(organizationId), force, {});
}

QCoro::Task<void> EmojiRegistryStore::refreshWith(QString organizationId, bool force, std::stop_token stop)
{
    if (m_isLoading && !force)
        co_return;
    // The store can be destroyed while the request is out; this pointer turns null then.
    const QPointer<EmojiRegistryStore> self(this);
    setIsLoading(true);
    ++m_running;

    QHash<QString, QString> headers;
    // Lets the server answer 304 when nothing changed since the registry in memory, which is then
    // kept as it is.
    if (!m_etag.isEmpty())
        headers.insert(QStringLiteral("If-None-Match"), m_etag);
    const QString path = QStringLiteral("api/rpc/emoji/registry?organizationId=") + APIClient::escape(organizationId);
    std::optional<RawResponse> reply;
    try {
        reply = co_await api().requestRaw(HTTPMethod::GET, path, std::nullopt, headers, true, std::move(stop));
    } catch (...) {
        // Nothing of the store may be touched here, not even the counters.
        if (!self)
            co_return;
        registryLog(QStringLiteral("Failed to refresh: ") + currentErrorText());
    }
    if (!self)
        co_return;

    // Status 0 stands for a request that threw; `reply` is empty then and the branch below skips
    // it.
    const int status = reply ? reply->response.statusCode : 0;
    if (!reply || status == 304) {
        // Nothing new, or already logged.
    } else if (status < 200 || status > 299) {
        registryLog(QStringLiteral("Refresh failed: %1 ").arg(status)
                    + LogText::body(reply->data, path, QLatin1StringView(), api().sessionToken(),
                                    reply->response.header("Content-Type")));
    } else {
        try {
            // Parsed completely before anything is applied, so a malformed reply leaves both the
            // registry in memory and the cache file alone.
            const EmojiRegistry registry = EmojiRegistry::fromJson(reply->data);
            // A reply for a workspace left meanwhile only refreshes its file.
            if (m_loadedOrgId == organizationId)
                apply(registry);
            writeDiskCache(registry, organizationId);
        } catch (...) {
            registryLog(QStringLiteral("Failed to refresh: ") + currentErrorText());
        }
    }
    // Reached after success, failure and 304 alike; it balances the ++m_running above.
    refreshEnded();
}

void EmojiRegistryStore::refreshEnded()
{
    // Forced refreshes can overlap, hence a count: with two running, the first to end leaves the
    // follow-up for the second.
    --m_running;
    setIsLoading(false);
    if (m_running > 0 || !m_followUp)
        return;
    // An invalidation came due while a refresh ran: what changed after that
    // request went out is fetched now.
    const QString target = *std::exchange(m_followUp, std::nullopt);
    // Uses the latest invalidation's token, so a newer invalidation can stop this refresh too.
    std::stop_token stop = m_pendingInvalidation ? m_pendingInvalidation->stop.get_token() : std::stop_token();
    (void)refreshWith(target, false, std::move(stop));
}

void EmojiRegistryStore::invalidate(std::optional<QString> organizationId)
{
    const std::optional<QString> target = organizationId ? organizationId : m_loadedOrgId;
    if (!target)
        return;
    if (m_pendingInvalidation) {
        // The handle ends the wait if it still runs; the stop request reaches the refresh if the
        // wait is already over.
        m_pendingInvalidation->handle.cancel();
        m_pendingInvalidation->stop.request_stop();
    }
    // The new wait replaces a refresh that was still queued. Notices at 0, 300 and 600 ms lead to
    // one refresh, at 1350 ms.
    m_followUp.reset();
    // A fresh stop source is needed, since one that was asked to stop cannot be reset.
    m_pendingInvalidation = Pending();
    (void)debounced(QPointer(this), *target, *m_pendingInvalidation);
}

// Static, with its own copy of `pending`, because invalidate may replace m_pendingInvalidation, or
// the store may go, while this is suspended.
QCoro::Task<void> EmojiRegistryStore::debounced(QPointer<EmojiRegistryStore> self, QString target, Pending pending)
{
    const bool ended = co_await self->m_clock->sleep(kInvalidationDebounceMs, pending.handle);
    // A wait that was ended early, a destroyed store or a cancelled handle each mean that no
    // refresh follows.
    if (ended || !self || pending.handle.isCancelled())
        co_return;
    // An unforced refresh would return at once now and the notice would be lost, so the workspace
    // is noted for refreshEnded.
    if (self->m_isLoading) {
        self->m_followUp = target;
        co_return;
    }
    co_await self->refreshWith(target, false, pending.stop.get_token());
}

void EmojiRegistryStore::apply(const EmojiRegistry& registry)
{
    // Every field first, then the signals: a listener that tokenizes or
    // reads a pack on any of them sees the whole new registry.
    const bool packsChanged = assign(m_packs, registry.packs);
    const bool emojisChanged = assign(m_emojis, registry.emojis);
    const bool etagChanged = assign(m_etag, registry.etag);
    bool shortcodesChanged = false;
    bool qualifiedChanged = false;
    bool byPackChanged = false;
    // The indexes follow the emoji alone: the same list gives the same maps.
    if (emojisChanged) {
        QHash<QString, CustomEmoji> shortcodes;
        QHash<QString, CustomEmoji> qualified;
        QHash<QString, QList<CustomEmoji>> packs;
        shortcodes.reserve(registry.emojis.size());
        qualified.reserve(registry.emojis.size());
        for (const CustomEmoji& e : registry.emojis) {
            // The first emoji of a name keeps the plain shortcode. If packs a and b both have
            // "wave", in that order, "wave" finds a's and "b/wave" finds b's.
            if (!shortcodes.contains(e.shortcode))
                shortcodes.insert(e.shortcode, e);
            qualified.insert(e.packSlug + QLatin1Char('/') + e.shortcode, e);
            // Appending keeps the registry's order within each pack.
            packs[e.packId].append(e);
        }
        shortcodesChanged = assign(m_byShortcode, std::move(shortcodes));
        qualifiedChanged = assign(m_byQualified, std::move(qualified));
        byPackChanged = assign(m_byPack, std::move(packs));
    }
    if (packsChanged)
        Q_EMIT this->packsChanged();
    if (emojisChanged)
        Q_EMIT this->emojisChanged();
    if (etagChanged)
        Q_EMIT this->etagChanged();
    if (shortcodesChanged)
        Q_EMIT byShortcodeChanged();
    if (qualifiedChanged)
        Q_EMIT byQualifiedChanged();
    if (byPackChanged)
        Q_EMIT this->byPackChanged();
}

// The result points into the lookup maps, so it holds only until apply replaces them; copy the
// emoji to keep it longer.
const CustomEmoji* EmojiRegistryStore::resolveShortcode(QStringView token) const
{
    // At most one colon is removed from each end: ":cats/wave:" is looked up as "cats/wave".
    if (token.startsWith(u':'))
        token = token.mid(1);
    if (token.endsWith(u':'))
        token.chop(1);
    const QString key = token.toString();
    if (const auto it = m_byQualified.constFind(key); it != m_byQualified.cend())
        return &*it;
    if (const auto it = m_byShortcode.constFind(key); it != m_byShortcode.cend())
        return &*it;
    return nullptr;
}

QList<CustomEmoji> EmojiRegistryStore::searchCustom(const QString& query) const
{
    const QString q = query.toLower();
    // Each shortcode starts with an empty text, so without this an empty query would return the
    // whole registry.
    if (q.isEmpty())
        return {};
    QList<CustomEmoji> found;
    for (const CustomEmoji& e : m_emojis) {
        if (e.shortcode.startsWith(q))
            found.append(e);
    }
    return found;
}

// ---- Cache file ---------------------------------------------------------------

std::optional<QString> EmojiRegistryStore::cacheFileURL(const QString& organizationId) const
{
    const QString root
        = m_env.cacheRoot ? *m_env.cacheRoot : QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Without a root there is no cache: reads then find nothing and writes do nothing.
    if (root.isEmpty())
        return std::nullopt;
    const QString folder = root + QLatin1Char('/') + kCacheFolder;
    // Created for reads as well, so a later write finds its folder.
    QDir().mkpath(folder);
    const QByteArray name = QCryptographicHash::hash(organizationId.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".json");
}

// Gives nothing for a missing, unreadable or malformed file, and load then starts from an empty
// registry. Only a missing file is not logged, being normal for a workspace opened for the first
// time.
std::optional<EmojiRegistry> EmojiRegistryStore::readDiskCache(const QString& organizationId) const
{
    const std::optional<QString> path = cacheFileURL(organizationId);
    if (!path || !QFile::exists(*path))
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        registryLog(QStringLiteral("Failed to read cache: ") + file.errorString());
        return std::nullopt;
    }
    try {
        return EmojiRegistry::fromJson(file.readAll());
    } catch (...) {
        registryLog(QStringLiteral("Failed to read cache: ") + currentErrorText());
        return std::nullopt;
    }
}

void EmojiRegistryStore::writeDiskCache(const EmojiRegistry& registry, const QString& organizationId) const
{
    const std::optional<QString> path = cacheFileURL(organizationId);
    if (!path)
        return;
    // Written to a temporary file that replaces the old one on commit, so a failed or interrupted
    // write leaves the previous cache whole. A failure is only logged, as the registry in memory
    // does not depend on the file.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(registry.toJson()) < 0 || !file.commit())
        registryLog(QStringLiteral("Failed to persist cache: ") + file.errorString());
}

// ---- Observable fields ----------------------------------------------------------

void EmojiRegistryStore::setLoadedOrgId(std::optional<QString> id)
{
    // Signals only when the id differs from the current one.
    if (assign(m_loadedOrgId, std::move(id)))
        Q_EMIT loadedOrgIdChanged();
}

void EmojiRegistryStore::setIsLoading(bool loading)
{
    if (assign(m_isLoading, loading))
        Q_EMIT isLoadingChanged();
}

// ---- Recent emoji -----------------------------------------------------------------

void EmojiRegistryStore::record(QStringList& list, QLatin1StringView key, const QString& value,
                                void (EmojiRegistryStore::*changed)())
{
    // Built as a copy so that the assign below can compare it with the current list. A new value
    // on a full list makes 25 and drops the oldest; picking one already listed only moves it to
    // the front.
    QStringList next = list;
    next.removeAll(value);
    next.prepend(value);
    if (next.size() > kMaxRecent)
        next.resize(kMaxRecent);
    // Written on every pick, also when the list stays as it was.
    writeList(key, next);
    // `changed` is the signal that belongs to this list, passed as a member pointer so both lists
    // share this code.
    if (assign(list, std::move(next)))
        Q_EMIT(this->*changed)();
}

void EmojiRegistryStore::recordRecentUnicode(const QString& emoji)
{
    if (emoji.isEmpty())
        return;
    record(m_recentUnicode, kRecentUnicodeKey, emoji, &EmojiRegistryStore::recentUnicodeChanged);
}

void EmojiRegistryStore::recordRecentCustom(const CustomEmoji& emoji)
{
    // Qualified by its pack: another pack's emoji of the same shortcode
    // is not the one the user picked.
    const QString name
        = emoji.packSlug.isEmpty() ? emoji.shortcode : emoji.packSlug + QLatin1Char('/') + emoji.shortcode;
    // Stored as "<pack>/<shortcode>", the form resolveShortcode looks up first.
    record(m_recentShortcodes, kRecentShortcodesKey, name, &EmojiRegistryStore::recentShortcodesChanged);
}

QList<RecentEmoji> EmojiRegistryStore::recentEmojis() const
{
    QList<RecentEmoji> out;
    out.reserve(m_recentUnicode.size() + m_recentShortcodes.size());
    for (const QString& text : m_recentUnicode)
        out.append(RecentEmoji::unicode(text));
    // A plain shortcode, as earlier versions stored it, finds the first of its name.
    for (const QString& shortcode : m_recentShortcodes) {
        // Names the loaded registry does not know are left out here but stay stored, so they show
        // again once a workspace that has them is loaded.
        if (const CustomEmoji* e = resolveShortcode(shortcode))
            out.append(RecentEmoji::custom(*e));
    }
    return out;
}
