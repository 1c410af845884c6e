/*
 * Answers one GET route with the built-in release notes. The handler reads two version bounds from
 * the query, walks the list in its stored order and turns each release inside the bounds into
 * JSON. The list is built on first use and then shared read-only between requests. The route asks
 * for no session and leaves the server state untouched.
 */
#include "Routes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVersionNumber>

namespace devserver {

namespace {

struct SeededRelease {
    const char* version;
    const char* date;
    QStringList features;
    QStringList fixes;
    QStringList improvements;
};

// Newest first, as the client shows them.
const QList<SeededRelease>& seededReleases()
{
    static const QList<SeededRelease> releases {
        { "0.1.0",
          "2025-06-02",
          { QStringLiteral("Sign in with a magic link sent to your e-mail"),
            QStringLiteral("Choose an avatar gradient or upload a photo when you set up your profile") },
          { QStringLiteral("The sign-in link no longer expires while the app waits for it") },
          { QStringLiteral("Faster start-up from the local cache") } },
        { "0.0.9",
          "2025-05-12",
          { QStringLiteral("Desktop notifications for new messages") },
          {},
          { QStringLiteral("Follows the desktop's light or dark preference") } },
        { "0.0.5", "2025-04-20", {}, { QStringLiteral("Reconnects after the machine wakes from sleep") }, {} },
    };
    return releases;
}

// Versions compare by their numbers; a text that has none is no version.
std::optional<QVersionNumber> versionOf(const QString& text)
{
    qsizetype suffix = 0;
    const QVersionNumber v = QVersionNumber::fromString(text, &suffix);
    // suffix is the index where parsing stopped, so anything short of the full length means
    // trailing text: "1.2-beta" stops at 3 of 8 and is refused. An empty text gives a null version
    // and is refused as well.
    if (v.isNull() || suffix != text.size())
        return std::nullopt;
    return v;
}

// An empty list becomes an empty array, so a client finds all three section keys on each release.
QJsonObject releaseJson(const SeededRelease& r)
{
    return QJsonObject {
        { QStringLiteral("version"), QString::fromLatin1(r.version) },
        { QStringLiteral("date"), QString::fromLatin1(r.date) },
        { QStringLiteral("sections"),
          QJsonObject { { QStringLiteral("features"), QJsonArray::fromStringList(r.features) },
                        { QStringLiteral("fixes"), QJsonArray::fromStringList(r.fixes) },
                        { QStringLiteral("improvements"), QJsonArray::fromStringList(r.improvements) } } },
    };
}

// The releases after `since` up to and including `current`, for the Linux
// stream; other streams have none here.
HttpReply releaseNotes(const HttpRequest& request)
{
    const std::optional<QVersionNumber> since = versionOf(request.query.queryItemValue(QStringLiteral("since")));
    const std::optional<QVersionNumber> current = versionOf(request.query.queryItemValue(QStringLiteral("current")));
    if (!since || !current)
        return HttpReply::error(400, QStringLiteral("since and current must be version numbers"));
    QJsonArray out;
    if (request.query.queryItemValue(QStringLiteral("scope")) == QLatin1StringView("linux")) {
        for (const SeededRelease& r : seededReleases()) {
            // Dereferenced without a test: a seeded version must be made of numbers alone, with no
            // label such as "-rc" behind it.
            const QVersionNumber v = *versionOf(QString::fromLatin1(r.version));
            // With since 0.0.5 and current 0.1.0 this takes 0.1.0 and 0.0.9. When since is not
            // below current nothing fits, and the reply is an empty list with status 200.
            if (v > *since && v <= *current)
                out.append(releaseJson(r));
        }
    }
    return HttpReply::json(200, QJsonObject { { QStringLiteral("releases"), out } });
}

} // namespace

void addReleaseNotesRoutes(Router& router, DevServerState&)
{
    router.add("GET", QStringLiteral("/api/release-notes"),
               [](const HttpRequest& r, const RouteParams&) { return releaseNotes(r); });
}

} // namespace devserver
