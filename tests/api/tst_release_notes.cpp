// The release-notes service against the in-process development server: when
// it asks at all, what it sends, and what it makes of the replies.
#include "ApiHarness.h"
#include "LogCapture.h"

#include "api/ReleaseNotesService.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

using devserver::HttpReply;

namespace {

// Written with a leading slash, as the server records and scripts paths; the client is given the
// path without it.
const QString kPath = QStringLiteral("/api/release-notes");

QJsonObject release(const QString& version, QJsonObject sections)
{
    return { { QStringLiteral("version"), version },
             { QStringLiteral("date"), QStringLiteral("2025-01-01") },
             { QStringLiteral("sections"), sections } };
}

// Writes all three lists even when they are empty, because a reply that lacks one does not decode.
// Tests that need a gap remove the key afterwards.
QJsonObject sections(QStringList features = {}, QStringList fixes = {}, QStringList improvements = {})
{
    return { { QStringLiteral("features"), QJsonArray::fromStringList(features) },
             { QStringLiteral("fixes"), QJsonArray::fromStringList(fixes) },
             { QStringLiteral("improvements"), QJsonArray::fromStringList(improvements) } };
}

QStringList versions(const QList<Release>& releases)
{
    QStringList out;
    for (const Release& r : releases)
        out.append(r.version);
    return out;
}

} // namespace

// Qt Test uses one object for all cases, and init() renews the harness and service before each of
// them. The settings file in dir outlives them, so init() must also clear the stored version. The
// service is declared after the harness and is therefore destroyed before the client it was built
// on.
class TestReleaseNotes : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    QTemporaryDir dir;
    std::unique_ptr<ReleaseNotesService> service;

    // Writes through the service's own settings and key, so the test and the service agree on the
    // place. An invalid QVariant removes the key, while a null QString is still a valid QVariant
    // and is stored as empty text; the two "from zero" rows depend on that difference.
    void store(const QVariant& seen)
    {
        auto s = service->settings();
        if (seen.isValid())
            s->setValue(service->lastSeenKey, seen);
        else
            s->remove(service->lastSeenKey);
    }
    // An empty optional means there is nothing to show, and an exception is never an accepted
    // outcome. qFatal ends the run because QVERIFY returns without a value and cannot be used in a
    // function that has to return one.
    std::optional<QList<Release>> fetch()
    {
        auto outcome = runTask(service->fetchUnseenReleases());
        if (!outcome.ok())
            qFatal("fetchUnseenReleases threw");
        return *outcome.value;
    }
    int requestCount() const
    {
        int n = 0;
        // Counts only the release-notes path, so other requests to the server, such as those of a
        // sign-in, do not disturb the number.
        for (const auto& r : h->control().requests())
            n += r.path == kPath;
        return n;
    }

private Q_SLOTS:
    void init()
    {
        // The application version is global to the process and asksUnlessStoredEqualsCurrent
        // changes it, so it is set again before each row.
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        h = std::make_unique<ApiHarness>();
        service = std::make_unique<ReleaseNotesService>(*h->client, dir.filePath(QStringLiteral("settings.ini")));
        store({});
    }

    // Nothing (or an empty text) stored reads as 0.0.0; the server lists
    // the seeded releases after it, newest first; no bearer token goes out.
    void asksFromZeroWithoutToken_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("nothing stored") << QVariant();
        QTest::newRow("empty text") << QVariant(QString());
    }
    void asksFromZeroWithoutToken()
    {
        QFETCH(QVariant, stored);
        store(stored);
        // Signing in gives the client a token it could send; without one, the empty Authorization
        // header checked below would prove nothing.
        h->signIn();
        const auto releases = fetch();
        QVERIFY(releases);
        QCOMPARE(versions(*releases), QStringList({ "0.1.0", "0.0.9", "0.0.5" }));
        QCOMPARE(releases->at(1).sections.improvements.size(), 1);

        const auto sent = h->control().lastRequest(kPath);
        QVERIFY(sent);
        QCOMPARE(sent->query.queryItemValue(QStringLiteral("since")), QStringLiteral("0.0.0"));
        QCOMPARE(sent->query.queryItemValue(QStringLiteral("current")), QStringLiteral("0.1.0"));
        QCOMPARE(sent->query.queryItemValue(QStringLiteral("scope")), QStringLiteral("linux"));
        QVERIFY(sent->header("Authorization").isEmpty());
    }

    // Plain text equality decides, with no version arithmetic.
    void asksUnlessStoredEqualsCurrent_data()
    {
        QTest::addColumn<QString>("appVersion");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("asks");
        QTest::newRow("same version") << "0.1.0" << QVariant(QStringLiteral("0.1.0")) << false;
        // Both sides are blank here and no request goes out, although an unset value is otherwise
        // sent as 0.0.0.
        QTest::newRow("no app version, nothing stored") << "" << QVariant() << false;
        QTest::newRow("0.1 is not 0.1.0") << "0.1.0" << QVariant(QStringLiteral("0.1")) << true;
        // A stored version above the running one, as after a downgrade, still differs as text and
        // so leads to a request.
        QTest::newRow("newer stored still asks") << "0.1.0" << QVariant(QStringLiteral("0.2.0")) << true;
    }
    void asksUnlessStoredEqualsCurrent()
    {
        QFETCH(QString, appVersion);
        QFETCH(QVariant, stored);
        QFETCH(bool, asks);
        QCoreApplication::setApplicationVersion(appVersion);
        store(stored);
        const auto releases = fetch();
        // Exactly one request also rules out a retry. When the service asks, the releases are left
        // unchecked, because what comes back depends on the server's window and not on this rule.
        QCOMPARE(requestCount(), asks ? 1 : 0);
        if (!asks)
            QVERIFY(!releases);
    }

    // Replies that give nothing to show: empty, undecodable, refused.
    void nothingToShow_data()
    {
        // An empty logLine means that nothing may be logged: an empty list is a normal answer, not
        // a failure.
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("empty list") << 200 << QJsonObject { { "releases", QJsonArray() } } << QString();
        QJsonObject noFixes = sections();
        noFixes.remove(QStringLiteral("fixes"));
        // Only the start of the line is given, as the decoder's own wording follows it.
        QTest::newRow("sections without fixes")
            << 200 << QJsonObject { { "releases", QJsonArray { release("1.0", noFixes) } } }
            << "[ReleaseNotes] Failed to fetch: Decoding error: ";
        // Passing {} would still write an empty "sections" object, so the key itself is removed to
        // test its absence.
        QJsonObject noSections = release("1.0", {});
        noSections.remove(QStringLiteral("sections"));
        QTest::newRow("release without sections") << 200 << QJsonObject { { "releases", QJsonArray { noSections } } }
                                                  << "[ReleaseNotes] Failed to fetch: Decoding error: ";
        QTest::newRow("server error") << 500 << QJsonObject { { "message", "boom" } }
                                      << "[ReleaseNotes] Failed to fetch: HTTP error: 500";
    }
    void nothingToShow()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, logLine);
        h->script(kPath, HttpReply::json(status, body));
        // Starts just before the fetch, so the lines from setting up are not captured.
        LogCapture log;
        QVERIFY(!fetch());
        QStringList lines = log.lines().filter(QStringLiteral("[ReleaseNotes]"));
        if (logLine.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
        } else {
            // A failure is reported once, and the caller sees only the empty optional, the same as
            // for an empty list.
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(logLine), qPrintable(lines.first()));
        }
    }

    void keepsTheServersOrder()
    {
        // The versions are out of order and one comes twice, so sorting or removing duplicates
        // would show. The last one is told from the first by its improvement "c".
        h->script(kPath,
                  HttpReply::json(200,
                                  QJsonObject { { "releases",
                                                  QJsonArray { release("0.0.2", sections({ "a" })),
                                                               release("0.1.0", sections({}, { "b" })),
                                                               release("0.0.2", sections({}, {}, { "c" })) } } }));
        const auto releases = fetch();
        QVERIFY(releases);
        QCOMPARE(versions(*releases), QStringList({ "0.0.2", "0.1.0", "0.0.2" }));
        QCOMPARE(releases->at(2).sections.improvements, QList<QString>({ "c" }));
    }

    // A reply of 4,000 releases gives the newest few, each list and entry
    // bounded; a long version is cut like any name.
    void longReplyBounded()
    {
        QJsonArray many;
        // Ten entries over the limit, each 5,000 characters long, so that both the count and the
        // text length have to be cut.
        const QStringList entries(ReleaseNotesService::kMaxEntriesPerList + 10, QString(5000, u'e'));
        // The first version is 1,000 nines, to test the cut; the others count down, so index 1 is
        // 4000 - 1 = "3999". Only the releases that will be kept carry the large list, which holds
        // down the size of the reply.
        for (int i = 0; i < 4000; ++i)
            many.append(
                release(i == 0 ? QString(1000, u'9') : QString::number(4000 - i),
                        sections(i < ReleaseNotesService::kMaxReleases ? entries : QStringList { "f" }, { "x" })));
        h->script(kPath, HttpReply::json(200, QJsonObject { { "releases", many } }));
        const auto releases = fetch();
        QVERIFY(releases);
        QCOMPARE(releases->size(), ReleaseNotesService::kMaxReleases);
        QCOMPARE(releases->at(0).version.size(), rec::kMaxNameText);
        QCOMPARE(releases->at(1).version, QStringLiteral("3999"));
        for (const Release& r : *releases) {
            QCOMPARE(r.sections.features.size(), ReleaseNotesService::kMaxEntriesPerList);
            for (const QString& entry : r.sections.features)
                QCOMPARE(entry.size(), ReleaseNotesService::kMaxEntryText);
            // The short list beside the oversized one comes through unchanged: the limits cut and
            // never pad.
            QCOMPARE(r.sections.fixes, QList<QString>({ "x" }));
        }
    }

    // A stored text that looks like more query items stays one value.
    void storedTextCannotAddQueryItems()
    {
        // If the ampersand went out unescaped, the query would read since=0.0.1 followed by a
        // second scope.
        store(QStringLiteral("0.0.1&scope=macos"));
        fetch();
        const auto sent = h->control().lastRequest(kPath);
        QVERIFY(sent);
        // FullyDecoded is needed because the default form leaves the escaped ampersand as %26, and
        // the comparison would fail.
        QCOMPARE(sent->query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded),
                 QStringLiteral("0.0.1&scope=macos"));
        // Asks for all values of scope, since queryItemValue returns only the first and would hide
        // an added one.
        QCOMPARE(sent->query.allQueryItemValues(QStringLiteral("scope")), QStringList({ "linux" }));
    }

    // The server's side: the window between since and current, one stream.
    void serverFiltersBySinceAndCurrent_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("versions");
        // The window leaves out since itself: 0.0.9 is not listed again. The next row shows that
        // current is included.
        QTest::newRow("after 0.0.9") << "since=0.0.9&current=0.1.0&scope=linux" << 200 << QStringList { "0.1.0" };
        QTest::newRow("up to 0.0.9") << "since=0.0.0&current=0.0.9&scope=linux" << 200
                                     << QStringList { "0.0.9", "0.0.5" };
        // An unknown or empty stream is not an error: the reply is 200 with no releases, unlike
        // the unreadable version below.
        QTest::newRow("other stream") << "since=0.0.0&current=0.1.0&scope=macos" << 200 << QStringList {};
        QTest::newRow("no version") << "since=abc&current=0.1.0&scope=linux" << 400 << QStringList {};
    }
    void serverFiltersBySinceAndCurrent()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        // This local hides the versions() helper above, which is why the names are gathered by a
        // loop here.
        QFETCH(QStringList, versions);
        // Goes past the service to send the query as written. A 400 arrives here as a normal
        // outcome with its status code, so ok() holds for every row.
        const auto outcome
            = runTask(h->client->requestRaw(HTTPMethod::GET, "api/release-notes?" + query, {}, {}, false));
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value->response.statusCode, status);
        // A refusal carries no release list to decode, so the status is all there is to check.
        if (status != 200)
            return;
        QStringList got;
        for (const auto& r : rec::decode<ReleaseNotesResponse>(outcome.value->data).releases)
            got.append(r.version);
        QCOMPARE(got, versions);
    }

    // The plain-list form the views take keeps every field.
    void variantFormRoundTrips()
    {
        // Gives the lists one, two and no entries, so that swapped lists or a lost empty one would
        // break the equality.
        const QList<Release> releases { { "1.0", "today", { { "f" }, { "x", "y" }, {} } } };
        QCOMPARE(releasesFromVariant(releasesToVariant(releases)), releases);
        // A map whose version is a number and which has no other fields is left out instead of
        // becoming a half-filled release.
        QVERIFY(releasesFromVariant({ QVariantMap { { "version", 1 } } }).isEmpty());
    }
};

ZELK_TEST_GUILESS_MAIN(TestReleaseNotes)
#include "tst_release_notes.moc"
