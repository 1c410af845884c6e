// The development server's "feedback.submit": what it refuses and stores,
// its own body cap over real loopback HTTP, and the report pages kept to
// this machine.
#include "support/ApiHarness.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace devserver;

namespace {

// Checks how the development server takes, refuses and shows feedback reports. Requests built by
// makeRequest() go straight into DevServer::handle() with no socket between, while the size caps
// are tested through ApiHarness over HTTP. validBody() is a body the server accepts, and the
// refusal rows derived from it break one thing at a time, so the status has a single cause. What
// was accepted is read back from the server's state and from its /dev/feedback pages. Each test
// and each refusal row makes its own server, so the report count starts at zero.
const QString kServerPath = QStringLiteral("/api/rpc/feedback/submit");

// Gives a complete JPEG that decodes. QBuffer writes straight into the byte array, so nothing has
// to be flushed before the return.
QByteArray jpegBytes(QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 60);
    return out;
}

// Email and name differ from those of the session's user on purpose, so a test can tell what the
// body claims from what the server knows.
QJsonObject validBody()
{
    return { { QStringLiteral("type"), QStringLiteral("bug") },
             { QStringLiteral("message"), QStringLiteral("It crashed") },
             { QStringLiteral("userEmail"), QStringLiteral("someone@else.test") },
             { QStringLiteral("userName"), QStringLiteral("Someone") },
             { QStringLiteral("appVersion"), QStringLiteral("1.2.3 (45)") },
             { QStringLiteral("osVersion"), QStringLiteral("Debian") },
             { QStringLiteral("platform"), QStringLiteral("macOS") } };
}

QByteArray bytesOf(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// By default the request comes from loopback and names a loopback host, which the report pages
// require; tests change one of the two. With an empty token the Authorization header is left out
// rather than sent empty.
HttpRequest makeRequest(QByteArray method, QString path, QByteArray body = {}, QByteArray token = {},
                        QByteArray host = "127.0.0.1")
{
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.remoteAddress = QHostAddress::LocalHost;
    r.headers = { { "Host", host }, { "Content-Type", "application/json" } };
    if (!token.isEmpty())
        r.headers.append({ "Authorization", "Bearer " + token });
    return r;
}

} // namespace

class TestFeedbackServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("status");

        QJsonObject o = validBody();
        QTest::newRow("no token") << bytesOf(o) << false << 401;
        QTest::newRow("not JSON") << QByteArray("{type") << true << 400;
        // Valid JSON, but not an object, so it has no fields to read.
        QTest::newRow("an array") << QByteArray("[]") << true << 400;
        o.insert(QStringLiteral("osVersion"), 12);
        QTest::newRow("a number value") << bytesOf(o) << true << 400;
        // The object is reused from row to row and must be reset before an unrelated change, or
        // the earlier fault would cause the refusal. The screenshot rows skip this because each
        // insert replaces the same key.
        o = validBody();
        // The pill's label is not the word sent over the wire, which is "bug".
        o.insert(QStringLiteral("type"), QStringLiteral("Bug Report"));
        QTest::newRow("an unknown type") << bytesOf(o) << true << 400;
        o = validBody();
        o.remove(QStringLiteral("type"));
        QTest::newRow("no type") << bytesOf(o) << true << 400;
        o = validBody();
        o.insert(QStringLiteral("message"), QStringLiteral(" \n\t \n"));
        QTest::newRow("a blank message") << bytesOf(o) << true << 400;
        o = validBody();
        o.insert(QStringLiteral("screenshot"), QStringLiteral("not*base64!"));
        QTest::newRow("a screenshot not Base64") << bytesOf(o) << true << 400;
        // Proper Base64 this time, so the refusal has to come from looking at the decoded bytes.
        o.insert(QStringLiteral("screenshot"), QString::fromLatin1(QByteArray("plain text, no JPEG").toBase64()));
        QTest::newRow("a screenshot not a JPEG") << bytesOf(o) << true << 400;
        // A missing screenshot is fine, a present but empty one is not.
        o.insert(QStringLiteral("screenshot"), QString());
        QTest::newRow("an empty screenshot") << bytesOf(o) << true << 400;
        // The first 200 bytes still begin like a JPEG, so a check of the opening bytes alone would
        // let them through.
        o.insert(QStringLiteral("screenshot"), QString::fromLatin1(jpegBytes().left(200).toBase64()));
        QTest::newRow("a cut JPEG") << bytesOf(o) << true << 400;
    }
    void refusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, withToken);
        QFETCH(int, status);
        DevServer server;
        // The session is made directly in the server's state, with no sign-in request. An empty
        // token stands for a caller without one.
        const QByteArray token
            = withToken ? server.state().createSession(QStringLiteral("usr_ada")).token.toLatin1() : QByteArray();
        const HttpReply reply = server.handle(makeRequest("POST", kServerPath, body, token));
        QCOMPARE(reply.status, status);
        // A refused body must leave nothing behind.
        QVERIFY(server.state().feedback.reports.isEmpty());
    }

    void storesTheReportWithItsSenderAndListsIt()
    {
        DevServer server;
        // The issueUrl in the reply is built on this address, so it is set before the post.
        server.state().baseUrl = QStringLiteral("http://127.0.0.1:8640");
        const QByteArray token = server.state().createSession(QStringLiteral("usr_ada")).token.toLatin1();
        QJsonObject o = validBody();
        const QByteArray jpeg = jpegBytes();
        o.insert(QStringLiteral("screenshot"), QString::fromLatin1(jpeg.toBase64()));
        // Markup in the text shows whether the pages escape it.
        o.insert(QStringLiteral("message"), QStringLiteral("<b>bold</b>\nsecond line"));
        const HttpReply reply = server.handle(makeRequest("POST", kServerPath, bytesOf(o), token));
        QCOMPARE(reply.status, 200);
        const QJsonObject json = QJsonDocument::fromJson(reply.body).object();
        QCOMPARE(json.value(QStringLiteral("success")), QJsonValue(true));
        const QString id = json.value(QStringLiteral("issueId")).toString();
        QVERIFY(!id.isEmpty());
        QCOMPARE(json.value(QStringLiteral("issueUrl")).toString(),
                 QStringLiteral("http://127.0.0.1:8640/dev/feedback/") + id);

        const auto& reports = server.state().feedback.reports;
        QCOMPARE(reports.size(), 1);
        // The sender is the session's, not what the body claims.
        QCOMPARE(reports.at(0).senderId, QStringLiteral("usr_ada"));
        QCOMPARE(reports.at(0).senderEmail, server.state().user(QStringLiteral("usr_ada"))->email);
        QCOMPARE(reports.at(0).fields.value(QStringLiteral("userEmail")), QStringLiteral("someone@else.test"));
        // The picture is stored byte for byte as decoded, and kept apart from the text fields.
        QCOMPARE(reports.at(0).screenshotJpeg, jpeg);
        QVERIFY(!reports.at(0).fields.contains(QStringLiteral("screenshot")));

        const QString picture = QStringLiteral("/dev/feedback/") + id + QStringLiteral("/screenshot");
        for (const QString& page :
             { QStringLiteral("/dev/feedback"), QStringLiteral("/dev/feedback/") + id, picture }) {
            const HttpReply shown = server.handle(makeRequest("GET", page));
            QCOMPARE(shown.status, 200);
            // This page answers with the JPEG itself, so the checks on HTML do not apply to it.
            if (page == picture) {
                QCOMPARE(shown.body, jpeg);
                continue;
            }
            // The picture by its address, never inline.
            QVERIFY(shown.body.contains(picture.toLatin1()));
            QVERIFY(!shown.body.contains(jpeg.toBase64()));
            QVERIFY(shown.body.contains("&lt;b&gt;bold&lt;/b&gt;"));
            QVERIFY(!shown.body.contains("<b>bold"));
            // Two separate conditions, each broken alone: a loopback caller naming a foreign host,
            // then a foreign caller naming a loopback host. Either is enough for a 403.
            QCOMPARE(server.handle(makeRequest("GET", page, {}, {}, "evil.example:8640")).status, 403);
            HttpRequest remote = makeRequest("GET", page);
            remote.remoteAddress = QHostAddress(QStringLiteral("192.0.2.7"));
            QCOMPARE(server.handle(remote).status, 403);
        }
        // Asked from an allowed address and host, so the 404 is about the unknown id.
        QCOMPARE(server.handle(makeRequest("GET", QStringLiteral("/dev/feedback/FB-999"))).status, 404);
    }

    // Over loopback, so the HTTP layer's own limits are in the picture too:
    // a large screenshot is taken, a large text is not.
    void itsOwnBodyCaps()
    {
        ApiHarness harness;
        harness.signIn();
        QImage noise(2400, 1600, QImage::Format_RGB32);
        // A fixed seed gives the same noise on every run; the multiplication wraps at 32 bits,
        // which is well defined for unsigned values. Noise compresses badly, which makes the JPEG
        // large, where a flat colour would shrink to very little.
        quint32 seed = 1;
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = seed = seed * 1664525u + 1013904223u;
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "JPEG", 95);
        // Guards the premise of the test. Base64 adds a third, so more than 2 MiB of JPEG makes a
        // body of more than 2.6 MiB.
        QVERIFY(jpeg.size() > 2 * 1024 * 1024);
        QJsonObject o = validBody();
        o.insert(QStringLiteral("screenshot"), QString::fromLatin1(jpeg.toBase64()));
        const ApiHarness::RawReply big = harness.postRaw(kServerPath.mid(1), bytesOf(o));
        QCOMPARE(big.status, 200);
        QCOMPARE(harness.server.state().feedback.reports.size(), 1);

        o = validBody();
        // 1 MiB of text is less than the body just accepted, so the refusal comes from a cap on
        // text and not from the total size.
        o.insert(QStringLiteral("message"), QString(1024 * 1024, u'x'));
        QCOMPARE(harness.postRaw(kServerPath.mid(1), bytesOf(o)).status, 413);
        // Many small texts count together.
        o = validBody();
        // Each text has only 2,000 characters, but forty make 80,000. A single text of 61,440 is
        // accepted in the next test, so the cap on the sum lies between.
        for (int i = 0; i < 40; ++i)
            o.insert(QStringLiteral("extra%1").arg(i), QString(2000, u'y'));
        QCOMPARE(harness.postRaw(kServerPath.mid(1), bytesOf(o)).status, 413);

        o = validBody();
        // Even a body of 33 MiB has to get a proper 413 reply, not just a dropped connection.
        o.insert(QStringLiteral("message"), QString(33 * 1024 * 1024, u'x'));
        QCOMPARE(harness.postRaw(kServerPath.mid(1), bytesOf(o)).status, 413);
        // Still the one report with the large screenshot: the three refusals stored nothing.
        QCOMPARE(harness.server.state().feedback.reports.size(), 1);
    }

    // Fifty reports at the text cap, each with a screenshot: the list shows
    // their beginnings and links, and stays a small page.
    void listOfLargeReportsStaysSmall()
    {
        DevServer server;
        const QByteArray token = server.state().createSession(QStringLiteral("usr_ada")).token.toLatin1();
        const QByteArray jpeg = jpegBytes(QSize(800, 600));
        for (int i = 0; i < FeedbackStore::kReportLimit; ++i) {
            QJsonObject o = validBody();
            // 60 * 1024 is 61,440 characters, and the letter changes with each report, starting
            // again at "a" after 26.
            o.insert(QStringLiteral("message"), QString(60 * 1024, QChar(u'a' + i % 26)));
            o.insert(QStringLiteral("screenshot"), QString::fromLatin1(jpeg.toBase64()));
            QCOMPARE(server.handle(makeRequest("POST", kServerPath, bytesOf(o), token)).status, 200);
        }
        const HttpReply list = server.handle(makeRequest("GET", QStringLiteral("/dev/feedback")));
        QCOMPARE(list.status, 200);
        // Fifty whole texts would come to about 3,000 KiB. Staying under 256 KiB leaves each
        // report roughly 5 KiB, possible only if the texts are cut and the pictures linked.
        QVERIFY2(list.body.size() < 256 * 1024, QByteArray::number(list.body.size()));
        // The closing quote makes this count link addresses, one for each report.
        QCOMPARE(list.body.count("/screenshot\""), FeedbackStore::kReportLimit);
        const QString first = server.state().feedback.reports.first().id;
        const HttpReply whole = server.handle(makeRequest("GET", QStringLiteral("/dev/feedback/") + first));
        // Its own page shows the whole text.
        QVERIFY(whole.body.size() > 60 * 1024);
    }
};

// Only QImage is used here, which works without a QGuiApplication.
ZELK_TEST_GUILESS_MAIN(TestFeedbackServer)
#include "tst_feedback_server.moc"
