#pragma once

#include "api/APIClient.h"
#include "model/Record.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QSettings>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

struct ReleaseSections {
    QList<QString> features;
    QList<QString> fixes;
    QList<QString> improvements;

    static constexpr const char* kTypeName = "ReleaseSections";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("features", &ReleaseSections::features),
            req("fixes", &ReleaseSections::fixes),
            req("improvements", &ReleaseSections::improvements),
        };
        return table;
    }
    friend bool operator==(const ReleaseSections& a, const ReleaseSections& b) { return rec::equal(a, b); }
};

// One release of the notes; `version` is its identity, `date` is shown as sent.
struct Release {
    QString version;
    QString date;
    ReleaseSections sections;

    QString id() const { return version; }

    static constexpr const char* kTypeName = "Release";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("version", &Release::version, rec::kMaxNameText),
            req("date", &Release::date, rec::kMaxNameText),
            req("sections", &Release::sections),
        };
        return table;
    }
    friend bool operator==(const Release& a, const Release& b) { return rec::equal(a, b); }
};

struct ReleaseNotesResponse {
    QList<Release> releases;

    static constexpr const char* kTypeName = "ReleaseNotesResponse";
    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("releases", &ReleaseNotesResponse::releases) };
        return table;
    }
};

// The releases in the JSON shape of the reply, for views that take plain lists.
QVariantList releasesToVariant(const QList<Release>& releases);
// The reverse; entries that are not releases are dropped.
QList<Release> releasesFromVariant(const QVariantList& list);

// Whether the server has notes the user has not dismissed for this version.
// Stores nothing: whoever shows the notes writes the seen version.
class ReleaseNotesService final {
public:
    // Linux builds ask for the notes of their own release stream.
    static constexpr QLatin1StringView kScope { "linux" };
    // What the overlay lists of a reply: the newest releases, so many
    // entries of each kind, each entry a paragraph at most.
    static constexpr qsizetype kMaxReleases = 10;
    static constexpr qsizetype kMaxEntriesPerList = 20;
    static constexpr qsizetype kMaxEntryText = 500;

    // Settings from `settingsFile` (an ini file) when given, else the
    // application's own.
    explicit ReleaseNotesService(APIClient& api = APIClient::shared(), QString settingsFile = {});

    static ReleaseNotesService& shared();

    const QString lastSeenKey = QStringLiteral("lastSeenWhatsNewVersion");

    // The application's version text; "0.0.0" when it has none.
    static QString currentAppVersion();

    // A non-empty list, or nothing (also on any failure, after its log line).
    QCoro::Task<std::optional<QList<Release>>> fetchUnseenReleases();

    // Where the seen version is kept; read afresh on every call.
    std::unique_ptr<QSettings> settings() const;

    APIClient& api() const { return *m_api; }

private:
    APIClient* m_api;
    QString m_settingsFile;
};
