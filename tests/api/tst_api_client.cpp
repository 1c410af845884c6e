// The client's request rules, the typed request and the cookie step, against
// the in-process development server, and a byte-level stub where the exact
// wire form matters.
#include "ApiHarness.h"
#include "LogCapture.h"
#include "TcpStub.h"

#include "api/AuthService.h"
#include "api/HttpSession.h"
#include "api/LogText.h"
#include "model/User.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using devserver::HttpReply;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Cuts at the first CRLF. With no request received, value(0) hands in an empty array and the
// result is empty too, so the caller's comparison fails with a readable difference.
QByteArray requestLine(const QByteArray& raw) { return raw.left(raw.indexOf("\r\n")); }

// Names are compared byte for byte, so the tests pass them in lower case. The count matters
// because headerValue stops at the first match and would hide a header sent twice.
int countHeader(const QList<QPair<QByteArray, QByteArray>>& headers, QByteArrayView name)
{
    int n = 0;
    for (const auto& h : headers)
        n += h.first == name ? 1 : 0;
    return n;
}

// Gives the first match. An absent header and one with an empty value both come back empty, so use
// countHeader where the difference matters.
QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>>& headers, QByteArrayView name)
{
    for (const auto& h : headers) {
        if (h.first == name)
            return h.second;
    }
    return {};
}

// Asks the jar which cookies it would send to this URL, so path, host and expiry already count. It
// looks for the plain name only; a "__Secure-" cookie is not found here.
std::optional<QString> sessionCookieInJar(const QUrl& url)
{
    for (const QNetworkCookie& c : HttpSession::cookieJar().cookiesForUrl(url)) {
        if (c.name() == "better-auth.session_token")
            return QString::fromUtf8(c.value());
    }
    return std::nullopt;
}

// Can be nested to put several Set-Cookie headers on one reply. lastCookieWins and
// secureCookieName depend on each call adding a header and not replacing the one before.
HttpReply withCookie(HttpReply reply, const QByteArray& cookie) { return reply.withHeader("Set-Cookie", cookie); }

} // namespace

// Two kinds of server are used: ApiHarness for behaviour that needs sessions, scripts and a
// request log, and TcpStub for the exact bytes sent. LogCapture reads the client's log lines, many
// of which are compared in full or by position, so where a capture begins in a test decides which
// line is number 0.
class TestApiClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test and every data row. The jar is shared by the whole
    // process and cookies do not tell ports apart, so a session cookie left by one loopback server
    // would otherwise be sent to, and picked up from, the next one.
    void init() { HttpSession::cookieJar().clear(); }

    void baseURLRule_data();
    void baseURLRule();
    void theBaseURLIsSaidOnce();
    void invalidResponseTexts_data();
    void invalidResponseTexts();
    void urlJoining_data();
    void urlJoining();
    void escapesValues();
    void authenticatedFlag_data();
    void authenticatedFlag();
    void missingTokenLetsTheServerDecide();
    void callerHeadersReplaceDefaults();
    void rpcPathAndBody();
    void originOfTheBaseURL_data();
    void originOfTheBaseURL();
    void originOnEveryRequestButGET();
    void statusMapping_data();
    void statusMapping();
    void topLevelValues();
    void errorLinesAreCappedAndSensitiveBodiesWithheld();
    void logLinesRedactQueryValues();
    void failedBodiesKeepTheirShapeNotTheirWords();
    void logLinesCannotBeForged_data();
    void logLinesCannotBeForged();
    void requestRawReturnsAnyStatus();
    void cookieStepRenewsTheToken();
    void cookieSavedAgainAfterAFailedSave();
    void cookieOnErrorReply();
    void lastCookieWins();
    void secureCookieName_data();
    void secureCookieName();
    void deletedCookieIsNotAToken_data();
    void deletedCookieIsNotAToken();
    void redirectCookieIsLookedUpByRequestURL();
    void rawAndUploadsHaveNoCookieStep();
    void noCookieAfterClearSessionCookies();
    void lateReplyDoesNotBringTheCookieBack();
    void transportFailureTimeoutAndCancellation();
    void a408IsAskedOnceMore();
    void aConnectionClosedUnderAGetIsAskedOnceMore();
    void aGoneOwnerEndsItsRequests_data();
    void aGoneOwnerEndsItsRequests();
    void tokenStorageOrder();
    void noLogLineHoldsTheToken();
};

void TestApiClient::baseURLRule_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("expected");
    const QString dev = QStringLiteral("http://127.0.0.1:8640");
    QTest::newRow("configured") << "https://chat.example.test/base"
                                << "https://chat.example.test/base";
    QTest::newRow("empty") << "" << dev;
    QTest::newRow("garbage") << "::not a url::" << dev;
    QTest::newRow("no scheme") << "chat.example.test" << dev;
    QTest::newRow("other scheme") << "ftp://chat.example.test" << dev;
    QTest::newRow("no host") << "http://" << dev;
}

void TestApiClient::baseURLRule()
{
    QFETCH(QString, configured);
    QFETCH(QString, expected);
    QCOMPARE(APIClient::resolveBaseURL(std::nullopt, configured).toString(), expected);
    // An explicit URL wins over whatever is configured, unchanged.
    const QUrl explicitURL(QStringLiteral("http://127.0.0.1:9/x/"));
    QCOMPARE(APIClient::resolveBaseURL(explicitURL, configured), explicitURL);
    // With neither an explicit nor a configured address the fallback is the same as for an
    // unusable one.
    QCOMPARE(APIClient::resolveBaseURL(std::nullopt, std::nullopt).toString(), QStringLiteral("http://127.0.0.1:8640"));
}

void TestApiClient::theBaseURLIsSaidOnce()
{
    LogCapture log;
    // The capture has to exist before the client, as the line is written while the client is
    // constructed. The whole list is compared, so any second line fails the test.
    const APIClient client({ QUrl(u"http://127.0.0.1:9/x/"_s), std::make_shared<InMemoryKeychain>(), 3s });
    QCOMPARE(log.lines(), QStringList { u"[APIClient] Using base URL: http://127.0.0.1:9/x/"_s });
}

void TestApiClient::invalidResponseTexts_data()
{
    // The refused reply's body, or none; what the error says.
    QTest::addColumn<std::optional<QByteArray>>("body");
    QTest::addColumn<QString>("said");
    const QString plain = u"Invalid response from server"_s;
    QTest::newRow("no reply") << std::optional<QByteArray>() << plain;
    QTest::newRow("a reason") << std::optional<QByteArray>(R"({"error":"Not a member"})")
                              << plain + u": Not a member"_s;
    // A reason of blanks counts as none, so the text does not end in a colon with nothing behind
    // it.
    QTest::newRow("an empty reason") << std::optional<QByteArray>(R"({"error":"  "})") << plain;
    QTest::newRow("a reason that is no text") << std::optional<QByteArray>(R"({"error":7})") << plain;
    QTest::newRow("not JSON") << std::optional<QByteArray>("<html>refused</html>") << plain;
    // The raw literal holds the JSON escape, which decodes to a real line feed. It comes out as a
    // space, so the description stays on one line.
    QTest::newRow("a reason over lines") << std::optional<QByteArray>(R"({"error":"one\ntwo"})")
                                         << plain + u": one two"_s;
}

void TestApiClient::invalidResponseTexts()
{
    QFETCH(std::optional<QByteArray>, body);
    QFETCH(QString, said);
    const APIError error = body ? APIError::invalidResponse(*body) : APIError::invalidResponse();
    QVERIFY(error.isInvalidResponse());
    QCOMPARE(error.errorDescription(), said);
}

// The URL is checked twice, as logged and as sent, because the two may differ: a doubled slash is
// kept in the log but merged on the wire, and a query value is masked in the log but sent in full.
void TestApiClient::urlJoining_data()
{
    QTest::addColumn<QString>("baseSuffix");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expectedURL"); // after the host
    QTest::addColumn<QByteArray>("expectedLine");
    QTest::newRow("no slash") << ""
                              << "api/x"
                              << "/api/x" << QByteArray("GET /api/x HTTP/1.1");
    QTest::newRow("one slash") << "/"
                               << "api/x"
                               << "/api/x" << QByteArray("GET /api/x HTTP/1.1");
    QTest::newRow("three slashes") << "///"
                                   << "api/x"
                                   << "/api/x" << QByteArray("GET /api/x HTTP/1.1");
    // All slashes at the end of the base go and one is put back before the path: "/prefix//" and
    // "api/x" give "/prefix/api/x". A base without any slash gains one in the same way.
    QTest::newRow("base path") << "/prefix//"
                               << "api/x"
                               << "/prefix/api/x" << QByteArray("GET /prefix/api/x HTTP/1.1");
    // The URL keeps both slashes; Qt's HTTP layer merges them on the wire.
    QTest::newRow("leading slash kept") << "/"
                                        << "/api/x"
                                        << "//api/x" << QByteArray("GET /api/x HTTP/1.1");
    QTest::newRow("query unchanged")
        << ""
        << "api/auth/organization/list-invitations?organizationId=org_1"
        << "/api/auth/organization/list-invitations?organizationId=***"
        << QByteArray("GET /api/auth/organization/list-invitations?organizationId=org_1 HTTP/1.1");
}

void TestApiClient::urlJoining()
{
    QFETCH(QString, baseSuffix);
    QFETCH(QString, path);
    QFETCH(QString, expectedURL);
    QFETCH(QByteArray, expectedLine);
    TcpStub stub;
    stub.enqueue(TcpStub::reply(200, "{}"));
    APIClient client({ QUrl(stub.url().toString() + baseSuffix), std::make_shared<InMemoryKeychain>(), 3s });
    // Begins after the client is built, so the base URL line is not captured and the request line
    // is number 0.
    LogCapture log;
    // The last argument sends it unauthenticated. With no token stored, an authenticated request
    // would write its warning first and push the request line out of place 0.
    const auto out = runTask(client.requestRaw(HTTPMethod::GET, path, std::nullopt, {}, false));
    QVERIFY(out.ok());
    QCOMPARE(log.lines().value(0), QStringLiteral("[API] GET ") + stub.url().toString() + expectedURL);
    QCOMPARE(requestLine(stub.requests().value(0)), expectedLine);
}

void TestApiClient::escapesValues()
{
    // Ids and e-mail addresses put into a path or query cannot change its shape.
    QCOMPARE(APIClient::escape(u"a/b?c=d&e@f g#h+i"), QStringLiteral("a%2Fb%3Fc%3Dd%26e%40f%20g%23h%2Bi"));
    // Letters, digits and the four marks - _ . ~ pass unchanged, so an ordinary id reads the same
    // in a path. Everything tried in the string above, from the slash to the plus sign, becomes a
    // percent escape.
    QCOMPARE(APIClient::escape(u"Org_1-x.y~z"), QStringLiteral("Org_1-x.y~z"));
    // Only the dot becomes a slash; the hyphen stays. The result has no leading slash, since
    // joining it to the base supplies one and a second would show up in the URL.
    QCOMPARE(APIClient::rpcPath(u"conversation.sidebar-snapshots"),
             QStringLiteral("api/rpc/conversation/sidebar-snapshots"));
}

// All four combinations of the flag and a stored token. A header goes out only when both are true,
// and the warning is written only when the flag is set and the token is missing; the request is
// sent in every row.
void TestApiClient::authenticatedFlag_data()
{
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<bool>("hasToken");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<bool>("noTokenLine");
    QTest::newRow("auth, token") << true << true << QByteArray("Bearer tok-123") << false;
    QTest::newRow("auth, no token") << true << false << QByteArray() << true;
    QTest::newRow("unauth, token") << false << true << QByteArray() << false;
    QTest::newRow("unauth, no token") << false << false << QByteArray() << false;
}

void TestApiClient::authenticatedFlag()
{
    QFETCH(bool, authenticated);
    QFETCH(bool, hasToken);
    QFETCH(QByteArray, authorization);
    QFETCH(bool, noTokenLine);
    TcpStub stub;
    stub.enqueue(TcpStub::reply(200, ""));
    APIClient client({ stub.url(), std::make_shared<InMemoryKeychain>(), 3s });
    if (hasToken)
        runTask(client.setSessionToken(QStringLiteral("tok-123")));
    LogCapture log;
    const auto out
        = runTask(client.request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/x"), {}, authenticated));
    QVERIFY(out.ok());
    const auto headers = stub.lastHeaders();
    // An absent header and an empty one read the same through headerValue, so the count is what
    // proves that nothing was sent.
    QCOMPARE(countHeader(headers, "authorization"), authorization.isEmpty() ? 0 : 1);
    QCOMPARE(headerValue(headers, "authorization"), authorization);
    QCOMPARE(headerValue(headers, "content-type"), QByteArray("application/json"));
    const QStringList lines = log.lines();
    QCOMPARE(lines.contains(QStringLiteral("[API] No token available for authenticated request!")), noTokenLine);
    // The order matters as well: the warning comes first and the request line follows, which shows
    // that the request went out anyway.
    if (noTokenLine)
        QVERIFY(lines.indexOf(QStringLiteral("[API] No token available for authenticated request!")) == 0
                && lines.value(1).startsWith(QStringLiteral("[API] GET ")));
}

// Nobody is signed in here. The client does not refuse on its own account: it sends the request
// without a token, and the server's 401 comes back as an ordinary HTTP error.
void TestApiClient::missingTokenLetsTheServerDecide()
{
    ApiHarness h;
    const auto out = runTask(h.client->updateProfile(QStringLiteral("Ada"), std::nullopt));
    const auto error = out.errorAs<APIError>();
    QVERIFY(error && error->isHttpError());
    QCOMPARE(error->statusCode(), 401);
    QCOMPARE(error->errorDescription(), QStringLiteral("HTTP error: 401"));
}

// The odd capitals in the names check that a caller's header replaces the default whatever its
// case. The caller's Authorization wins even though a token is stored and the request is
// authenticated; a count of one rules out both values being sent.
void TestApiClient::callerHeadersReplaceDefaults()
{
    TcpStub stub;
    stub.enqueue(TcpStub::reply(200, "{}"));
    APIClient client({ stub.url(), std::make_shared<InMemoryKeychain>(), 3s });
    runTask(client.setSessionToken(QStringLiteral("tok")));
    const QHash<QString, QString> headers { { QStringLiteral("content-TYPE"), QStringLiteral("text/plain") },
                                            { QStringLiteral("AUTHORIZATION"), QStringLiteral("Basic abc") },
                                            { QStringLiteral("If-None-Match"), QStringLiteral("\"v1\"") } };
    QVERIFY(runTask(client.requestRaw(HTTPMethod::GET, QStringLiteral("api/x"), std::nullopt, headers, true)).ok());
    const auto sent = stub.lastHeaders();
    QCOMPARE(countHeader(sent, "content-type"), 1);
    QCOMPARE(headerValue(sent, "content-type"), QByteArray("text/plain"));
    QCOMPARE(countHeader(sent, "authorization"), 1);
    QCOMPARE(headerValue(sent, "authorization"), QByteArray("Basic abc"));
    QCOMPARE(headerValue(sent, "if-none-match"), QByteArray("\"v1\""));
}

void TestApiClient::rpcPathAndBody()
{
    TcpStub stub;
    // The stub hands out its replies in the order they were queued, so the first belongs to the
    // call without input and the second to channel.add-member.
    stub.enqueue(TcpStub::reply(200, "{}"));
    stub.enqueue(TcpStub::reply(200, "{\"a\":true,\"b\":false}"));
    APIClient client({ stub.url(), std::make_shared<InMemoryKeychain>(), 3s });
    runTask(client.setSessionToken(QStringLiteral("tok")));

    // Without input: no body at all, not an empty object.
    QVERIFY(runTask(client.rpc<EmptyResponse>(QStringLiteral("notification.preferences"))).ok());
    QCOMPARE(requestLine(stub.requests().value(0)), QByteArray("POST /api/rpc/notification/preferences HTTP/1.1"));
    QCOMPARE(stub.lastBody(), QByteArray());
    QCOMPARE(headerValue(stub.lastHeaders(), "authorization"), QByteArray("Bearer tok"));

    const QHash<QString, QString> input { { QStringLiteral("userId"), QStringLiteral("u1") } };
    // The first type is what the reply is read as, the second what the input is encoded from. The
    // stub's reply has two entries so that a whole map has to be decoded.
    const auto out = runTask(
        client.rpc<QHash<QString, bool>, QHash<QString, QString>>(QStringLiteral("channel.add-member"), input));
    QVERIFY(out.ok());
    QCOMPARE(*out.value, (QHash<QString, bool> { { QStringLiteral("a"), true }, { QStringLiteral("b"), false } }));
    QCOMPARE(requestLine(stub.requests().value(1)), QByteArray("POST /api/rpc/channel/add-member HTTP/1.1"));
    // The input goes out as compact JSON, as it stands, with no wrapper object around it.
    QCOMPARE(stub.lastBody(), QByteArray("{\"userId\":\"u1\"}"));
}

// An origin is the scheme, the lower-case host and the port, the last only when it is not the
// scheme's default: 443 on https is dropped and 8443 stays. An IPv6 host keeps its brackets.
void TestApiClient::originOfTheBaseURL_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QByteArray>("origin");
    QTest::newRow("port and path") << "http://127.0.0.1:8640/prefix/" << QByteArray("http://127.0.0.1:8640");
    QTest::newRow("default https port") << "https://Chat.Example.test:443/api"
                                        << QByteArray("https://chat.example.test");
    QTest::newRow("default http port") << "http://chat.example.test:80" << QByteArray("http://chat.example.test");
    QTest::newRow("other port") << "https://chat.example.test:8443" << QByteArray("https://chat.example.test:8443");
    QTest::newRow("user info and query dropped")
        << "https://u:p@chat.example.test/x?y=1#z" << QByteArray("https://chat.example.test");
    QTest::newRow("IPv6") << "http://[::1]:8640/" << QByteArray("http://[::1]:8640");
}

void TestApiClient::originOfTheBaseURL()
{
    QFETCH(QString, base);
    QFETCH(QByteArray, origin);
    QCOMPARE(APIClient::originOf(QUrl(base)), origin);
}

void TestApiClient::originOnEveryRequestButGET()
{
    TcpStub stub;
    // Seven calls follow, so eight queued replies are enough.
    for (int i = 0; i < 8; ++i)
        stub.enqueue(TcpStub::reply(200, "{}"));
    // The base URL's path is not part of its origin.
    APIClient client(
        { QUrl(stub.url().toString() + QStringLiteral("/base/")), std::make_shared<InMemoryKeychain>(), 3s });
    runTask(client.setSessionToken(QStringLiteral("tok")));
    const QByteArray origin = APIClient::originOf(stub.url());
    // Gives the header only when it was sent exactly once. A missing or doubled Origin comes back
    // empty and fails the comparison that follows.
    const auto originSent = [&stub] {
        const auto headers = stub.lastHeaders();
        return countHeader(headers, "origin") == 1 ? headerValue(headers, "origin") : QByteArray();
    };
    LogCapture log;

    QVERIFY(runTask(client.request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/x"))).ok());
    // GET is the exception and goes without the header. The loop below and the calls after it
    // cover the other methods and the other ways a request is built.
    QCOMPARE(countHeader(stub.lastHeaders(), "origin"), 0);
    for (HTTPMethod method : { HTTPMethod::POST, HTTPMethod::PUT, HTTPMethod::DELETE }) {
        QVERIFY(runTask(client.request<EmptyResponse>(method, QStringLiteral("api/x"))).ok());
        QCOMPARE(originSent(), origin);
    }
    QVERIFY(runTask(client.requestRaw(HTTPMethod::POST, QStringLiteral("api/x"), QJsonValue(1), {}, false)).ok());
    QCOMPARE(originSent(), origin);
    // The uploads, whose requests are built apart.
    (void)runTask(client.uploadChannelImage(QStringLiteral("c1"), "jpeg", QStringLiteral("c.jpg")));
    // The outcome of the upload is dropped, since the stub's "{}" need not be a valid upload
    // reply; only the headers that were sent count.
    QCOMPARE(originSent(), origin);
    QVERIFY(runTask(client.deleteChannelImage(QStringLiteral("c1"))).ok());
    QCOMPARE(originSent(), origin);
    // Nothing about the log changes.
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains(QStringLiteral("Origin"), Qt::CaseInsensitive), qPrintable(line));
}

// Statuses from 200 to 299 succeed if the body decodes, and 300 already counts as an HTTP error.
// EmptyResponse accepts an empty body or any object, while User needs a real record, so an empty
// 200 is a decoding error for it.
void TestApiClient::statusMapping_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("asUser"); // else EmptyResponse
    QTest::addColumn<QString>("outcome"); // ok | http | decoding
    QTest::addColumn<QString>("lastLine");

    const QByteArray user = R"({"id":"u1","email":"a@b.test"})";
    // The byte 0xff cannot occur in UTF-8, so this body can never be turned into text. The log
    // then says so in fixed words, which differ between a decoding failure and an HTTP error.
    const QByteArray bad = QByteArray("\xff\xfe\x80 not utf-8", 14);
    QTest::newRow("200 empty, EmptyResponse") << 200 << QByteArray() << false << "ok"
                                              << "[API] GET";
    QTest::newRow("204 empty, EmptyResponse") << 204 << QByteArray() << false << "ok"
                                              << "[API] GET";
    QTest::newRow("299 object, EmptyResponse") << 299 << QByteArray(R"({"x":1})") << false << "ok"
                                               << "[API] GET";
    QTest::newRow("201 user") << 201 << user << true << "ok"
                              << "[API] GET";
    QTest::newRow("200 empty, User") << 200 << QByteArray() << true << "decoding"
                                     << "[API] Response: ";
    // "{oops" is five bytes and the stub names no content type, so the line gives the size and
    // "unknown type" and none of the text.
    QTest::newRow("200 not JSON, User") << 200 << QByteArray("{oops") << true << "decoding"
                                        << "[API] Response: <5 bytes of unknown type>";
    QTest::newRow("200 not UTF-8, User") << 200 << bad << true << "decoding"
                                         << "[API] Response: Unable to decode";
    QTest::newRow("300") << 300 << QByteArray("{}") << false << "http"
                         << "[API] Error 300: {}";
    QTest::newRow("404 JSON") << 404 << QByteArray(R"({"error":"x"})") << true << "http"
                              << R"([API] Error 404: {"error":"x"})";
    QTest::newRow("500 empty") << 500 << QByteArray() << false << "http"
                               << "[API] Error 500: ";
    QTest::newRow("503 not UTF-8") << 503 << bad << false << "http"
                                   << "[API] Error 503: No body";
}

void TestApiClient::statusMapping()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, asUser);
    QFETCH(QString, outcome);
    QFETCH(QString, lastLine);
    TcpStub stub;
    stub.enqueue(TcpStub::reply(status, body));
    APIClient client({ stub.url(), std::make_shared<InMemoryKeychain>(), 3s });
    runTask(client.setSessionToken(QStringLiteral("tok")));
    LogCapture log;
    // The two calls return different outcome types, so only the exception is kept. It is put into
    // an Outcome<void> further down, which gives both branches the same errorAs.
    std::exception_ptr error;
    if (asUser)
        error = runTask(client.request<User>(HTTPMethod::GET, QStringLiteral("api/x"))).error;
    else
        error = runTask(client.request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/x"))).error;

    Outcome<void> o;
    o.error = error;
    if (outcome == QLatin1StringView("ok")) {
        QVERIFY(!error);
    } else if (outcome == QLatin1StringView("http")) {
        const auto e = o.errorAs<APIError>();
        QVERIFY(e && e->isHttpError());
        QCOMPARE(e->statusCode(), status);
        QVERIFY(e->data().has_value());
        // The error carries the body byte for byte, also when it is empty or not UTF-8; only the
        // log line is cut down.
        QCOMPARE(*e->data(), body);
    } else {
        const auto e = o.errorAs<APIError>();
        QVERIFY(e && e->isDecodingError());
        QVERIFY(e->errorDescription().startsWith(QStringLiteral("Decoding error: ")));
        // The prefix is 29 characters long and the reason after it is left open. The line stands
        // next to last because the line about the reply follows it.
        QCOMPARE(log.lines().value(log.lines().size() - 2).left(29), QStringLiteral("[API] Decode error for User: "));
    }
    // Rows that succeed give only the start of the line, as the URL with the stub's changing port
    // comes after it. Error and response lines hold nothing that varies, so they are compared
    // whole below.
    QVERIFY2(log.lines().last().startsWith(lastLine), qPrintable(log.lines().last()));
    if (lastLine.startsWith(QStringLiteral("[API] Error")) || lastLine.startsWith(QStringLiteral("[API] Response")))
        QCOMPARE(log.lines().last(), lastLine);
}

// The three queued replies are used in order: null for the optional record, null for
// EmptyResponse, and an empty body for the map.
void TestApiClient::topLevelValues()
{
    TcpStub stub;
    stub.enqueue(TcpStub::reply(200, "null"));
    stub.enqueue(TcpStub::reply(200, "null"));
    stub.enqueue(TcpStub::reply(200, ""));
    APIClient client({ stub.url(), std::make_shared<InMemoryKeychain>(), 3s });
    runTask(client.setSessionToken(QStringLiteral("tok")));

    // A JSON null where an optional record may stand is no record, not an error.
    const auto none
        = runTask(client.request<std::optional<User>>(HTTPMethod::POST, QStringLiteral("api/rpc/recap/latest")));
    QVERIFY(none.ok());
    QVERIFY(!none.value->has_value());
    // EmptyResponse reads any value, null included.
    QVERIFY(runTask(client.request<EmptyResponse>(HTTPMethod::POST, QStringLiteral("api/x"))).ok());
    // Only the shared EmptyResponse takes an empty body; a map does not.
    LogCapture log;
    const auto empty = runTask(client.request<QHash<QString, bool>>(HTTPMethod::POST, QStringLiteral("api/x")));
    QVERIFY(empty.errorAs<APIError>() && empty.errorAs<APIError>()->isDecodingError());
    // The log names the expected type in a notation of its own: QHash<QString, bool> appears as
    // Dictionary<String, Bool>. A change to those names changes this line.
    QVERIFY(log.contains(QStringLiteral("[API] Decode error for Dictionary<String, Bool>: ")));
}

// What the log keeps of a failed reply depends on its kind and its path. Plain text or a bare JSON
// string is reduced to size and type, a JSON array or object is kept but cut, and the organization
// list and billing replies give their size only.
void TestApiClient::errorLinesAreCappedAndSensitiveBodiesWithheld()
{
    ApiHarness h;
    h.signIn();
    // A plain-text refusal may echo what was sent: its size and type only.
    const QByteArray echo = "Could not deliver \"meet me at 9, the code is 4471\" to ben@example.com";
    h.script(QStringLiteral("/api/echo"), HttpReply::bytes(500, echo, "text/plain; charset=utf-8"));
    h.script(QStringLiteral("/api/untyped"), HttpReply::bytes(502, "Bad gateway: upstream said hello", ""));
    // This is valid JSON, but a string at the top level is free text, so it is treated like plain
    // text: 25 bytes with the two quotes counted.
    h.script(QStringLiteral("/api/quoted"), HttpReply::bytes(400, R"("wrong: my private words")", "application/json"));
    // One string in an array, 5004 bytes in all. The array form gets it past the rule for plain
    // text, so the length limit is what has to cut it.
    const QByteArray longBody = "[\"" + QByteArray(5000, 'x') + "\"]";
    h.script(QStringLiteral("/api/long"), HttpReply::bytes(500, longBody, "application/json"));
    h.script(QStringLiteral("/api/auth/organization/list"),
             HttpReply::bytes(403, R"({"secret":"invite-code"})", "application/json"));
    h.script(QStringLiteral("/api/rpc/billing/status"),
             HttpReply::bytes(200, R"({"url":"https://pay.test/s/1"})", "application/json"));
    h.script(QStringLiteral("/api/auth/mobile-session"), HttpReply::bytes(200, R"({"token":"t"})", "application/json"));

    LogCapture log;
    QVERIFY(!runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/echo"))).ok());
    QCOMPARE(log.lines().last(), QStringLiteral("[API] Error 500: <%1 bytes of text/plain>").arg(echo.size()));
    QVERIFY(!runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/untyped"))).ok());
    QCOMPARE(log.lines().last(), QStringLiteral("[API] Error 502: <32 bytes of unknown type>"));
    QVERIFY(!runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/quoted"))).ok());
    QCOMPARE(log.lines().last(), QStringLiteral("[API] Error 400: <25 bytes of application/json>"));
    for (const QString& line : log.lines()) {
        // Looks through every line so far and not just the last, so words that slipped into an
        // earlier line are found as well.
        for (const char* words : { "4471", "ben@example.com", "hello", "private" })
            QVERIFY2(!line.contains(QLatin1StringView(words)), qPrintable(line));
    }

    QVERIFY(!runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/long"))).ok());
    const QString capped = log.lines().last();
    QVERIFY2(capped.startsWith(QStringLiteral("[API] Error 500: [\"xxxx")), qPrintable(capped));
    // The bound covers the whole line, with the "[API] Error 500: " in front of the body.
    QVERIFY(capped.size() < 1100);

    QVERIFY(
        !runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/auth/organization/list"))).ok());
    // Here even the content type and the key are left out: the path decides, whatever the body
    // holds.
    QCOMPARE(log.lines().last(), QStringLiteral("[API] Error 403: <24 bytes not logged>"));

    // An authenticated decode failure of a billing reply names its size only.
    QVERIFY(!runTask(h.client->rpc<User>(QStringLiteral("billing.status"))).ok());
    QCOMPARE(log.lines().last(), QStringLiteral("[API] Response: <30 bytes not logged>"));

    // Unauthenticated: the decode-error line, and no reply text at all.
    log.clear();
    QVERIFY(
        !runTask(h.client->request<User>(HTTPMethod::GET, QStringLiteral("api/auth/mobile-session?id=p1"), {}, false))
             .ok());
    QVERIFY(log.lines().last().startsWith(QStringLiteral("[API] Decode error for User: ")));
    // This holds only because the capture was emptied just above; the billing line before it
    // begins with the same words.
    QVERIFY(!log.contains(QStringLiteral("[API] Response")));
}

void TestApiClient::failedBodiesKeepTheirShapeNotTheirWords()
{
    ApiHarness h;
    h.signIn();
    // A page of messages that fails to decode (an id of the wrong type), and
    // a refusal that echoes what was sent.
    const QByteArray page
        = R"({"messages":[{"id":7,"content":"my private words","author":{"id":"usr_ben",)"
          R"("name":"Ben Secret","email":"ben@example.com"},"attachments":[{"filename":"tax.pdf"}]}],)"
          R"("nextCursor":null})";
    // The status is 200, so this goes through the decoding failure, while the 400 scripted next
    // goes through the HTTP error. Both lines have to mask the message text.
    h.script(QStringLiteral("/api/rpc/conversation/messages"), HttpReply::bytes(200, page, "application/json"));
    h.script(
        QStringLiteral("/api/rpc/message/send"),
        HttpReply::bytes(400, R"({"error":"too long","message":{"content":"my private words"}})", "application/json"));
    LogCapture log;
    QVERIFY(!runTask(h.client->rpc<User>(QStringLiteral("conversation.messages"))).ok());
    QVERIFY(!runTask(h.client->rpc<EmptyResponse>(QStringLiteral("message.send"))).ok());

    const QStringList lines = log.lines();
    for (const QString& words : { u"my private words"_s, u"Ben Secret"_s, u"ben@example.com"_s, u"tax.pdf"_s }) {
        for (const QString& line : lines)
            QVERIFY2(!line.contains(words), qPrintable(line));
    }
    // What is kept: the keys, the types and lengths, the ids and the path.
    const QString response = lines.filter(u"[API] Response: "_s).value(0);
    // The keys come out sorted because QJsonObject keeps them that way, so "attachments" stands
    // before "author" although the page has it last. Texts are replaced by their length, 16 for
    // "my private words", while ids, numbers and null stay readable.
    QCOMPARE(response,
             uR"([API] Response: {"messages":[{"attachments":[{"filename":<string of 7>}],"author":{"email":)"
             uR"(<string of 15>,"id":"usr_ben","name":<string of 10>},"content":<string of 16>,"id":7}],)"
             uR"("nextCursor":null})"_s);
    QVERIFY(lines.filter(u"[API] Decode error for User: "_s).size() == 1);
    // The text under "error" stays readable here because it tells why the request failed; the
    // message content beside it is masked.
    QCOMPARE(lines.filter(u"[API] Error 400: "_s).value(0),
             uR"([API] Error 400: {"error":"too long","message":{"content":<string of 16>}})"_s);

    // Long lists say how many more they hold.
    QJsonArray many;
    for (int i = 0; i < 50; ++i)
        many.append(QJsonObject { { u"id"_s, u"m%1"_s.arg(i) }, { u"content"_s, u"words"_s } });
    // Calls the shaping function directly, so no request is needed. Of the 50 messages three are
    // shown and the remaining 47 are given as a count.
    const QString shaped = LogText::body(QJsonDocument(QJsonObject { { u"messages"_s, many } }).toJson(),
                                         u"api/rpc/conversation/messages", QLatin1StringView("x"), std::nullopt);
    QVERIFY2(shaped.contains(u"... 47 more]"_s), qPrintable(shaped));
    // The limit applies to the shaped text, with up to 40 characters allowed on top of it.
    QVERIFY(shaped.size() <= LogText::kBodyLimit + 40);
}

// Every value is "oops", then something that starts a new line, then text that looks like a
// genuine client line. The last one also holds the terminal sequence that erases a line, after
// which a terminal would show only the forged text.
void TestApiClient::logLinesCannotBeForged_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("line feed") << u"oops\n[API] Session token updated from cookie"_s;
    QTest::newRow("carriage return") << u"oops\r[API] Session token updated from cookie"_s;
    QTest::newRow("line separator") << u"oops\u2028[API] Session token updated from cookie"_s;
    QTest::newRow("next line") << u"oops\u0085[API] Session token updated from cookie"_s;
    QTest::newRow("escape sequence") << u"oops\x1b[2K\r[API] Session token updated from cookie"_s;
}

// One event, one line: whatever a value holds stays on its line, and real
// continuation lines are indented under their first.
void TestApiClient::logLinesCannotBeForged()
{
    QFETCH(QString, value);
    QStringList written;
    // The sink is global and holds a reference to the local list. It is put back before the first
    // check, because a failing check returns from the function and would leave the log writing
    // into a list that no longer exists.
    const Log::Sink previous = Log::setSink([&written](const QString& line) { written.append(line); });
    Log::line(u"[API] Uploading attachment: "_s + value + u" (3 bytes)"_s);
    Log::lines(QLatin1StringView("[Test]"), u"first"_s, { u"second "_s + value, u"third"_s });
    Log::setSink(previous);

    // One call of Log::line and one of Log::lines with a head and two more lines make four. A
    // value that broke its line by a second call of the sink would raise the number.
    QCOMPARE(written.size(), 4);
    for (const QString& line : written) {
        // The separators U+2028 and U+2029 are not in the control category, so they are tested by
        // themselves; U+0085 and the escape character are in it.
        for (const QChar c : line)
            QVERIFY2(c.category() != QChar::Other_Control && c != QChar(0x2028) && c != QChar(0x2029),
                     qPrintable(line));
    }
    // The break is written out as a backslash escape, so the value can still be read and its end
    // stays on the same line.
    QVERIFY(written[0].startsWith(u"[API] Uploading attachment: oops\\"_s));
    QVERIFY(written[0].endsWith(u"[API] Session token updated from cookie (3 bytes)"_s));
    QCOMPARE(written[1], u"[Test] first"_s);
    // Lines after the first get two more spaces behind the tag, which is how a reader tells them
    // from a new event.
    QVERIFY(written[2].startsWith(u"[Test]   second oops\\"_s));
    QCOMPARE(written[3], u"[Test]   third"_s);
}

void TestApiClient::logLinesRedactQueryValues()
{
    ApiHarness h;
    LogCapture log;
    (void)runTask(h.client->requestRaw(
        HTTPMethod::GET, QStringLiteral("api/auth/mobile-session?id=poll-SECRET&x=a%40b"), std::nullopt, {}, false));
    const QString base = h.server.baseUrl().toString();
    // The names of the parameters stay and each value is replaced as a whole, the percent-encoded
    // one included.
    QCOMPARE(log.lines().value(0),
             QStringLiteral("[API] GET ") + base + QStringLiteral("/api/auth/mobile-session?id=***&x=***"));
    // requestRaw writes a second line with the status once the reply is there, and the masking has
    // to hold for that line too.
    QCOMPARE(log.lines().value(1),
             QStringLiteral("[API] GET ") + base + QStringLiteral("/api/auth/mobile-session?id=***&x=*** -> 404"));
    QVERIFY(!log.contains(QStringLiteral("SECRET")));
    // The query itself went out unchanged.
    QCOMPARE(h.control().requests().last().query.toString(QUrl::FullyEncoded),
             QStringLiteral("id=poll-SECRET&x=a%40b"));
}

// Unlike request, which turns everything outside 200 to 299 into an APIError, requestRaw hands
// back any reply as a value. The caller has to look at the status, and gets an error only when no
// reply came.
void TestApiClient::requestRawReturnsAnyStatus()
{
    ApiHarness h;
    LogCapture log;
    const auto missing = runTask(h.client->requestRaw(HTTPMethod::GET, QStringLiteral("api/nowhere")));
    QVERIFY(missing.ok());
    QCOMPARE(missing.value->response.statusCode, 404);
    QCOMPARE(missing.value->data, QByteArray(R"({"error":"Not found"})"));
    QVERIFY(log.lines().last().endsWith(QStringLiteral("/api/nowhere -> 404")));

    h.script(QStringLiteral("/api/rpc/emoji/registry"), HttpReply::bytes(304, {}, {}).withHeader("ETag", "\"e1\""));
    // A conditional request shows why the status is left to the caller: a 304 with no body means
    // that the copy it already has still holds. The tag is readable whatever the case of the
    // header name.
    const auto notModified = runTask(
        h.client->requestRaw(HTTPMethod::GET, QStringLiteral("api/rpc/emoji/registry?organizationId=o1"), std::nullopt,
                             { { QStringLiteral("If-None-Match"), QStringLiteral("\"e1\"") } }));
    QVERIFY(notModified.ok());
    QCOMPARE(notModified.value->response.statusCode, 304);
    QCOMPARE(notModified.value->response.header("etag"), QByteArray("\"e1\""));
    QCOMPARE(h.control().requests().last().header("If-None-Match"), QByteArray("\"e1\""));
}

void TestApiClient::cookieStepRenewsTheToken()
{
    ApiHarness h;
    // The session is made on the server only, and the client is not told. The one way it can come
    // to this token is the cookie on the scripted reply.
    const QString token = h.server.state().createSession(QStringLiteral("usr_ada")).token;
    h.script(QStringLiteral("/api/x"),
             withCookie(HttpReply::json(200, QJsonObject()),
                        "better-auth.session_token=" + token.toLatin1() + "; Path=/; HttpOnly"));
    LogCapture log;
    QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/x"))).ok());
    QCOMPARE(h.client->sessionToken(), token);
    // The reply did not wait for the keychain; the write lands after it.
    runTask(h.client->tokenStored());
    QCOMPARE(h.keychain->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("sessionToken")), token);
    QCOMPARE(log.lines().count(QStringLiteral("[API] Session token updated from cookie")), 1);

    // The server renews its cookie with the signed value: that is a new
    // value, taken once; the client goes on with it as its bearer token.
    const QString signedValue = QString::fromLatin1(h.server.state().signedValue(token.toLatin1()));
    QVERIFY(runTask(h.client->updateProfile(QStringLiteral("Ada"), std::nullopt)).ok());
    QCOMPARE(sessionCookieInJar(h.server.baseUrl()), signedValue);
    // The jar and the client now hold the same signed value. That equality is what makes the next
    // replies a matter of nothing to do.
    QCOMPARE(h.client->sessionToken(), signedValue);
    QCOMPARE(log.lines().count(QStringLiteral("[API] Session token updated from cookie")), 2);
    runTask(h.client->tokenStored());

    // From then on the same cookie comes back on every reply: no update, no
    // line, no keychain write.
    const int writes = h.keychain->writeCount();
    for (int i = 0; i < 3; ++i)
        QVERIFY(runTask(h.client->updateProfile(QStringLiteral("Ada"), std::nullopt)).ok());
    QCOMPARE(log.lines().count(QStringLiteral("[API] Session token updated from cookie")), 2);
    runTask(h.client->tokenStored());
    QCOMPARE(h.keychain->writeCount(), writes);
    QCOMPARE(h.keychain->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("sessionToken")), signedValue);
}

void TestApiClient::cookieSavedAgainAfterAFailedSave()
{
    // A keyring locked or prompting at sign-in refuses the first save; the
    // same cookie on the next replies stores it once the keyring works.
    ApiHarness h;
    const QString token = h.server.state().createSession(QStringLiteral("usr_ada")).token;
    // The last argument says how often the script answers. With -1 it serves all the requests to
    // this path below; by default it is used up by one request, as a408IsAskedOnceMore relies on.
    h.script(QStringLiteral("/api/x"),
             withCookie(HttpReply::json(200, QJsonObject()),
                        "better-auth.session_token=" + token.toLatin1() + "; Path=/; HttpOnly"),
             {}, -1);
    LogCapture log;
    // The 5 is the status the keychain refuses with, seen again in the log line below, and not a
    // number of attempts. Setting it to 0 lets saves through.
    h.keychain->setFailSaves(5);
    QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/x"))).ok());
    runTask(h.client->tokenStored());
    QCOMPARE(h.keychain->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("sessionToken")), std::nullopt);
    QCOMPARE(log.lines().count(QStringLiteral("[Keychain] Failed to save: 5 (refused)")), 1);
    // The keychain's line just before the cookie step's.
    const QStringList said = log.lines();
    // indexOf gives the first place of each line, so this proves that they are neighbours. The
    // update is announced even though the save failed, since the token in memory did change.
    QCOMPARE(said.indexOf(QStringLiteral("[Keychain] Failed to save: 5 (refused)")) + 1,
             said.indexOf(QStringLiteral("[API] Session token updated from cookie")));

    h.keychain->setFailSaves(0);
    for (int i = 0; i < 3; ++i)
        QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/x"))).ok());
    runTask(h.client->tokenStored());
    QCOMPARE(h.keychain->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("sessionToken")), token);
    // Stored once, and the update said once: the value never changed.
    QCOMPARE(h.keychain->writeCount(), 1);
    QCOMPARE(log.lines().count(QStringLiteral("[API] Session token updated from cookie")), 1);

    // A second client on the same keychain stands for the next start of the application, and
    // proves that what was saved can be read back and used.
    APIClient nextLaunch({ h.server.baseUrl(), h.keychain, 3s });
    runTask(nextLaunch.restoreToken());
    QCOMPARE(nextLaunch.sessionToken(), token);
}

// The cookie is taken before the status is judged, so a reply that fails with 401 can still renew
// the token. The two last log lines show that order: first the update, then the error.
void TestApiClient::cookieOnErrorReply()
{
    ApiHarness h;
    h.signIn();
    h.script(QStringLiteral("/api/x"),
             withCookie(HttpReply::error(401, QStringLiteral("expired")), "better-auth.session_token=fresh-1; Path=/"));
    LogCapture log;
    const auto out = runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/x")));
    QCOMPARE(out.errorAs<APIError>()->statusCode(), 401);
    QCOMPARE(h.client->sessionToken(), QStringLiteral("fresh-1"));
    const QStringList lines = log.lines();
    QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("[API] Session token updated from cookie"));
    QVERIFY(lines.last().startsWith(QStringLiteral("[API] Error 401: ")));
}

void TestApiClient::lastCookieWins()
{
    ApiHarness h;
    // Two cookies of that name apply to /api/x; the store answers the more
    // specific path first, so the one for "/" is applied last.
    h.script(QStringLiteral("/api/x"),
             withCookie(withCookie(HttpReply::json(200, QJsonObject()), "better-auth.session_token=for-api; Path=/api"),
                        "better-auth.session_token=for-root; Path=/"));
    LogCapture log;
    QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/x"))).ok());
    // Two cookies matched but only one update is written: the value that was passed over on the
    // way, "for-api", does not show as a change of its own.
    QCOMPARE(log.lines().count(QStringLiteral("[API] Session token updated from cookie")), 1);
    QCOMPARE(h.client->sessionToken(), QStringLiteral("for-root"));
    runTask(h.client->tokenStored());
    QCOMPARE(h.keychain->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("sessionToken")),
             QStringLiteral("for-root"));
}

void TestApiClient::secureCookieName_data()
{
    // Set-Cookie headers of one reply, in order; then what the client holds.
    // On https the server names its cookie "__Secure-..." and marks it
    // Secure; over this plain loopback the stub leaves the attribute out, or
    // the store would never hand it to an http URL.
    QTest::addColumn<QList<QByteArray>>("cookies");
    QTest::addColumn<QString>("held");
    QTest::addColumn<int>("updates");
    const QByteArray secure = "__Secure-better-auth.session_token=";
    const QByteArray plain = "better-auth.session_token=";
    QTest::newRow("secure renews") << QList<QByteArray> { secure + "fresh; Path=/; HttpOnly" } << "fresh" << 1;
    // The same value under the other name is no change, so there is no line and no keychain write.
    QTest::newRow("secure, same value") << QList<QByteArray> { secure + "held; Path=/" } << "held" << 0;
    // A cookie with an empty value, or one that has expired, is not a token and leaves the held
    // one alone. Signing out is a step of its own.
    QTest::newRow("secure deleted") << QList<QByteArray> { secure + "; Path=/" } << "held" << 0;
    QTest::newRow("secure expired") << QList<QByteArray> { secure + "gone; Path=/; Max-Age=0" } << "held" << 0;
    // With both names present the plain one wins, and the next row turns the order round to show
    // that the order of the headers does not decide.
    QTest::newRow("both, secure first") << QList<QByteArray> { secure + "s; Path=/", plain + "p; Path=/" } << "p" << 1;
    QTest::newRow("both, plain first") << QList<QByteArray> { plain + "p; Path=/", secure + "s; Path=/" } << "p" << 1;
    // The plain name wins only while it has a value; when it is empty the secure one is used.
    QTest::newRow("plain deleted, secure live")
        << QList<QByteArray> { plain + "; Path=/", secure + "s; Path=/" } << "s" << 1;
    QTest::newRow("a look-alike name") << QList<QByteArray> { "__Host-better-auth.session_token=x; Path=/" } << "held"
                                       << 0;
}

void TestApiClient::secureCookieName()
{
    QFETCH(QList<QByteArray>, cookies);
    QFETCH(QString, held);
    QFETCH(int, updates);
    ApiHarness h;
    runTask(h.client->setSessionToken(QStringLiteral("held")));
    HttpReply reply = HttpReply::json(200, QJsonObject());
    for (const QByteArray& cookie : cookies)
        reply = withCookie(reply, cookie);
    h.script(QStringLiteral("/api/x"), reply);
    // Counted after the save of "held" was waited for, so the difference at the end is exactly the
    // number of renewals in the row.
    const int writes = h.keychain->writeCount();
    LogCapture log;
    QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/x"))).ok());
    QCOMPARE(h.client->sessionToken(), held);
    runTask(h.client->tokenStored());
    QCOMPARE(h.keychain->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("sessionToken")), held);
    QCOMPARE(log.lines().count(QStringLiteral("[API] Session token updated from cookie")), updates);
    QCOMPARE(h.keychain->writeCount(), writes + updates);

    // After sign-out the stored cookie brings nothing back.
    AuthService(*h.client).clearSessionCookies();
    runTask(h.client->setSessionToken(std::nullopt));
    // This reply sets no cookie. The client reads the jar after a reply and not the reply's own
    // headers, so a session cookie left there by /api/x would be taken up again at this point.
    h.script(QStringLiteral("/api/y"), HttpReply::json(200, QJsonObject()));
    QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/y"))).ok());
    QCOMPARE(h.client->sessionToken(), std::nullopt);
}

// The three ways a server can delete a cookie: an empty value, a Max-Age of zero and an expiry
// date in the past.
void TestApiClient::deletedCookieIsNotAToken_data()
{
    QTest::addColumn<QByteArray>("cookie");
    QTest::newRow("empty value") << QByteArray("better-auth.session_token=; Path=/");
    QTest::newRow("max-age 0") << QByteArray("better-auth.session_token=gone; Path=/; Max-Age=0");
    QTest::newRow("expired") << QByteArray(
        "better-auth.session_token=gone; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
}

void TestApiClient::deletedCookieIsNotAToken()
{
    QFETCH(QByteArray, cookie);
    ApiHarness h;
    const QString token = h.signIn();
    // The store holds the live session cookie from an earlier reply.
    h.script(
        QStringLiteral("/api/a"),
        withCookie(HttpReply::json(200, QJsonObject()), "better-auth.session_token=" + token.toLatin1() + "; Path=/"));
    // This puts the live cookie into the jar, so the next reply has something to delete. Its value
    // is the token the client already holds, so nothing is updated yet.
    QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/a"))).ok());
    h.script(QStringLiteral("/api/b"), withCookie(HttpReply::json(200, QJsonObject()), cookie));
    LogCapture log;
    QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/b"))).ok());
    // Losing the cookie does not sign the user out: the bearer token the client holds goes on as
    // it was.
    QCOMPARE(h.client->sessionToken(), token);
    QVERIFY(!log.contains(QStringLiteral("Session token updated")));
}

void TestApiClient::redirectCookieIsLookedUpByRequestURL()
{
    ApiHarness h;
    // The cookie comes on the redirect hop, scoped to the path asked for.
    h.script(QStringLiteral("/api/old"),
             withCookie(HttpReply::bytes(302, {}, {}).withHeader("Location", "/api/new"),
                        "better-auth.session_token=hop; Path=/api/old"));
    h.script(QStringLiteral("/api/new"), HttpReply::json(200, QJsonObject()));
    QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/old"))).ok());
    // Two requests show that the redirect was followed. A cookie for /api/old does not apply to
    // /api/new, so looking it up by the final address would find nothing.
    QCOMPARE(h.control().requests().size(), 2);
    QCOMPARE(h.control().requests().last().path, QStringLiteral("/api/new"));
    QCOMPARE(h.client->sessionToken(), QStringLiteral("hop"));
}

// Only the typed requests take a token from the jar. The raw reply sets "other", which reaches the
// jar but must not become the client's token, and the image request must not take over the
// server's renewed cookie either.
void TestApiClient::rawAndUploadsHaveNoCookieStep()
{
    ApiHarness h;
    const QString token = h.signIn();
    h.script(QStringLiteral("/api/raw"),
             withCookie(HttpReply::json(200, QJsonObject()), "better-auth.session_token=other; Path=/"));
    QVERIFY(runTask(h.client->requestRaw(HTTPMethod::GET, QStringLiteral("api/raw"))).ok());
    QVERIFY(runTask(h.client->deleteChannelImage(QStringLiteral("chn_demo"))).ok());
    QCOMPARE(h.client->sessionToken(), token);
    // The cookies still landed in the store: the server's renewal last.
    QCOMPARE(sessionCookieInJar(h.server.baseUrl()),
             QString::fromLatin1(h.server.state().signedValue(token.toLatin1())));
}

void TestApiClient::noCookieAfterClearSessionCookies()
{
    ApiHarness h;
    APIClient& shared = APIClient::resetShared({ h.server.baseUrl(), h.keychain, ApiHarness::kTimeout });
    const QString token = h.server.state().createSession(QStringLiteral("usr_ada")).token;
    runTask(shared.setSessionToken(token));
    // A typed request that succeeds, so that the server's session cookie is in the jar. The check
    // after it makes sure there is something to clear.
    QVERIFY(runTask(shared.updateProfile(QStringLiteral("Ada"), std::nullopt)).ok());
    QVERIFY(sessionCookieInJar(h.server.baseUrl()));

    // Sign-out: the store forgets the cookies, then the token goes.
    AuthService(shared).clearSessionCookies();
    QVERIFY(!sessionCookieInJar(h.server.baseUrl()));
    runTask(shared.setSessionToken(std::nullopt));
    LogCapture log;
    // With no token and no cookie the server refuses the call. Its reply still passes through the
    // cookie step, which must find the jar empty.
    QVERIFY(!runTask(shared.updateProfile(QStringLiteral("Ada"), std::nullopt)).ok());
    QCOMPARE(shared.sessionToken(), std::nullopt);
    QVERIFY(!log.contains(QStringLiteral("Session token updated")));
    // Setting no token removes the kept one as well, so a restart would not sign the user in
    // again.
    QCOMPARE(h.keychain->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("sessionToken")), std::nullopt);
}

void TestApiClient::lateReplyDoesNotBringTheCookieBack()
{
    ApiHarness h;
    APIClient& shared = APIClient::resetShared({ h.server.baseUrl(), h.keychain, ApiHarness::kTimeout });
    runTask(shared.setSessionToken(QStringLiteral("old")));
    HttpReply slow = withCookie(HttpReply::json(200, QJsonObject()), "better-auth.session_token=old; Path=/");
    // The reply comes after about 200 ms and the sign-out after 50, so the Set-Cookie header
    // arrives when the jar has already been emptied.
    slow.delayMs = 200;
    h.script(QStringLiteral("/api/slow"), slow);

    auto inFlight = shared.request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/slow"));
    // Sign-out completes while that request is still out.
    QTimer::singleShot(50, [&shared] {
        // Cookies first, then the token. The task from setSessionToken is dropped without waiting,
        // which does for this test, as the token in memory changes with the call itself.
        AuthService(shared).clearSessionCookies();
        (void)shared.setSessionToken(std::nullopt);
    });
    LogCapture log;
    // The request itself still succeeds: the sign-out does not cancel it, it only keeps its cookie
    // from being used.
    QVERIFY(runTask(std::move(inFlight)).ok());
    QCOMPARE(shared.sessionToken(), std::nullopt);
    // The jar has to stay empty, and not only the client's token: a cookie that settled there late
    // would be picked up after the next typed request.
    QVERIFY(!sessionCookieInJar(h.server.baseUrl()));
    // A request sent afterwards finds nothing to bring back either.
    QVERIFY(runTask(shared.request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/nowhere"))).error);
    QCOMPARE(shared.sessionToken(), std::nullopt);
    QVERIFY(!log.contains(QStringLiteral("Session token updated")));
}

void TestApiClient::transportFailureTimeoutAndCancellation()
{
    // Nothing listening: a transport failure, passed through unchanged.
    {
        // The port is one on which nothing listens, so the connection is refused at once and the
        // test does not wait for the timeout of three seconds.
        APIClient client({ QUrl(QStringLiteral("http://127.0.0.1:%1").arg(TcpStub::closedPort())),
                           std::make_shared<InMemoryKeychain>(), 3s });
        LogCapture log;
        const auto typed = runTask(client.request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/x"), {}, false));
        const auto e = typed.errorAs<TransportError>();
        QVERIFY(e && e->reason() == TransportError::Reason::failed);
        QCOMPARE(log.lines().size(), 1); // the request line only
        const auto raw = runTask(client.requestRaw(HTTPMethod::GET, QStringLiteral("api/x"), std::nullopt, {}, false));
        QVERIFY(raw.errorAs<TransportError>());
        // The two kinds of request differ in the log: the raw one adds a line about the network
        // error, and the typed one leaves that to whoever gets the error.
        QVERIFY(log.lines().last().startsWith(QStringLiteral("[API] Network error for http://127.0.0.1:")));
    }

    // The client gives up after 150 ms and the server answers only after 3000. The bound of 2000
    // below lies between them, so it fails if the wait ended with the reply and not with the
    // timeout.
    ApiHarness h(150ms);
    HttpReply stalled = HttpReply::json(200, QJsonObject());
    stalled.delayMs = 3000;
    h.script(QStringLiteral("/api/stall"), stalled, {}, -1);

    QElapsedTimer clock;
    clock.start();
    const auto timedOut = runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/stall")));
    QVERIFY(timedOut.errorAs<TransportError>() && timedOut.errorAs<TransportError>()->isTimedOut());
    QVERIFY(clock.elapsed() < 2000);

    std::stop_source stop;
    // The stop comes at 30 ms, well before the timeout of 150, so the error has to say cancelled
    // and not timed out.
    QTimer::singleShot(30, [&stop] { stop.request_stop(); });
    const auto cancelled = runTask(
        h.client->requestRaw(HTTPMethod::GET, QStringLiteral("api/stall"), std::nullopt, {}, true, stop.get_token()));
    QVERIFY(cancelled.errorAs<TransportError>() && cancelled.errorAs<TransportError>()->isCancelled());

    // Stopped before it starts: nothing is sent.
    const qsizetype sent = h.control().requests().size();
    // The token is already stopped by the request before. The unchanged count of requests shows
    // that the call ended before anything reached the server.
    const auto early = runTask(h.client->rpc<EmptyResponse>(QStringLiteral("a.b"), stop.get_token()));
    QVERIFY(early.errorAs<TransportError>() && early.errorAs<TransportError>()->isCancelled());
    QCOMPARE(h.control().requests().size(), sent);
}

// A 408 says the server never read the request whole: it is asked once
// more, whatever its method, and a second 408 is the answer.
void TestApiClient::a408IsAskedOnceMore()
{
    ApiHarness h;
    const HttpReply timedOut = HttpReply::bytes(408, "Request not sent in time", "text/plain");
    for (const HTTPMethod method : { HTTPMethod::GET, HTTPMethod::POST }) {
        // This script answers once. The repeated request finds no script left and gets the
        // server's own 404, so a 404 together with two requests proves exactly one repetition.
        h.script(QStringLiteral("/api/once"), timedOut);
        const qsizetype before = h.control().requests().size();
        const auto once = runTask(h.client->requestRaw(method, QStringLiteral("api/once"), std::nullopt, {}, false));
        QVERIFY(once.ok());
        QCOMPARE(once.value->response.statusCode, 404);
        QCOMPARE(h.control().requests().size(), before + 2);
    }
    // Scripted for two answers, so the repeated request gets a 408 as well, and that one is handed
    // to the caller as a normal raw reply.
    h.script(QStringLiteral("/api/twice"), timedOut, {}, 2);
    const auto twice
        = runTask(h.client->requestRaw(HTTPMethod::GET, QStringLiteral("api/twice"), std::nullopt, {}, false));
    QVERIFY(twice.ok());
    QCOMPARE(twice.value->response.statusCode, 408);
}

// Closed under it twice (Qt's own network access tries it on a second
// connection, and then gives up), a GET is asked once more; a POST is not,
// as the server may have done it.
void TestApiClient::aConnectionClosedUnderAGetIsAskedOnceMore()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // Connections 1 and 2 are closed without an answer and the third gets one. Qt uses up
            // the first two by itself, so the third can only come from the client asking again.
            const bool answers = ++connections > 2;
            connect(socket, &QTcpSocket::readyRead, socket, [socket, answers] {
                socket->readAll();
                if (answers)
                    socket->write(TcpStub::reply(200, "{}", { { "Content-Type", "application/json" } }));
                // disconnectFromHost sends what is still in the write buffer before it closes, so
                // the reply written just above is not cut off.
                socket->disconnectFromHost();
            });
        }
    });
    APIClient client({ QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())),
                       std::make_shared<InMemoryKeychain>(), 3s });
    const auto got = runTask(client.requestRaw(HTTPMethod::GET, QStringLiteral("api/x"), std::nullopt, {}, false));
    QVERIFY(got.ok());
    QCOMPARE(got.value->response.statusCode, 200);
    QCOMPARE(connections, 3);

    // Whatever Qt's own network access does with it, the client adds nothing.
    connections = -10;
    // The counter was set to -10, so the next twelve connections are closed without an answer.
    // However often Qt itself tries, the POST ends in a transport error.
    LogCapture log;
    const auto posted = runTask(client.requestRaw(HTTPMethod::POST, QStringLiteral("api/x"), QJsonObject(), {}, false));
    QVERIFY(posted.errorAs<TransportError>());
    // The log shows whether the client repeated the request. The number of connections could not,
    // as Qt may open more than one by itself.
    QVERIFY(log.lines().filter(QStringLiteral("asking once more")).isEmpty());
}

// A wait left on a reply would resume only when the server answers, or
// never once the network manager goes with the application.
// Whoever goes while a request is out ends its wait: the client, or the
// network manager, which goes with the application object after every client
// or while one is still out (a wait on a reply it deleted would never resume,
// and its whole chain of frames would be lost).
void TestApiClient::aGoneOwnerEndsItsRequests_data()
{
    QTest::addColumn<bool>("manager");
    QTest::newRow("the client") << false;
    QTest::newRow("the network manager") << true;
}

void TestApiClient::aGoneOwnerEndsItsRequests()
{
    QFETCH(bool, manager);
    // The timeout is 10 s and the reply is delayed by 5 s, so neither can end the wait within the
    // second allowed below. Only the loss of the owner can.
    ApiHarness h(10s);
    HttpReply stalled = HttpReply::json(200, QJsonObject());
    stalled.delayMs = 5000;
    h.script(QStringLiteral("/api/stall"), stalled, {}, -1);
    h.signIn();

    auto typed = captureOutcome(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/stall")));
    auto raw = captureOutcome(h.client->requestRaw(HTTPMethod::POST, QStringLiteral("api/stall"), QJsonObject()));
    // Waits until the server has seen both requests; before that the owner might go while one of
    // them was not yet sent, which is a different case.
    QTRY_COMPARE(h.control().requests().size(), 2);
    QVERIFY(!typed.isReady() && !raw.isReady());

    if (manager)
        delete &HttpSession::manager();
    else
        h.client.reset();
    QTRY_VERIFY_WITH_TIMEOUT(typed.isReady() && raw.isReady(), 1000);
    // Both tasks are ready by now, so waitFor only takes the result out and does not block.
    const auto typedError = QCoro::waitFor(typed).errorAs<TransportError>();
    const auto rawError = QCoro::waitFor(raw).errorAs<TransportError>();
    QVERIFY(typedError && typedError->isCancelled());
    QVERIFY(rawError && rawError->isCancelled());
    // Only this row still has a client; in the other one it has just been reset.
    if (manager) {
        // The next request gets a manager of its own.
        h.script(QStringLiteral("/api/after"), HttpReply::json(200, QJsonObject()));
        QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/after"))).ok());
    }
}

void TestApiClient::tokenStorageOrder()
{
    auto keychain = std::make_shared<InMemoryKeychain>();
    APIClient client({ QUrl(QStringLiteral("http://127.0.0.1:9")), keychain, 3s });
    // Sign-in then sign-out without waiting in between: the keychain ends
    // with what memory ends with.
    auto signIn = client.setSessionToken(QStringLiteral("t1"));
    // Only this second task is waited for. The test thereby asks that the earlier save cannot land
    // after the removal, even when nobody waits for it.
    auto signOut = client.setSessionToken(std::nullopt);
    // Memory follows the call at once, before either task has been waited for; only the keychain
    // lags behind.
    QCOMPARE(client.sessionToken(), std::nullopt);
    runTask(std::move(signOut));
    QCOMPARE(keychain->peek(QStringLiteral("chat.zelk.app"), QStringLiteral("sessionToken")), std::nullopt);

    runTask(client.setSessionToken(QStringLiteral("t2")));
    APIClient nextLaunch({ QUrl(QStringLiteral("http://127.0.0.1:9")), keychain, 3s });
    // Building a client does not read the keychain. The token is there only after restoreToken has
    // finished, so code that starts up has to wait for it.
    QCOMPARE(nextLaunch.sessionToken(), std::nullopt);
    runTask(nextLaunch.restoreToken());
    QCOMPARE(nextLaunch.sessionToken(), QStringLiteral("t2"));

    // A token set while the keychain is still being read (a sign-in link
    // at launch) is newer than the kept one, and so is a sign-out.
    for (const std::optional<QString>& meanwhile :
         { std::optional<QString>(QStringLiteral("t3")), std::optional<QString>() }) {
        // Puts "t2" back into the keychain for each pass, as the pass before left "t3" there and
        // the sign-out pass leaves nothing.
        runTask(client.setSessionToken(QStringLiteral("t2")));
        APIClient launch({ QUrl(QStringLiteral("http://127.0.0.1:9")), keychain, 3s });
        // The read is started but not waited for, and the new value is set meanwhile. When the
        // read finishes with "t2" it has to give way, both to "t3" and to the sign-out.
        auto restoring = launch.restoreToken();
        runTask(launch.setSessionToken(meanwhile));
        runTask(std::move(restoring));
        QCOMPARE(launch.sessionToken(), meanwhile);
        // Restoring once more must not bring "t2" back: by now the keychain has to hold the newer
        // value, or nothing after the sign-out.
        runTask(launch.restoreToken());
        QCOMPARE(launch.sessionToken(), meanwhile);
    }
}

void TestApiClient::noLogLineHoldsTheToken()
{
    ApiHarness h;
    LogCapture log;
    // Signed in after the capture began, so whatever the sign-in writes to the log is searched as
    // well.
    const QString token = h.signIn();
    const QByteArray cookie = "better-auth.session_token=" + token.toLatin1() + "; Path=/";
    // Replies that echo the token back, on every path the client logs.
    const QByteArray echo = R"({"token":")" + token.toLatin1() + R"("})";
    // One script for each way a reply body can reach the log: an HTTP error, a decoding failure
    // and a refused upload. The first also carries the token in a cookie.
    h.script(QStringLiteral("/api/echo-error"), withCookie(HttpReply::bytes(500, echo, "application/json"), cookie));
    h.script(QStringLiteral("/api/echo-decode"), HttpReply::bytes(200, echo, "application/json"));
    h.script(QStringLiteral("/api/user/avatar"), HttpReply::bytes(413, echo, "application/json"));
    h.script(QStringLiteral("/api/upload/attachment"), HttpReply::bytes(400, echo, "application/json"));

    (void)runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/echo-error")));
    (void)runTask(h.client->request<User>(HTTPMethod::GET, QStringLiteral("api/echo-decode")));
    (void)runTask(h.client->rpc<EmptyResponse>(QStringLiteral("conversation.read")));
    (void)runTask(h.client->requestRaw(HTTPMethod::GET, QStringLiteral("api/user/profile")));
    (void)runTask(h.client->updateProfile(QStringLiteral("Ada"), QStringLiteral("mint")));
    (void)runTask(h.client->uploadAvatar("jpeg", QStringLiteral("avatar.jpg")));
    (void)runTask(h.client->uploadAvatar("jpeg", QStringLiteral("avatar.jpg")));
    (void)runTask(
        h.client->uploadAttachment("png", QStringLiteral("a.png"), QStringLiteral("image/png"), 1, 1, std::nullopt));
    (void)runTask(
        h.client->uploadAttachment("png", QStringLiteral("a.png"), QStringLiteral("image/png"), 1, 1, "thumb"));
    (void)runTask(h.client->uploadChannelImage(QStringLiteral("chn_demo"), "jpeg", QStringLiteral("channel.jpg")));
    (void)runTask(h.client->deleteChannelImage(QStringLiteral("chn_demo")));
    (void)runTask(h.client->restoreToken());

    // Now holding the server's signed cookie value, a reply that echoes the
    // bare token or the signed one is masked too.
    const QByteArray signedValue = h.server.state().signedValue(token.toLatin1());
    // Makes sure that one of the calls above really renewed the token. Without it the loop below
    // would repeat the earlier case and say nothing about signed values.
    QCOMPARE(h.client->sessionToken(), QString::fromLatin1(signedValue));
    // The signed value is percent-encoded in the cookie, and a server may echo it decoded. As text
    // the two differ, so masking only the form the client holds would miss the other.
    const QByteArray decoded = QByteArray::fromPercentEncoding(signedValue);
    for (const QByteArray& echoed : { token.toLatin1(), signedValue, decoded }) {
        h.script(QStringLiteral("/api/echo-again"),
                 HttpReply::bytes(500, R"({"token":")" + echoed + R"("})", "application/json"));
        (void)runTask(h.client->request<EmptyResponse>(HTTPMethod::POST, QStringLiteral("api/echo-again")));
    }

    const QStringList lines = log.lines();
    // A guard for the search below, which would pass on an empty log without having shown
    // anything.
    QVERIFY2(lines.size() > 15, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(lines.contains(QStringLiteral("[API] Session token updated from cookie")));
    // Not the token, nor any eight characters of it or of its signed value.
    for (const QString& secret : { token, QString::fromLatin1(decoded), QString::fromLatin1(signedValue) }) {
        // Slides a window of eight characters over each secret: a length of 32 gives 25 pieces. A
        // shortened or partly masked token would be found this way, though a search for the whole
        // value would miss it.
        for (qsizetype i = 0; i + 8 <= secret.size(); ++i) {
            const QString piece = secret.mid(i, 8);
            for (const QString& line : lines)
                QVERIFY2(!line.contains(piece), qPrintable(line));
        }
    }
}

ZELK_TEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
