/*
 * Fetches the release notes between the version last seen and the running one, and cuts the reply
 * to a size a view can list. The seen version is only read from the settings, so the same notes
 * come back until someone else stores it. Two helpers convert releases to and from plain variant
 * lists.
 */
#include "ReleaseNotesService.h"

#include "model/ClientError.h"
#include "model/Log.h"

#include <QCoreApplication>
#include <QVariantMap>

QVariantList releasesToVariant(const QList<Release>& releases)
{
    QVariantList out;
    for (const Release& r : releases)
        out.append(rec::encode(r).toVariant());
    return out;
}

QList<Release> releasesFromVariant(const QVariantList& list)
{
    QList<Release> out;
    for (const QVariant& entry : list) {
        // The try stands inside the loop, so a bad entry costs only itself: five entries with one
        // bad give four, in their old order. Exceptions other than DecodeError still leave the
        // function.
        try {
            out.append(rec::decode<Release>(QJsonValue::fromVariant(entry)));
        } catch (const rec::DecodeError&) {
        }
    }
    return out;
}

ReleaseNotesService::ReleaseNotesService(APIClient& api, QString settingsFile)
    : m_api(&api)
    , m_settingsFile(std::move(settingsFile))
{
}

ReleaseNotesService& ReleaseNotesService::shared()
{
    static ReleaseNotesService instance;
    return instance;
}

QString ReleaseNotesService::currentAppVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

std::unique_ptr<QSettings> ReleaseNotesService::settings() const
{
    if (m_settingsFile.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(m_settingsFile, QSettings::IniFormat);
}

QCoro::Task<std::optional<QList<Release>>> ReleaseNotesService::fetchUnseenReleases()
{
    const QVariant stored = settings()->value(lastSeenKey);
    // A missing value, or one of another type, counts as nothing seen. An ini text with an
    // unquoted comma, for instance, is read back as a string list.
    QString since = stored.metaType() == QMetaType::fromType<QString>() ? stored.toString() : QString();
    if (since.isEmpty())
        since = QStringLiteral("0.0.0");
    const QString current = currentAppVersion();
    // Compares text, not version order, so a downgrade asks too. With nothing stored and no
    // application version both sides are "0.0.0", and no request is sent.
    if (since == current)
        co_return std::nullopt;

    // Escaped, so a stored text cannot add query items of its own.
    const QString path = QStringLiteral("api/release-notes?since=") + APIClient::escape(since)
        + QStringLiteral("&current=") + APIClient::escape(current) + QStringLiteral("&scope=") + kScope;
    ReleaseNotesResponse reply;
    try {
        reply = co_await m_api->request<ReleaseNotesResponse>(HTTPMethod::GET, path, {}, false);
    } catch (...) {
        Log::line(QStringLiteral("[ReleaseNotes] Failed to fetch: ") + describeError(std::current_exception()));
        co_return std::nullopt;
    }
    if (reply.releases.isEmpty())
        co_return std::nullopt;
    // The first is the newest: the rest of a long reply is older still.
    if (reply.releases.size() > kMaxReleases)
        reply.releases.resize(kMaxReleases);
    // After these cuts at most 10 × 3 × 20 = 600 entries remain.
    for (Release& release : reply.releases) {
        for (QList<QString>* list :
             { &release.sections.features, &release.sections.fixes, &release.sections.improvements }) {
            if (list->size() > kMaxEntriesPerList)
                list->resize(kMaxEntriesPerList);
            for (QString& entry : *list)
                entry = rec::boundedText(std::move(entry), kMaxEntryText);
        }
    }
    co_return reply.releases;
}
