// The development server's own rules: routing, the bearer check and session
// renewal, multipart parsing, uploads served back, channel membership and
// the test-control surface. Requests go through DevServer::handle, and over
// a real loopback socket where the HTTP layer matters.
#include "DevServer.h"
#include "MultipartParser.h"

#include "api/Multipart.h"
#include "model/Record.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace devserver;

namespace {

// Drives a DevServer and its parts from outside: requests are built in memory, passed to handle(),
// and the reply's status, headers and body are compared along with what server.state() holds
// afterwards. makeRequest and bearer compose the request; json and header take the reply apart.
// Where a signed-in person is needed, the test creates the session straight in the server's state
// and sends its token. Tests that use a DevServer construct their own, so sessions, roles and
// scripts do not carry over. The last two listen on a port and need the event loop to run, because
// client and server share the test's thread.
HttpRequest makeRequest(QByteArray method, QString path, QByteArray body = {}, HeaderList headers = {})
{
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// Works on its own copy of the extra headers and appends Authorization last, so a caller's headers
// keep their order in front of it.
HeaderList bearer(const QString& token, HeaderList more = {})
{
    more.append({ "Authorization", "Bearer " + token.toLatin1() });
    return more;
}

// A body that is not a JSON object comes out as an empty object, so a lookup in it fails the
// comparison instead of crashing the test.
QJsonObject json(const HttpReply& reply) { return rec::parseJson(reply.body).toObject(); }

// Returns the first match, ignoring case as HTTP header names require. A header that is absent and
// one with an empty value both give an empty array, and later headers of the same name are not
// seen.
QByteArray header(const HttpReply& reply, QByteArrayView name)
{
    for (const auto& [k, v] : reply.headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

// The boundary must be the one the body was built with, or the parser finds no parts. It is
// written unquoted, so it must not hold characters that a header parameter would need quotes for.
HeaderList multipartHeaders(const QByteArray& boundary, const QString& token)
{
    return bearer(token, { { "Content-Type", "multipart/form-data; boundary=" + boundary } });
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself: it fills the table for the slot of the same name without the suffix, which then
// runs once per row.
class TestDevServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void routing();
    void billingPageWithoutAToken();
    void bearerCheckAndRenewal();
    void profileValidation_data();
    void profileValidation();
    void parsesTheClientsMultipart();
    void rejectsMalformedMultipart_data();
    void rejectsMalformedMultipart();
    void attachmentKinds();
    void channelMembership();
    void controlSurfaceOnlyWithTheFlag();
    void scriptedRepliesOverTheWire();
    void aHeldReplyWaitsForItsRelease();
};

// Uses a bare Router, with a handler that echoes its capture, so no session or server state plays
// a part. "/api/channel/a%2Fb/image" splits into four segments and the third then decodes to
// "a/b"; decoding first would make five segments and no match.
void TestDevServer::routing()
{
    Router router;
    router.add("GET", QStringLiteral("/api/channel/:id/image"), [](const HttpRequest&, const RouteParams& p) {
        return HttpReply::json(200, QJsonObject { { QStringLiteral("id"), p.value(QStringLiteral("id")) } });
    });
    // Captures are one segment, percent-decoded after the split.
    QCOMPARE(
        json(router.route(makeRequest("GET", QStringLiteral("/api/channel/a%2Fb/image")))).value(QStringLiteral("id")),
        QStringLiteral("a/b"));
    // The path matches a route and the method does not, which is 405 and not 404.
    QCOMPARE(router.route(makeRequest("POST", QStringLiteral("/api/channel/x/image"))).status, 405);
    // "x/y" makes five segments against the pattern's four, since a capture does not span a slash.
    QCOMPARE(router.route(makeRequest("GET", QStringLiteral("/api/channel/x/y/image"))).status, 404);
    // An empty segment does not count as a value for the capture.
    QCOMPARE(router.route(makeRequest("GET", QStringLiteral("/api/channel//image"))).status, 404);
}

// The browser opens it without the client's token.
void TestDevServer::billingPageWithoutAToken()
{
    // No session is created and no Authorization header sent, so a 200 shows that this route asks
    // for neither.
    DevServer server;
    const HttpReply page = server.handle(makeRequest("GET", QStringLiteral("/dashboard/org/billing")));
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("<h1>Billing</h1>"));
}

void TestDevServer::bearerCheckAndRenewal()
{
    DevServer server;
    // This body is accepted further down with a good token, so the 401s before that come from the
    // credentials and not from profile validation.
    const QByteArray body = R"({"name":"Ada"})";
    QCOMPARE(server.handle(makeRequest("POST", QStringLiteral("/api/user/profile"), body)).status, 401);
    QCOMPARE(
        server.handle(makeRequest("POST", QStringLiteral("/api/user/profile"), body, bearer(QStringLiteral("made-up"))))
            .status,
        401);
    // A cookie alone is not a bearer token.
    server.state().baseUrl = QStringLiteral("http://127.0.0.1:8640");
    // The cookie request and the bearer request carry this same live token; what differs is the
    // header that brings it. The Origin sent equals baseUrl, so a foreign origin cannot explain
    // the refusal.
    const QString token = server.state().createSession(QStringLiteral("usr_ada")).token;
    QCOMPARE(server
                 .handle(makeRequest("POST", QStringLiteral("/api/user/profile"), body,
                                     { { "Cookie", "better-auth.session_token=" + token.toLatin1() },
                                       { "Origin", "http://127.0.0.1:8640" } }))
                 .status,
             401);

    const HttpReply ok = server.handle(makeRequest("POST", QStringLiteral("/api/user/profile"), body, bearer(token)));
    QCOMPARE(ok.status, 200);
    // Renewal is seen as a Set-Cookie on the reply to an ordinary authorised request. The cookie
    // holds the signed form of the token, not the bare token that the client sends as its bearer.
    const QByteArray cookie = header(ok, "Set-Cookie");
    QVERIFY(
        cookie.startsWith("better-auth.session_token=" + server.state().signedValue(token.toLatin1()) + "; Path=/"));
    // The base URL is plain http, where a browser would not send back a cookie marked Secure.
    QVERIFY(!cookie.contains("Secure"));

    // Sessions end and expire.
    server.state().endSession(token.toLatin1());
    // The request that got 200 above is repeated unchanged, so the ended session is the one thing
    // that can turn it into a 401.
    QCOMPARE(server.handle(makeRequest("POST", QStringLiteral("/api/user/profile"), body, bearer(token))).status, 401);
    // Max-Age=0 makes a browser drop the cookie at once.
    QVERIFY(DevServerState::expiredSessionCookie().contains("Max-Age=0"));
}

void TestDevServer::profileValidation_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("not JSON") << QByteArray("{") << 400;
    // A gradient does not make up for the absent name.
    QTest::newRow("no name") << QByteArray(R"({"avatarGradient":"mint"})") << 400;
    // The name is present and not empty, but holds nothing except spaces.
    QTest::newRow("blank name") << QByteArray(R"({"name":"  "})") << 400;
    QTest::newRow("unknown gradient") << QByteArray(R"({"name":"A","avatarGradient":"Mint"})") << 400;
    // An explicit null is accepted, unlike a string the server does not know.
    QTest::newRow("null gradient") << QByteArray(R"({"name":"A","avatarGradient":null})") << 200;
}

void TestDevServer::profileValidation()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    DevServer server;
    // Without a valid token the rows would end in 401 and never reach validation.
    const QString token = server.state().createSession(QStringLiteral("usr_ada")).token;
    QCOMPARE(server.handle(makeRequest("POST", QStringLiteral("/api/user/profile"), body, bearer(token))).status,
             status);
}

// A round trip: what the client's encoder writes must be what the server's parser reads, so a
// change to either side's format shows up here.
void TestDevServer::parsesTheClientsMultipart()
{
    const QByteArray boundary = Multipart::newBoundary();
    // The data is 24 bytes, with line breaks and a line starting with two dashes. A parser that
    // splits at "--", or trims the line break before the real delimiter twice, would corrupt it.
    const QByteArray body
        = Multipart::attachmentBody(boundary,
                                    { QByteArray("line\r\n--not-a-boundary\r\n", 24), QStringLiteral("a\"b.png"),
                                      QStringLiteral("image/png"), 3, 0, QByteArray("T") });
    const auto parts = parseMultipart("multipart/form-data; boundary=" + boundary, body);
    // Must come before the dereferences below; on failure QVERIFY leaves the test.
    QVERIFY(parts);
    QCOMPARE(parts->size(), 4);
    QCOMPARE(parts->at(0).name, QByteArray("file"));
    // The quote in the name travels as %22, because a bare one would end the quoted file name. The
    // parser hands it on still encoded.
    QCOMPARE(parts->at(0).fileName, QByteArray("a%22b.png"));
    QCOMPARE(parts->at(0).contentType, QByteArray("image/png"));
    QCOMPARE(parts->at(0).data, QByteArray("line\r\n--not-a-boundary\r\n", 24));
    QCOMPARE(parts->at(1).fileName, QByteArray("thumb.jpg"));
    QCOMPARE(findPart(*parts, "width")->data, QByteArray("3"));
    // A height of 0 is a value and is sent as "0"; it is not treated as absent.
    QCOMPARE(findPart(*parts, "height")->data, QByteArray("0"));
    // A plain field has no file name at all, which is how it differs from a file part.
    QVERIFY(!findPart(*parts, "height")->fileName);
}

void TestDevServer::rejectsMalformedMultipart_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    // The first three rows send this intact body, so their fault lies in the Content-Type alone.
    const QByteArray ok = Multipart::imageBody("BND", "image", QStringLiteral("c.jpg"), "J");
    QTest::newRow("not multipart") << QByteArray("application/json") << ok;
    QTest::newRow("no boundary") << QByteArray("multipart/form-data") << ok;
    QTest::newRow("other boundary") << QByteArray("multipart/form-data; boundary=XYZ") << ok;
    // The closing "--BND--" with a line break on both sides is 11 bytes, so cutting 12 removes it
    // whole.
    QTest::newRow("unterminated") << QByteArray("multipart/form-data; boundary=BND") << ok.left(ok.size() - 12);
    // The delimiters are correct here, but the part has no Content-Disposition and therefore no
    // name.
    QTest::newRow("no disposition") << QByteArray("multipart/form-data; boundary=BND")
                                    << QByteArray("--BND\r\nContent-Type: image/jpeg\r\n\r\nJ\r\n--BND--\r\n");
}

void TestDevServer::rejectsMalformedMultipart()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QVERIFY(!parseMultipart(contentType, body));
}

void TestDevServer::attachmentKinds()
{
    DevServer server;
    const QString token = server.state().createSession(QStringLiteral("usr_ben")).token;
    // Varies just the declared type and the width. The boundary is made once per call because the
    // body and its header have to agree on it.
    const auto upload = [&](const QString& mime, std::optional<qint64> width) {
        const QByteArray b = Multipart::newBoundary();
        return server.handle(makeRequest(
            "POST", QStringLiteral("/api/upload/attachment"),
            Multipart::attachmentBody(b, { "V", QStringLiteral("v"), mime, width, std::nullopt, std::nullopt }),
            multipartHeaders(b, token)));
    };
    // The data is the single byte "V", so the kind can only come from the declared type.
    QCOMPARE(json(upload(QStringLiteral("video/mp4"), std::nullopt)).value(QStringLiteral("type")),
             QStringLiteral("VIDEO"));
    QCOMPARE(upload(QStringLiteral("application/pdf"), std::nullopt).status, 415);
    QCOMPARE(upload(QStringLiteral("image/png"), -1).status, 400);
}

void TestDevServer::channelMembership()
{
    DevServer server;
    User eve;
    eve.id = QStringLiteral("usr_eve");
    eve.email = QStringLiteral("eve@zelk.test");
    // Eve exists and has a valid session but is not added to the channel, so her refusals are 403
    // and not 401.
    server.state().addUser(eve);
    const QString outsider = server.state().createSession(QStringLiteral("usr_eve")).token;
    const QString member = server.state().createSession(QStringLiteral("usr_ben")).token;
    // Only a manager changes the picture; the rights themselves are tested elsewhere.
    server.state()
        .channel(QStringLiteral("chn_demo"))
        ->roles.insert(QStringLiteral("usr_ben"), QStringLiteral("admin"));
    const QByteArray b = Multipart::newBoundary();
    // A real picture: the server reads the size its header claims.
    QByteArray jpeg;
    // QImage writes into the array through this buffer, and the format is named because there is
    // no file extension to infer it from.
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "JPEG");
    const QByteArray body = Multipart::imageBody(b, "image", QStringLiteral("channel.jpg"), jpeg);

    QCOMPARE(server
                 .handle(makeRequest("POST", QStringLiteral("/api/channel/chn_demo/image"), body,
                                     multipartHeaders(b, outsider)))
                 .status,
             403);
    QCOMPARE(server.handle(makeRequest("DELETE", QStringLiteral("/api/channel/chn_demo/image"), {}, bearer(outsider)))
                 .status,
             403);
    // Checked before the member's upload, while a picture set by a refused request would still
    // show.
    QCOMPARE(server.state().channel(QStringLiteral("chn_demo"))->image, std::nullopt);
    // An accepted picture is decoded off the server's thread, so its reply has to be waited for;
    // the refusals here come back from handle() directly.
    const HttpReply set = server.handleAndWait(
        makeRequest("POST", QStringLiteral("/api/channel/chn_demo/image"), body, multipartHeaders(b, member)));
    QCOMPARE(set.status, 200);
    QCOMPARE(json(set).value(QStringLiteral("image")).toString(),
             *server.state().channel(QStringLiteral("chn_demo"))->image);
    // A part under another name is not the picture.
    const QByteArray wrong = Multipart::imageBody(b, "avatar", QStringLiteral("channel.jpg"), "\xFF\xD8\xFFJPEG");
    QCOMPARE(server
                 .handle(makeRequest("POST", QStringLiteral("/api/channel/chn_demo/image"), wrong,
                                     multipartHeaders(b, member)))
                 .status,
             400);
}

void TestDevServer::controlSurfaceOnlyWithTheFlag()
{
    // With default options there is no control object, and its paths are answered 404 like unknown
    // ones.
    DevServer plain;
    QVERIFY(!plain.control());
    QCOMPARE(plain.handle(makeRequest("POST", QStringLiteral("/__test/session"), R"({"userId":"usr_ada"})")).status,
             404);

    DevServer controlled({ true, true, false });
    const HttpReply session
        = controlled.handle(makeRequest("POST", QStringLiteral("/__test/session"), R"({"userId":"usr_ada"})"));
    QCOMPARE(session.status, 200);
    const QString token = json(session).value(QStringLiteral("token")).toString();
    // The token handed out must be a live session in the server's state, not just a string in the
    // reply.
    QVERIFY(controlled.state().session(token.toLatin1()));
    QVERIFY(header(session, "Set-Cookie").contains(token.toLatin1()));

    // A script answers a set number of requests, then the routes take over.
    QCOMPARE(controlled
                 .handle(makeRequest("POST", QStringLiteral("/__test/script"),
                                     R"({"path":"/api/user/profile","status":503,"bodyBase64":"/w==","times":2,
                                               "headers":[["Set-Cookie","a=b"]]})"))
                 .status,
             200);
    // These requests carry no token, so a 503 shows that the script answers ahead of the bearer
    // check. With "times" at 2, the third request reaches the real route and gets its 401.
    for (int i = 0; i < 2; ++i) {
        const HttpReply r = controlled.handle(makeRequest("POST", QStringLiteral("/api/user/profile")));
        QCOMPARE(r.status, 503);
        // "/w==" is base64 for the one byte 0xFF, which is not valid UTF-8 and could not be
        // written as JSON text.
        QCOMPARE(r.body, QByteArray("\xff"));
        QCOMPARE(header(r, "Set-Cookie"), QByteArray("a=b"));
    }
    QCOMPARE(controlled.handle(makeRequest("POST", QStringLiteral("/api/user/profile"))).status, 401);
    QCOMPARE(controlled.handle(makeRequest("GET", QStringLiteral("/__test/requests"))).status, 200);
    // Six requests have been handled by now: session, script, three to the profile and this list.
    // The bound of 5 holds whether or not the list request counts itself.
    QVERIFY(controlled.control()->requests().size() >= 5);
}

void TestDevServer::scriptedRepliesOverTheWire()
{
    DevServer server({ true, true, false });
    // listen() gives the port, with 0 for failure; baseUrl() is read after it to build the
    // addresses.
    QVERIFY(server.listen() != 0);
    QCOMPARE(server.baseUrl().host(), QStringLiteral("127.0.0.1"));
    server.control()->script({ {}, QStringLiteral("/null"), HttpReply::bytes(200, "null", "application/json") });
    server.control()->script(
        { {}, QStringLiteral("/go"), HttpReply::bytes(302, {}, {}).withHeader("Location", "/null") });

    QNetworkAccessManager manager;
    const auto get = [&](const QString& path) {
        QNetworkRequest request(QUrl(server.baseUrl().toString() + path));
        // Qt's own redirect following can resend a request; look at each hop.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = manager.get(request);
        // The spy is attached before control returns to the event loop, so the signal cannot be
        // missed. Its wait also runs the server, which lives in this thread.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(5000 * kSlowdown);
        // Deletion is put off until the event loop runs again, so reading the reply below is still
        // valid.
        reply->deleteLater();
        // Joins Location and body so that one comparison covers both: "/go" gives "/null" with an
        // empty body, and "/null" gives "null" with no Location. After a time-out the status is 0
        // and the comparison fails.
        return std::pair { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                           reply->rawHeader("Location") + reply->readAll() };
    };
    QCOMPARE(get(QStringLiteral("/go")), (std::pair { 302, QByteArray("/null") }));
    QCOMPARE(get(QStringLiteral("/null")), (std::pair { 200, QByteArray("null") }));
}

// A held reply is answered only when the test releases its path.
void TestDevServer::aHeldReplyWaitsForItsRelease()
{
    DevServer server({ true, true, false });
    QVERIFY(server.listen() != 0);
    const QString path = QStringLiteral("/__test/session");
    QCOMPARE(
        server
            .handle(makeRequest("POST", QStringLiteral("/__test/script"), R"({"path":"/__test/session","hold":true})"))
            .status,
        200);
    // A path that is not a string is refused, and nothing is released by it.
    QCOMPARE(server.handle(makeRequest("POST", QStringLiteral("/__test/release"), R"({"path":7})")).status, 400);

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(server.baseUrl().toString() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = manager.post(request, R"({"userId":"usr_ada"})");
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Has to come before the silence check: until the request is held, no reply would merely mean
    // it had not arrived.
    QTRY_COMPARE(server.control()->heldCount(path), 1);
    // This wait is expected to run out; a reply within 200 ms means the hold did not work.
    QVERIFY(!finished.wait(200));

    const HttpReply released
        = server.handle(makeRequest("POST", QStringLiteral("/__test/release"), R"({"path":"/__test/session"})"));
    QCOMPARE(json(released).value(QStringLiteral("released")).toInt(), 1);
    // wait() reports only a signal that arrives during the wait, so one already counted is checked
    // for first.
    QVERIFY(finished.count() == 1 || finished.wait(5000 * kSlowdown));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // The script named no status or body; the token shows that the released reply is the session
    // route's own.
    QVERIFY(!rec::parseJson(reply->readAll()).toObject().value(QStringLiteral("token")).toString().isEmpty());
    QCOMPARE(server.control()->heldCount(path), 0);
    reply->deleteLater();
}

// Q_OBJECT is used in a .cpp here, so the moc output has to be included at the end, after the
// class is complete.
ZELK_TEST_GUILESS_MAIN(TestDevServer)
#include "tst_devserver.moc"
