// The development server's sign-in side as a browser and a shell see it:
// session by cookie, revocation, one-time and expiring links, the outbox
// kept to this machine, and the executable's help and start-up lines.
#include "DevServer.h"

#include "model/Log.h"
#include "model/Record.h"

#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace devserver;

namespace {

HttpRequest makeRequest(QByteArray method, QString pathAndQuery, HeaderList headers = {}, QByteArray body = {})
{
    const QUrl url(pathAndQuery);
    HttpRequest r;
    r.method = std::move(method);
    r.path = url.path(QUrl::FullyEncoded);
    r.query = QUrlQuery(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    r.remoteAddress = QHostAddress::LocalHost;
    return r;
}

QByteArray header(const HttpReply& reply, QByteArrayView name)
{
    for (const auto& [k, v] : reply.headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

} // namespace

class TestAuthRoutes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionByCookieAndRevocation();
    void linksAreOneTimeAndExpire();
    void outboxOnlyForThisMachine_data();
    void outboxOnlyForThisMachine();
    void executableHelpAndSeededUsers();
};

void TestAuthRoutes::sessionByCookieAndRevocation()
{
    DevServer server;
    const DevSession s = server.state().createSession(QStringLiteral("usr_ben"));
    const HeaderList cookie { { "Cookie", "theme=dark; better-auth.session_token=" + s.token.toLatin1() } };

    const HttpReply got = server.handle(makeRequest("GET", QStringLiteral("/api/auth/get-session"), cookie));
    const QJsonObject o = rec::parseJson(got.body).toObject();
    QCOMPARE(o[QStringLiteral("user")][QStringLiteral("id")].toString(), QStringLiteral("usr_ben"));
    QCOMPARE(o[QStringLiteral("session")][QStringLiteral("token")].toString(), s.token);
    QVERIFY(!o[QStringLiteral("session")][QStringLiteral("id")].toString().contains(s.token));

    const HttpReply out = server.handle(makeRequest("POST", QStringLiteral("/api/auth/sign-out"), cookie));
    QCOMPARE(out.body, QByteArray(R"({"success":true})"));
    QVERIFY(header(out, "Set-Cookie").contains("Max-Age=0"));
    QCOMPARE(server.handle(makeRequest("GET", QStringLiteral("/api/auth/get-session"), cookie)).body,
             QByteArray("null"));
    QCOMPARE(server.handle(makeRequest("GET", QStringLiteral("/api/auth/mobile-session?id=nope"))).status, 404);
}

void TestAuthRoutes::linksAreOneTimeAndExpire()
{
    DevServer server;
    server.state().baseUrl = QStringLiteral("http://127.0.0.1:1");
    const QByteArray body = R"({"email":"Cy@zelk.test","callbackURL":"http://localhost:9/auth/callback"})";
    const HeaderList json { { "Content-Type", "application/json" } };
    QStringList lines;
    const Log::Sink previous = Log::setSink([&lines](const QString& line) { lines.append(line); });
    QCOMPARE(server.handle(makeRequest("POST", QStringLiteral("/api/auth/sign-in/magic-link"), json, body)).status,
             200);
    Log::setSink(previous);
    QCOMPARE(server.handle(makeRequest("POST", QStringLiteral("/api/auth/sign-in/magic-link"), json, body)).status,
             200);
    // The link stands alone between blank lines, for a person reading the terminal.
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral("^\\[dev-mail\\] to cy@zelk\\.test: http.*")));
    QVERIFY2(at > 0 && at + 1 < lines.size(), qPrintable(lines.join(u'|')));
    QCOMPARE(lines.at(at - 1), QString());
    QCOMPARE(lines.at(at + 1), QString());
    const auto& outbox = server.state().signIn.outbox;
    QCOMPARE(outbox.size(), 2);
    QCOMPARE(outbox.at(0).to, QStringLiteral("cy@zelk.test"));

    const QString first = QUrl(outbox.at(0).link).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    QCOMPARE(server.handle(makeRequest("GET", first)).status, 302);
    QCOMPARE(server.handle(makeRequest("GET", first)).status, 400);

    // The second link, past its time.
    for (MagicLink& link : server.state().signIn.links)
        link.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
    const QString second = QUrl(outbox.at(1).link).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    QCOMPARE(server.handle(makeRequest("GET", second)).status, 400);
}

void TestAuthRoutes::outboxOnlyForThisMachine_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << QByteArray("127.0.0.1:8640") << 200;
    QTest::newRow("localhost name") << QStringLiteral("::1") << QByteArray("localhost:8640") << 200;
    QTest::newRow("other peer") << QStringLiteral("192.0.2.7") << QByteArray("127.0.0.1:8640") << 403;
    QTest::newRow("rebound name") << QStringLiteral("127.0.0.1") << QByteArray("attacker.example:8640") << 403;
}

void TestAuthRoutes::outboxOnlyForThisMachine()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    DevServer server;
    HttpRequest r = makeRequest("GET", QStringLiteral("/dev/outbox"), { { "Host", host } });
    r.remoteAddress = QHostAddress(peer);
    QCOMPARE(server.handle(r).status, status);
}

void TestAuthRoutes::executableHelpAndSeededUsers()
{
    QProcess help;
    help.start(QStringLiteral(ZELK_DEVSERVER_BIN), { QStringLiteral("--help") });
    QVERIFY(help.waitForFinished(10000));
    const QByteArray text = help.readAllStandardOutput();
    for (const char* flag : { "--port", "--test-control", "--auto-verify", "/dev/outbox" })
        QVERIFY2(text.contains(flag), flag);

    QProcess run;
    run.start(QStringLiteral(ZELK_DEVSERVER_BIN), { QStringLiteral("--port"), QStringLiteral("0") });
    QByteArray out;
    while (!out.contains("dee@zelk.test") && run.waitForReadyRead(10000))
        out += run.readAllStandardOutput();
    run.kill();
    run.waitForFinished();
    const QList<QByteArray> lines = out.split('\n');
    for (const char* email : { "ada@zelk.test", "ben@zelk.test", "cy@zelk.test", "dee@zelk.test" })
        QVERIFY2(lines.contains(email), email);
}

QTEST_GUILESS_MAIN(TestAuthRoutes)
#include "tst_auth_routes.moc"
