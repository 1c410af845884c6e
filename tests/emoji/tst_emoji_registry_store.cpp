/*
 * Drives EmojiRegistryStore against a local test server, with a temporary cache folder and a
 * virtual clock. Each test gets a newly built harness, folder, clock and store, then loads or
 * invalidates workspaces and checks the requests received, the cache files, the log lines and the
 * change signals. Two kinds of time run side by side: the store's invalidation delay moves only
 * when a test advances the clock, while server replies and their delays take real time. That is
 * why tests advance the clock first and then wait for requests or for loading to end.
 */
#include "ApiHarness.h"
#include "LogCapture.h"

#include "platform/VirtualClock.h"
#include "realtime/WebSocketService.h"
#include "session/EmojiRegistryStore.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using devserver::HttpReply;
using devserver::HttpRequest;

namespace {

const QString kRoute = u"/api/rpc/emoji/registry"_s;

// The pack id is derived from the slug, so slug "b" gives "pack_b", the key under which byPack()
// is later asked. Fields not set here keep their defaults.
CustomEmoji registryEmoji(const QString& id, const QString& slug, const QString& shortcode)
{
    CustomEmoji e;
    e.id = id;
    e.packId = u"pack_"_s + slug;
    e.packSlug = slug;
    e.shortcode = shortcode;
    e.format = u"png"_s;
    return e;
}

// A file that can't be opened reads as an empty array and does not fail the test at this point.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestEmojiRegistryStore : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    // cleanup() leaves the folder alone; it is deleted when the next init() replaces it or the
    // test object goes, by which time the store using it is gone.
    std::unique_ptr<QTemporaryDir> caches;
    std::unique_ptr<VirtualClock> clock;
    std::unique_ptr<EmojiRegistryStore> store;

    // Filters the recorded requests down to the registry route, so sign-in and test control calls
    // don't shift the indexes and counts the tests rely on. The list is a snapshot; waiting macros
    // call this again on each try.
    QList<HttpRequest> registryRequests() const
    {
        QList<HttpRequest> out;
        for (const HttpRequest& r : harness->control().requests()) {
            if (r.path == kRoute)
                out.append(r);
        }
        return out;
    }
    // load() also ends ok when the server answers with an error, so this shows that loading
    // finished and not that the registry was refreshed. A failed QVERIFY marks the test as failed
    // but returns only from this helper, and the caller goes on.
    void loadQuietly(const QString& org) { QVERIFY(runTask(store->load(org)).ok()); }
    // Steps virtual time, then lets the refresh it started finish.
    void advanceAndSettle(qint64 ms)
    {
        // If advancing started no refresh, isLoading() is already false and the wait ends at once.
        // Tests that expect a request therefore also wait for its count or its result.
        clock->advance(ms);
        QTRY_VERIFY(!store->isLoading());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A QSettings built without arguments finds its storage through the organization and
        // application names, so they must be set before init() clears the settings for the first
        // time.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"zelk-tests"_s);
        QCoreApplication::setApplicationName(u"tst_emoji_registry_store"_s);
    }
    void init()
    {
        // Settings are cleared before the store is built, because a new store picks up the recent
        // lists saved there and would otherwise start with those of the test before.
        QSettings().clear();
        harness = std::make_unique<ApiHarness>();
        harness->signIn(u"usr_ada"_s);
        caches = std::make_unique<QTemporaryDir>();
        clock = std::make_unique<VirtualClock>();
        // The store is given plain pointers to the client and the clock, so both must exist before
        // it and outlive it.
        store = std::make_unique<EmojiRegistryStore>(
            EmojiRegistryStore::Environment { harness->client.get(), clock.get(), caches->path() });
    }
    void cleanup()
    {
        // Torn down in the reverse order of init(): the store goes first, as it holds pointers to
        // the clock and to the harness's client.
        store.reset();
        clock.reset();
        harness.reset();
    }

    // ---- Loading and refreshing against the server ----

    void firstLoadThenAnotherOfTheSameWorkspace()
    {
        QSignalSpy emojis(store.get(), &EmojiRegistryStore::emojisChanged);
        loadQuietly(u"org_acme"_s);
        QCOMPARE(registryRequests().size(), 1);
        // With no cache file and nothing in memory there is no tag to send, so the header must be
        // absent altogether and not just empty.
        QCOMPARE(registryRequests()[0].headerCount("If-None-Match"), 0);
        QCOMPARE(store->loadedOrgId(), u"org_acme"_s);
        QVERIFY(!store->etag().isEmpty());
        QCOMPARE(store->packs().size(), 2); // the global pack and Acme's
        // The reactions' emoji are in the registry, and the global pack's
        // "party" is the one a plain shortcode names.
        QCOMPARE(store->resolveShortcode(u":party:")->id, u"emo_party"_s);
        QCOMPARE(store->resolveShortcode(u"acme/party")->id, u"emo_acme_party"_s);
        QVERIFY(store->resolveShortcode(u"shipit"));
        QVERIFY(store->resolveShortcode(u"parrot")->isAnimated);
        QVERIFY(!store->resolveShortcode(u"wave")); // Studio's
        QCOMPARE(store->byPack().value(u"pack_acme"_s).size(), 2);
        QCOMPARE(emojis.count(), 1);

        const QString file = *store->cacheFileURL(u"org_acme"_s);
        QCOMPARE(EmojiRegistry::fromJson(fileBytes(file)).etag, store->etag());

        // The same workspace again: no file read (a broken one would be
        // logged), the tag sent, and the 304 changes nothing.
        {
            // The inner scope closes the file, which flushes the broken text to disk before the
            // next load could read it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a registry");
        }
        LogCapture log;
        const QString etag = store->etag();
        loadQuietly(u"org_acme"_s);
        QCOMPARE(registryRequests().size(), 2);
        QCOMPARE(registryRequests()[1].header("If-None-Match"), etag.toLatin1());
        QVERIFY(!log.contains(u"[EmojiRegistry]"_s));
        QCOMPARE(fileBytes(file), QByteArray("not a registry"));
        QCOMPARE(store->etag(), etag);
        QCOMPARE(emojis.count(), 1);

        // Another workspace shows its cache at once; a broken one reads as
        // empty, so its request carries no tag.
        loadQuietly(u"org_studio"_s);
        QCOMPARE(registryRequests()[2].headerCount("If-None-Match"), 0);
        // A second store on the same folder has nothing in memory, so it has to read the broken
        // org_acme file. The scripted 503 keeps a good reply from filling the list, which leaves
        // the result of the failed read visible.
        EmojiRegistryStore later({ harness->client.get(), clock.get(), caches->path() });
        harness->script(kRoute, HttpReply::error(503, u"down"_s));
        QVERIFY(runTask(later.load(u"org_acme"_s)).ok());
        QVERIFY(log.contains(u"[EmojiRegistry] Failed to read cache: "_s));
        QVERIFY(later.emojis().isEmpty());
    }

    void cachedRegistryShowsBeforeTheServerAnswers()
    {
        // This load writes the cache file that the second store starts from. As the second store's
        // only reply is a 500, the emoji it ends up with must come from the file, and so must the
        // tag it sends.
        loadQuietly(u"org_acme"_s);
        EmojiRegistryStore later({ harness->client.get(), clock.get(), caches->path() });
        harness->script(kRoute, HttpReply::error(500, u"boom"_s));
        LogCapture log;
        QVERIFY(runTask(later.load(u"org_acme"_s)).ok());
        QCOMPARE(later.emojis(), store->emojis());
        QCOMPARE(registryRequests().last().header("If-None-Match"), store->etag().toLatin1());
        QVERIFY(log.contains(u"[EmojiRegistry] Refresh failed: 500 "_s));
    }

    void failedRepliesAreLoggedAndChangeNothing_data()
    {
        QTest::addColumn<int>("status");
        // "whole" says how the log line is compared: in full when the store composes all of it, or
        // by its start when the rest is the decoder's own error text.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("whole");
        // These three bytes are not valid UTF-8, and the expected line stops after the status and
        // a space, with nothing shown for the body.
        QTest::newRow("500, not UTF-8") << 500 << QByteArray("\xff\xfe\xfd", 3)
                                        << u"[EmojiRegistry] Refresh failed: 500 "_s << true;
        // Text is never written out: only its length and type.
        QTest::newRow("404, text") << 404 << QByteArray("gone")
                                   << u"[EmojiRegistry] Refresh failed: 404 <4 bytes of application/json>"_s << true;
        // The status and the JSON are fine, but the registry lacks its etag, so the failure comes
        // from decoding. Old emoji and the cache file must survive this as they do an error
        // status.
        QTest::newRow("200, no etag") << 200 << QByteArray(R"({"packs":[],"emojis":[]})")
                                      << u"[EmojiRegistry] Failed to refresh: No value associated with key"_s << false;
        QTest::newRow("200, not JSON") << 200 << QByteArray("<html>") << u"[EmojiRegistry] Failed to refresh: "_s
                                       << false;
    }
    void failedRepliesAreLoggedAndChangeNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        QFETCH(bool, whole);
        loadQuietly(u"org_acme"_s);
        const QList<CustomEmoji> before = store->emojis();
        const QByteArray file = fileBytes(*store->cacheFileURL(u"org_acme"_s));
        harness->script(kRoute, HttpReply::bytes(status, body, "application/json"));
        LogCapture log;
        loadQuietly(u"org_acme"_s);
        // Exactly one line is allowed per failure, so a reply must not be reported both as a
        // failed request and as a failed decode.
        const QStringList lines = log.lines().filter(u"[EmojiRegistry]"_s);
        QCOMPARE(lines.size(), 1);
        if (whole)
            QCOMPARE(lines[0], line);
        else
            QVERIFY2(lines[0].startsWith(line), qPrintable(lines[0]));
        QCOMPARE(store->emojis(), before);
        QCOMPARE(fileBytes(*store->cacheFileURL(u"org_acme"_s)), file);
        QVERIFY(!store->isLoading());
    }

    void indexesFirstShortcodeWinsLastQualifiedWins()
    {
        EmojiRegistry r;
        // "cat" occurs as e1 in pack a and as e2 and e3 in pack b. The plain name keeps the first,
        // e1, while "b/cat" is overwritten by the later entry and ends as e3. byPack() drops
        // neither, so pack_b holds two.
        r.emojis = { registryEmoji(u"e1"_s, u"a"_s, u"cat"_s), registryEmoji(u"e2"_s, u"b"_s, u"cat"_s),
                     registryEmoji(u"e3"_s, u"b"_s, u"cat"_s), registryEmoji(u"e4"_s, u"a"_s, u"Dog"_s) };
        r.etag = u"t"_s;
        store->apply(r);
        QCOMPARE(store->resolveShortcode(u"cat")->id, u"e1"_s);
        QCOMPARE(store->resolveShortcode(u":b/cat:")->id, u"e3"_s);
        QCOMPARE(store->byPack().value(u"pack_b"_s).size(), 2);
        // One or two colons alone leave no name to look up, and case counts: "Cat" misses "cat",
        // and "dog" misses "Dog".
        for (const QStringView none : { u":", u"::", u"Cat", u"dog", u"" })
            QVERIFY2(!store->resolveShortcode(none), qPrintable(none.toString()));

        QCOMPARE(store->searchCustom(u""_s).size(), 0);
        // Only the query is lowered. "CA" becomes "ca" and finds the three cats, while "D" becomes
        // "d", which does not occur in "Dog".
        QCOMPARE(store->searchCustom(u"CA"_s).size(), 3);
        QCOMPARE(store->searchCustom(u"do"_s).size(), 0); // "Dog" keeps its capital
        QCOMPARE(store->searchCustom(u"D"_s).size(), 0);

        // The same registry again notifies nobody.
        QSignalSpy shortcodes(store.get(), &EmojiRegistryStore::byShortcodeChanged);
        QSignalSpy etag(store.get(), &EmojiRegistryStore::etagChanged);
        // apply() must compare with what it holds before it signals, or an unchanged registry
        // would make listeners do their work again.
        store->apply(r);
        QCOMPARE(shortcodes.count() + etag.count(), 0);
    }

    void workspaceIdsNeverLeaveTheFolderOrBendTheQuery_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("slash") << u"a/b"_s;
        QTest::newRow("dot dot") << u"../../escape"_s;
        QTest::newRow("ampersand") << u"org&organizationId=org_acme"_s;
        QTest::newRow("hash") << u"org#frag"_s;
    }
    void workspaceIdsNeverLeaveTheFolderOrBendTheQuery()
    {
        QFETCH(QString, id);
        const QString file = *store->cacheFileURL(id);
        const QString folder = QDir(caches->path()).filePath(u"EmojiRegistry"_s);
        QCOMPARE(QFileInfo(file).absolutePath(), folder);
        // The name is the SHA-256 of the id in hex, 64 characters from 0-9 and a-f, plus ".json".
        // No slash or dot of the id can reach the path, so "../../escape" still gives a plain file
        // in the folder.
        QCOMPARE(QFileInfo(file).fileName(),
                 QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex())
                     + u".json"_s);

        harness->script(kRoute, HttpReply::json(200, rec::encode(EmojiRegistry::empty())));
        loadQuietly(id);
        // An unescaped "&" in the id would split the query into two items, and an unescaped "#"
        // would cut it short. One item that decodes to the exact id rules out both.
        QCOMPARE(registryRequests().last().query.queryItemValue(u"organizationId"_s, QUrl::FullyDecoded), id);
        QCOMPARE(registryRequests().last().query.queryItems().size(), 1);
        QVERIFY(QFile::exists(file));
        // Listing the root of the cache folder after the write shows that nothing was created
        // beside the store's own subfolder.
        QCOMPARE(QDir(caches->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList { u"EmojiRegistry"_s });
    }

    void lateReplyOfAWorkspaceLeftIsOnlyWrittenToItsFile()
    {
        EmojiRegistry late;
        late.emojis = { registryEmoji(u"emo_late"_s, u"acme"_s, u"late"_s) };
        late.etag = u"late"_s;
        HttpReply stalled = HttpReply::json(200, rec::encode(late));
        // The delay holds the acme reply back in real time, so the studio load can start and
        // finish while it is still on its way.
        stalled.delayMs = 300;
        harness->script(kRoute, stalled);
        auto acme = store->load(u"org_acme"_s);
        // Waits until the acme request has reached the server, so that it is the one to take the
        // scripted reply and not the studio request that follows.
        QTRY_COMPARE(registryRequests().size(), 1);
        loadQuietly(u"org_studio"_s);
        QVERIFY(runTask(std::move(acme)).ok());
        QCOMPARE(store->loadedOrgId(), u"org_studio"_s);
        QVERIFY(store->resolveShortcode(u"wave"));
        QVERIFY(!store->resolveShortcode(u"late"));
        // The reply is dropped from view but not wasted: its registry goes to the file of the
        // workspace it was asked for, ready for the next time that one is opened.
        QCOMPARE(EmojiRegistry::fromJson(fileBytes(*store->cacheFileURL(u"org_acme"_s))).etag, u"late"_s);
    }

    // ---- Invalidation ----

    void burstOfInvalidationsGivesOneRequestAfterTheLast()
    {
        loadQuietly(u"org_acme"_s);
        // Each call restarts a 750 ms delay. The calls fall at 0, 500 and 1000 ms, so the refresh
        // is due at 1750. After the 749 step the time is 1749 and nothing may be sent; one more
        // millisecond sends the single request.
        store->invalidate(std::nullopt);
        clock->advance(500);
        store->invalidate(u"org_acme"_s);
        clock->advance(500);
        store->invalidate(std::nullopt);
        clock->advance(749);
        // A real wait with the virtual clock standing still gives a request sent too early the
        // time to reach the server and be counted.
        QTest::qWait(50);
        QCOMPARE(registryRequests().size(), 1);
        advanceAndSettle(1);
        QTRY_COMPARE(registryRequests().size(), 2);
        QTest::qWait(50);
        QCOMPARE(registryRequests().size(), 2);
        QCOMPARE(clock->pendingCount(), 0);
    }

    void invalidateWithNothingLoadedTouchesNothing()
    {
        // Without an id the call means the loaded workspace, and here there is none, so no timer
        // is set. A named workspace gets a timer even if it was never loaded, and that timer leads
        // to a request.
        store->invalidate(std::nullopt);
        QCOMPARE(clock->pendingCount(), 0);
        store->invalidate(u"org_acme"_s);
        QCOMPARE(clock->pendingCount(), 1);
        store->invalidate(std::nullopt); // still nothing loaded: the first stays
        QCOMPARE(clock->pendingCount(), 1);
        advanceAndSettle(750);
        QTRY_COMPARE(registryRequests().size(), 1);
    }

    void invalidationDuringARefreshGetsOneFollowUp()
    {
        // The script serves one request only. The load therefore gets this empty registry and the
        // follow-up the server's normal one, which is how "party" later tells the two replies
        // apart.
        HttpReply stalled = HttpReply::json(200, rec::encode(EmojiRegistry::empty()));
        stalled.delayMs = 400;
        harness->script(kRoute, stalled);
        auto load = store->load(u"org_acme"_s);
        QTRY_COMPARE(registryRequests().size(), 1);
        store->invalidate(std::nullopt);
        // The clock jumps 750 ms at once, while the reply is held for 400 real ms, so the
        // invalidation falls due during the load. It must neither start a second request beside it
        // nor get lost, but run once the load has ended.
        clock->advance(750); // due while the load runs
        QTest::qWait(50);
        QCOMPARE(registryRequests().size(), 1);
        QVERIFY(runTask(std::move(load)).ok());
        QTRY_COMPARE(registryRequests().size(), 2);
        QTRY_VERIFY(!store->isLoading());
        QTest::qWait(50);
        QCOMPARE(registryRequests().size(), 2);
        QVERIFY(store->resolveShortcode(u"party")); // the follow-up's reply
    }

    void supersededInvalidationAbortsItsRequest()
    {
        loadQuietly(u"org_acme"_s);
        HttpReply stalled = HttpReply::json(200, QJsonObject());
        stalled.delayMs = 2000;
        harness->script(kRoute, stalled);
        // The request in flight here was started by an invalidation and not by load(), and a new
        // invalidation cancels such a request. Loading ends, the failure is logged, and the new
        // delay of 750 ms then leads to the third request.
        store->invalidate(std::nullopt);
        clock->advance(750);
        QTRY_COMPARE(registryRequests().size(), 2);
        LogCapture log;
        store->invalidate(std::nullopt);
        QTRY_VERIFY(!store->isLoading());
        QVERIFY(log.contains(u"[EmojiRegistry] Failed to refresh: "_s));
        advanceAndSettle(750);
        QTRY_COMPARE(registryRequests().size(), 3);
    }

    void serverChangeReachesTheStoreOverPresence()
    {
        loadQuietly(u"org_acme"_s);
        WebSocketService socket(*harness->client);
        // The signal is wired straight to invalidate(), so its argument must stay compatible with
        // the optional workspace id which that method takes.
        connect(&socket, &WebSocketService::emojiRegistryInvalidated, store.get(), &EmojiRegistryStore::invalidate);
        socket.connectPresence(u"org_acme"_s, u"usr_ada"_s);
        QTRY_VERIFY(socket.isPresenceConnected());
        const auto added
            = harness->postRaw(u"__test/emoji/add"_s, R"({"id":"emo_new","packId":"pack_acme","shortcode":"fresh"})");
        QCOMPARE(added.status, 200);
        // The server's message arrives in real time. The clock may move only once the message has
        // set its timer, as an earlier advance would pass before there was anything to fire.
        QTRY_COMPARE(clock->pendingCount(), 1);
        advanceAndSettle(750);
        QTRY_VERIFY(store->resolveShortcode(u"fresh"));
        QCOMPARE(store->resolveShortcode(u"fresh")->id, u"emo_new"_s);

        // A removed pack: its emoji go.
        QCOMPARE(harness->postRaw(u"__test/emoji/packs/remove"_s, R"({"id":"pack_acme"})").status, 200);
        QTRY_COMPARE(clock->pendingCount(), 1);
        advanceAndSettle(750);
        QTRY_VERIFY(!store->resolveShortcode(u"fresh"));
        QCOMPARE(store->packs().size(), 1);
    }

    // ---- Recent emoji ----

    void recentListsKeepTheNewestDistinct()
    {
        QSignalSpy changed(store.get(), &EmojiRegistryStore::recentUnicodeChanged);
        // 25 different characters go in and kMaxRecent is 24, so the one with offset 0 drops out.
        // The newest, offset 24, is first and offset 1 is last.
        for (int i = 0; i < 25; ++i)
            store->recordRecentUnicode(QString(QChar(0x2600 + i)));
        QCOMPARE(store->recentUnicode().size(), EmojiRegistryStore::kMaxRecent);
        QCOMPARE(store->recentUnicode().first(), QString(QChar(0x2600 + 24)));
        QCOMPARE(store->recentUnicode().last(), QString(QChar(0x2600 + 1)));
        store->recordRecentUnicode(QString(QChar(0x2600 + 10)));
        QCOMPARE(store->recentUnicode().first(), QString(QChar(0x2600 + 10)));
        QCOMPARE(store->recentUnicode().count(QString(QChar(0x2600 + 10))), 1);

        // Already first: written again, but nobody is told.
        changed.clear();
        // Removing the key makes the next write visible: if it is there again after recording, the
        // list was saved even though its order stayed the same and no signal was sent.
        QSettings().remove(EmojiRegistryStore::kRecentUnicodeKey);
        store->recordRecentUnicode(QString(QChar(0x2600 + 10)));
        QCOMPARE(changed.count(), 0);
        QVERIFY(QSettings().contains(EmojiRegistryStore::kRecentUnicodeKey));
        // Empty text: nothing changes, nothing is written.
        QSettings().remove(EmojiRegistryStore::kRecentUnicodeKey);
        store->recordRecentUnicode(QString());
        QVERIFY(!QSettings().contains(EmojiRegistryStore::kRecentUnicodeKey));

        store->recordRecentUnicode(u"👍"_s);
        store->recordRecentCustom(registryEmoji(u"e1"_s, u"a"_s, u"cat"_s));
        // A new store reads both lists from the settings, which proves they were saved. The custom
        // emoji is kept as "a/cat", its pack slug and shortcode, and not by its id.
        EmojiRegistryStore next({ harness->client.get(), clock.get(), caches->path() });
        QCOMPARE(next.recentUnicode(), store->recentUnicode());
        QCOMPARE(next.recentShortcodes(), QStringList { u"a/cat"_s });
    }

    void storedListsAreReadStrictlyAndInFull_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("count");
        QStringList thirty;
        for (int i = 0; i < 30; ++i)
            thirty << QString(QChar(0x2600 + i));
        // 30 entries are more than the limit of 24, yet reading keeps them all; the limit applies
        // only when something is recorded.
        QTest::newRow("thirty") << QVariant(QJsonDocument(QJsonArray::fromStringList(thirty)).toJson()) << 30;
        QTest::newRow("not JSON") << QVariant(u"👍,🎉"_s) << 0;
        QTest::newRow("an object") << QVariant(QByteArray(R"({"a":"👍"})")) << 0;
        // One element of the wrong type discards the whole list, so the valid text beside it is
        // not kept either.
        QTest::newRow("a number among texts") << QVariant(QByteArray(R"(["👍", 3])")) << 0;
        QTest::newRow("a number") << QVariant(42) << 0;
    }
    void storedListsAreReadStrictlyAndInFull()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, count);
        QSettings().setValue(EmojiRegistryStore::kRecentUnicodeKey, stored);
        QSettings().setValue(EmojiRegistryStore::kRecentShortcodesKey, stored);
        EmojiRegistryStore fresh({ harness->client.get(), clock.get(), caches->path() });
        QCOMPARE(fresh.recentUnicode().size(), count);
        QCOMPARE(fresh.recentShortcodes().size(), count);
        fresh.recordRecentUnicode(u"👍"_s);
        // Recording puts the new emoji in front and then trims: 30 stored entries become 24. Where
        // the stored value was refused, the list started empty and now holds one.
        QCOMPARE(fresh.recentUnicode().size(), count ? 24 : 1);
        QCOMPARE(fresh.recentUnicode().first(), u"👍"_s);
    }

    void recentEmojisStandardFirstThenKnownCustom()
    {
        store->recordRecentCustom(registryEmoji(u"e2"_s, u"b"_s, u"cat"_s));
        store->recordRecentUnicode(u"👍"_s);
        store->recordRecentCustom(registryEmoji(u"e9"_s, u"a"_s, u"gone"_s));
        store->recordRecentUnicode(u"🎉"_s);
        EmojiRegistry r;
        r.emojis = { registryEmoji(u"e1"_s, u"a"_s, u"cat"_s), registryEmoji(u"e2"_s, u"b"_s, u"cat"_s) };
        // The registry arrives after the emoji were recorded, so custom entries have to be looked
        // up when the list is asked for. "a/gone" matches nothing and is left out of the result,
        // but it stays in the stored list and can show again if its emoji returns.
        store->apply(r);
        QStringList ids;
        for (const RecentEmoji& e : store->recentEmojis())
            ids << e.id();
        // Kept with its pack: the "cat" picked shows, not the registry's
        // first of that name.
        QCOMPARE(ids, (QStringList { u"u:🎉"_s, u"u:👍"_s, u"c:e2"_s }));
        QCOMPARE(store->recentShortcodes(), (QStringList { u"a/gone"_s, u"b/cat"_s }));
        // A shortcode stored alone, as earlier versions did, finds the first.
        QSettings().setValue(EmojiRegistryStore::kRecentShortcodesKey, QByteArray(R"(["cat"])"));
        // The lists are read when a store is built, so the value just written to the settings
        // needs a new store to be seen.
        EmojiRegistryStore earlier({ harness->client.get(), clock.get(), caches->path() });
        earlier.apply(r);
        QVERIFY(!earlier.recentEmojis().isEmpty());
        QCOMPARE(earlier.recentEmojis().last().id(), u"c:e1"_s);

        // Equality covers the whole emoji, so a changed image address makes the entries differ,
        // while the id depends on the emoji's own id and stays "c:e1". The kind counts too: a
        // Unicode entry with the text "e1" is not equal to the custom emoji e1.
        CustomEmoji moved = r.emojis[0];
        moved.urls.sm = u"http://h/other.png"_s;
        const RecentEmoji a = RecentEmoji::custom(r.emojis[0]);
        const RecentEmoji b = RecentEmoji::custom(moved);
        QVERIFY(a != b);
        QCOMPARE(a.id(), b.id());
        QVERIFY(RecentEmoji::unicode(u"e1"_s) != RecentEmoji::custom(r.emojis[0]));
    }
};

ZELK_TEST_MAIN(TestEmojiRegistryStore)
#include "tst_emoji_registry_store.moc"
