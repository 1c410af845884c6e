#include "RoadWindow.h"
#include "support/LogCapture.h"

#include "realtime/WebSocketService.h"

#include "shell/RootPlugins.h"
#include "support/TestMain.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;
using road::warnings;

// The client's log over a whole road: one line per event, each starting with
// its component's tag or indented under the line before, and nothing in it
// that a person wrote, no address and no token.
class TestRoadLog : public QObject {
    Q_OBJECT

    road::RoadWindow w;

    // The development server runs in this process and logs through the same
    // sink: its lines (a sign-in mail among them, set apart by blank lines)
    // are not the client's.
    static QStringList clientLines(const QStringList& lines)
    {
        QStringList out;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            const bool mail = line.startsWith(u"[dev-mail]"_s);
            if (mail || line.startsWith(u"[DevServer]"_s) || line.startsWith(u"[MediaServer]"_s))
                continue;
            const bool besideMail = line.isEmpty()
                && ((i + 1 < lines.size() && lines[i + 1].startsWith(u"[dev-mail]"_s))
                    || (i > 0 && lines[i - 1].startsWith(u"[dev-mail]"_s)));
            if (!besideMail)
                out.append(line);
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase() { road::prepareProcess(u"tst_road_log"_s); }
    void cleanupTestCase() { qInstallMessageHandler(road::previousHandler); }

    void nothingPrivateAndOneLinePerEvent()
    {
        LogCapture log;
        QVERIFY(w.start());
        w.signIn(u"ada@zelk.test"_s, u"usr_ada"_s);
        if (QTest::currentTestFailed())
            return;
        const QString token = ApiHarness::sessionOf(APIClient::shared().sessionToken());
        QVERIFY(!token.isEmpty());

        // Ada writes to Ben; Ben answers while the chat is open.
        QVERIFY(w.clickRow(u"chn_acme_dm_ada_ben"_s));
        QVERIFY(w.chatShows(u"chn_acme_dm_ada_ben"_s));
        QVERIFY(w.clickShown(u"composerField"_s));
        for (const char c : QByteArrayView("my private words"))
            QTest::keyClick(w.window, c);
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const devserver::DevMessage& m :
                     w.harness->server.state().conversations.messages(u"chn_acme_dm_ada_ben"_s))
                    if (m.content == u"my private words"_s)
                        return true;
                return false;
            }(),
            5000 * kSlowdown);
        std::unique_ptr<APIClient> benClient = w.harness->signedInClient(u"usr_ben"_s);
        WebSocketService ben(*benClient);
        ben.connectChat(u"chn_acme_dm_ada_ben"_s, u"usr_ben"_s, u"Ben"_s);
        QVERIFY(QTest::qWaitFor([&] { return ben.chatSocket(u"chn_acme_dm_ada_ben"_s)->isOpen(); }, 5000 * kSlowdown));
        QVERIFY(runTask(ben.sendMessage(u"chn_acme_dm_ada_ben"_s, u"his private answer"_s)).ok());
        // And in another chat, which is not on screen: a relay.
        ben.connectChat(u"chn_acme_general"_s, u"usr_ben"_s, u"Ben"_s);
        QVERIFY(QTest::qWaitFor([&] { return ben.chatSocket(u"chn_acme_general"_s)->isOpen(); }, 5000 * kSlowdown));
        QVERIFY(runTask(ben.sendMessage(u"chn_acme_general"_s, u"a relayed secret"_s)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"Received notification:new relay"_s), 5000 * kSlowdown);

        // A page of messages that does not decode.
        const QByteArray bad = R"({"messages":[{"id":7,"content":"a page's secret","author":{"id":"usr_ben",)"
                               R"("email":"ben@zelk.test","name":"Ben"}}],"nextCursor":null})";
        w.harness->script(u"/api/rpc/conversation/messages"_s,
                          devserver::HttpReply::bytes(200, bad, "application/json"), "POST", 2);
        QVERIFY(w.clickRow(u"chn_acme_general"_s));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"[API] Decode error for "_s), 5000 * kSlowdown);

        // An upload whose name holds a line that looks like the client's own.
        const auto uploaded = runTask(APIClient::shared().uploadAttachment(
            "png", u"oops\n[API] Session token updated from cookie.png"_s, u"image/png"_s, 1, 1, std::nullopt));
        Q_UNUSED(uploaded);

        QVERIFY(w.signOutFromSettings());
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"[AppState] Cleared all cached data on sign out"_s), 5000 * kSlowdown);

        const QStringList lines = clientLines(log.lines());
        const QString all = lines.join(u'\n');
        QVERIFY2(lines.size() > 50, qPrintable(all));
        QVERIFY(log.contains(u"[API] Uploading attachment: oops\\n[API] Session token updated from cookie.png"_s));
        static const QRegularExpression tagged(u"^\\[[A-Z][A-Za-z]*\\]( |$)"_s);
        static const QRegularExpression address(u"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"_s);
        int tokenUpdates = 0;
        for (const QString& line : lines) {
            QVERIFY2(tagged.match(line).hasMatch() || line.startsWith(u"  "_s), qPrintable(line));
            for (const QString& words :
                 { u"my private words"_s, u"his private answer"_s, u"a relayed secret"_s, u"a page's secret"_s })
                QVERIFY2(!line.contains(words), qPrintable(line));
            QVERIFY2(!address.match(line).hasMatch(), qPrintable(line));
            for (qsizetype i = 0; i + 8 <= token.size(); i += 4)
                QVERIFY2(!line.contains(token.mid(i, 8)), qPrintable(line));
            tokenUpdates += line == u"[API] Session token updated from cookie"_s ? 1 : 0;
        }
        // The one the server's cookie gave at sign-in, if any; never the forged one.
        QVERIFY2(tokenUpdates <= 1, qPrintable(all));
        w.quit();
    }
};

ZELK_TEST_MAIN(TestRoadLog)
#include "tst_road_log.moc"
