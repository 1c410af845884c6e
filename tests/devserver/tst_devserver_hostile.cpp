// The development server against hostile callers: socket upgrades bound to
// their own connection, no header injection through the sign-in callback,
// uploads served so that they cannot run, bounded parsing and names, the same
// rights on every route, strict chat frames and resends stored once. Raw
// sockets over loopback where the fault lives below the HTTP layer.
#include "DevServer.h"
#include "MultipartParser.h"
#include "SocketHub.h"

#include "api/Multipart.h"
#include "model/Record.h"
#include "support/LogCapture.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

using namespace devserver;

namespace {

// Builds a request by hand for DevServer::handle(), so a test can skip sockets and HTTP parsing
// altogether. QUrl splits the argument: "/a/b?x=1" gives path "/a/b" and query "x=1". The path
// stays percent-encoded, and the caller always appears as loopback.
HttpRequest hostileRequest(QByteArray method, QString pathAndQuery, QByteArray body = {}, HeaderList headers = {})
{
    const QUrl url(pathAndQuery);
    HttpRequest r;
    r.method = std::move(method);
    r.path = url.path(QUrl::FullyEncoded);
    r.query = QUrlQuery(url);
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.remoteAddress = QHostAddress::LocalHost;
    return r;
}

// Takes the other headers by value and appends Authorization behind them, so the caller's list is
// left as it was.
HeaderList hostileBearer(const QString& token, HeaderList more = {})
{
    more.append({ "Authorization", "Bearer " + token.toLatin1() });
    return more;
}

const HeaderList kJson { { "Content-Type", "application/json" } };

// Returns the first header whose name matches without regard to case. A missing header gives an
// empty array, which compares equal to QByteArray(); uploadsServedSafely relies on that to state
// that a header must be absent.
QByteArray hostileHeader(const HttpReply& reply, QByteArrayView name)
{
    for (const auto& [k, v] : reply.headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

QJsonObject hostileJson(const HttpReply& reply) { return rec::parseJson(reply.body).toObject(); }

// Writes an upgrade request as raw bytes, because QWebSocket would not let a test pick a refused
// version or leave the handshake half valid. An empty token leaves the Authorization line out
// entirely rather than sending an empty one. The final CR LF is the blank line that ends the
// header section.
QByteArray handshake(const QByteArray& path, quint16 port, const QByteArray& version, const QByteArray& token)
{
    QByteArray out = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: "
        + version + "\r\n";
    if (!token.isEmpty())
        out += "Authorization: Bearer " + token + "\r\n";
    return out + "\r\n";
}

// Everything the server sends until it closes the connection (or 3 s pass).
// The server runs on this thread: wait in the event loop, never blocking.
QByteArray readUntilClosed(QTcpSocket& socket)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    // Ends as soon as the peer closes. If the server keeps the connection open, the loop gives up
    // after 3 s and the caller still gets what has arrived so far.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 3000) {
        QTest::qWait(10);
        got += socket.readAll();
    }
    // The last bytes and the close can arrive in the same event loop pass, so whatever is still
    // buffered is collected once more after the loop.
    return got + socket.readAll();
}

bool connectTo(QTcpSocket& socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    // The state is checked first because a connection that is already up emits no further signal,
    // and wait() would then run into its timeout. kSlowdown stretches the limit.
    return socket.state() == QAbstractSocket::ConnectedState || connected.wait(3000 * kSlowdown);
}

// A masked client text frame (payloads under 126 bytes).
QByteArray textFrame(const QByteArray& payload)
{
    QByteArray frame;
    // 0x81 is the final-fragment bit plus opcode 1, a complete text message in a single frame.
    frame.append(char(0x81));
    // The high bit announces a mask, which the WebSocket protocol demands of clients; the low
    // seven bits hold the length. A payload of 58 bytes gives 0x80 | 58 = 0xBA. Lengths of 126 and
    // 127 are markers for longer length fields, hence the limit on the payload.
    frame.append(char(0x80 | payload.size()));
    const QByteArray mask("\x01\x02\x03\x04", 4);
    frame += mask;
    // Byte i is XORed with mask byte i % 4, so byte 5 uses the second mask byte. The receiver
    // applies the same operation to get the text back.
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask.at(i % 4)));
    return frame;
}

// A chat socket of the in-process server, signed in with `token`.
struct ChatClient {
    QWebSocket socket;
    // Text frames in order of arrival, of whatever type. A frame that is not a JSON object is kept
    // as an empty object, so it still counts here but never shows up in echoes().
    QList<QJsonObject> frames;

    // Returns whether the handshake succeeded in time. The token travels in the Authorization
    // header of the upgrade request, not in the URL.
    bool open(const DevServer& server, const QString& channelId, const QString& token)
    {
        QUrl url = server.baseUrl();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/api/ws/chat:") + channelId);
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        // Connected before open(), so that a frame sent right after the handshake is not missed.
        // The lambda captures this, so the client has to stay where it was created.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString& text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QSignalSpy connected(&socket, &QWebSocket::connected);
        socket.open(request);
        return connected.wait(3000 * kSlowdown);
    }
    // Wraps the payload in the "message:send" envelope and returns without waiting. Callers learn
    // the outcome by polling echoes() with QTRY_COMPARE, which also lets the in-process server
    // run.
    void send(const QJsonObject& payload)
    {
        socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("type"), QStringLiteral("message:send") },
                                                          { QStringLiteral("payload"), payload } })
                                  .toJson(QJsonDocument::Compact)));
    }
    // The "message:new" frames received so far.
    QList<QJsonObject> echoes() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& f : frames) {
            if (f.value(QStringLiteral("type")) == QStringLiteral("message:new"))
                out.append(f.value(QStringLiteral("payload")).toObject());
        }
        return out;
    }
};

// A real picture: the server reads the size its header claims.
QByteArray smallJpeg()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // The format has to be named because a buffer has no file extension to derive it from.
    image.save(&buffer, "JPEG");
    return out;
}

} // namespace

// Test slots that need a server create their own, so sessions, messages and channels do not carry
// over between tests or between data rows. A slot ending in _data supplies the rows for the slot
// of the same name. The class is declared in a .cpp file, which is why its .moc is included at the
// bottom.
class TestDevServerHostile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void upgradeBoundToItsOwnConnection();
    void upgradeHeaderElsewhereGetsHttpOnly();
    void callbackCannotInjectHeaders_data();
    void callbackCannotInjectHeaders();
    void signInTakesJsonBodiesOnly();
    void uploadsServedSafely_data();
    void uploadsServedSafely();
    void multipartPartsAreBounded();
    void partHeadersWithControlsRefused_data();
    void partHeadersWithControlsRefused();
    void bodiesAndNamesBounded_data();
    void bodiesAndNamesBounded();
    void pictureRoutesFollowChannelUpdate_data();
    void pictureRoutesFollowChannelUpdate();
    void mistypedChatFramesDropped_data();
    void mistypedChatFramesDropped();
    void resentMessageStoredOnce();
    void testControlLogAndDropChecked();
};

// Checks that an authorisation granted to one connection cannot be picked up by a later one that
// has the same remote address and port. The first socket leaves a valid token behind with a failed
// handshake; the second reuses its port without a token and tries to post a message.
void TestDevServerHostile::upgradeBoundToItsOwnConnection()
{
    DevServer server({ false, true, false });
    const quint16 port = server.listen();
    QVERIFY(port != 0);
    const QByteArray ada = server.state().createSession(QStringLiteral("usr_ada")).token.toLatin1();
    const qsizetype stored = server.state().conversations.messages(QStringLiteral("chn_demo")).size();

    // A valid token with a version the socket server refuses.
    QTcpSocket first;
    // Port 0 lets the system choose a free port. The reuse hint is set on both sockets so that the
    // second can bind the same port straight after the first.
    QVERIFY(first.bind(QHostAddress::LocalHost, 0, QAbstractSocket::ReuseAddressHint));
    // Read while the socket is bound, since the number is needed after the socket has been
    // dropped.
    const quint16 localPort = first.localPort();
    QVERIFY(connectTo(first, port));
    first.write(handshake("/api/ws/chat:chn_demo", port, "99", ada));
    QVERIFY(!readUntilClosed(first).startsWith("HTTP/1.1 101"));
    // Polled, because the server shares this thread and may only clear its entry once the event
    // loop runs again.
    QTRY_COMPARE(server.sockets().pendingUpgrades(), 0);
    // abort() closes at once without waiting for unsent data, so the local port is released before
    // the second bind.
    first.abort();

    // The same local port again, without a token, on a path of the HTTP side.
    QTcpSocket second;
    QVERIFY2(second.bind(QHostAddress::LocalHost, localPort, QAbstractSocket::ReuseAddressHint),
             qPrintable(second.errorString()));
    QVERIFY2(connectTo(second, port), qPrintable(second.errorString()));
    // This time the version is a valid one but there is no token, and the path is not a chat path.
    // Only something remembered from the first connection could turn this into a chat socket.
    second.write(handshake("/api/release-notes", port, "13", {}));
    // Waits for the first answer or a close, so the frame below is sent after the server has
    // decided what this connection is.
    QTRY_VERIFY(second.bytesAvailable() > 0 || second.state() != QAbstractSocket::ConnectedState);
    // On a chat socket for chn_demo this frame would store a message, which the count taken at the
    // start would reveal.
    second.write(textFrame(R"({"type":"message:send","payload":{"content":"taken over"}})"));
    const QByteArray got = readUntilClosed(second);
    QVERIFY2(got.startsWith("HTTP/1.1 "), got.constData());
    QVERIFY2(!got.contains("101 Switching Protocols"), got.constData());
    QCOMPARE(server.state().conversations.messages(QStringLiteral("chn_demo")).size(), stored);
    QCOMPARE(server.sockets().connectionCount(), 0);

    // The upgrade of a connection with a token still works.
    ChatClient client;
    // The counterpart: the same token opens a chat socket when the connection presents it itself,
    // so the checks above do not pass merely because upgrades are broken.
    QVERIFY(client.open(server, QStringLiteral("chn_demo"), QString::fromLatin1(ada)));
    QTRY_COMPARE(server.sockets().connectionCount(), 1);
    QCOMPARE(server.sockets().pendingUpgrades(), 0);
}

void TestDevServerHostile::upgradeHeaderElsewhereGetsHttpOnly()
{
    DevServer server({ false, true, false });
    const quint16 port = server.listen();
    const QByteArray ada = server.state().createSession(QStringLiteral("usr_ada")).token.toLatin1();
    QTcpSocket socket;
    QVERIFY(connectTo(socket, port));
    // Token and version are both good here; only the path is not a chat path. The upgrade headers
    // must then be ignored, with an ordinary 200 as the answer and no upgrade left pending.
    socket.write(handshake("/api/auth/get-session", port, "13", ada));
    const QByteArray got = readUntilClosed(socket);
    QVERIFY2(got.startsWith("HTTP/1.1 200"), got.constData());
    QVERIFY2(!got.contains("101 Switching"), got.constData());
    QCOMPARE(server.sockets().pendingUpgrades(), 0);
}

void TestDevServerHostile::callbackCannotInjectHeaders_data()
{
    QTest::addColumn<QString>("callback");
    QTest::addColumn<QByteArray>("location"); // empty: refused with 400
    QTest::newRow("CR LF") << QStringLiteral("/auth/callback\r\nSet-Cookie: a=b") << QByteArray();
    QTest::newRow("bare LF") << QStringLiteral("/auth/callback\nX: 1") << QByteArray();
    QTest::newRow("bare CR") << QStringLiteral("http://localhost:9/cb\rX: 1") << QByteArray();
    QTest::newRow("NUL") << QStringLiteral("/auth/callback") + QChar(0) << QByteArray();
    // U+0085 is a line break in Unicode but lies outside ASCII, so a check that covers only CR, LF
    // and other codes below 0x20 would let it through.
    QTest::newRow("NEL") << QStringLiteral("/auth/callback") + QChar(0x85) << QByteArray();
    // It starts with a slash like a local path, but browsers read "//host/path" as an address on
    // another host.
    QTest::newRow("other host") << QStringLiteral("//example.com/x") << QByteArray();
    QTest::newRow("path") << QStringLiteral("/auth/callback?next=a") << QByteArray("/auth/callback?next=a");
    // An accepted address is sent in encoded form: U+00E9 is C3 A9 in UTF-8 and becomes %C3%A9, so
    // the header stays plain ASCII.
    QTest::newRow("re-encoded") << QStringLiteral("http://localhost:9/auth/callback?n=\u00e9")
                                << QByteArray("http://localhost:9/auth/callback?n=%C3%A9");
}

// Follows the callback through the whole sign-in: it is posted with the address, the mailed link
// is taken from the outbox, and opening that link must redirect to the expected Location.
void TestDevServerHostile::callbackCannotInjectHeaders()
{
    QFETCH(QString, callback);
    QFETCH(QByteArray, location);
    DevServer server;
    // The JSON writer escapes control characters, so the body is valid JSON and the server sees
    // the real CR, LF or NUL after parsing. A refusal is therefore about the callback and not
    // about broken JSON.
    const QByteArray body = QJsonDocument(QJsonObject { { QStringLiteral("email"), QStringLiteral("cy@zelk.test") },
                                                        { QStringLiteral("callbackURL"), callback } })
                                .toJson();
    const HttpReply sent
        = server.handle(hostileRequest("POST", QStringLiteral("/api/auth/sign-in/magic-link"), body, kJson));
    if (location.isEmpty()) {
        QCOMPARE(sent.status, 400);
        // Refusal has to come before anything is recorded: neither a usable link nor a mail may
        // remain.
        QVERIFY(server.state().signIn.links.isEmpty());
        QVERIFY(server.state().signIn.outbox.isEmpty());
        return;
    }
    QCOMPARE(sent.status, 200);
    const QUrl link(server.state().signIn.outbox.first().link);
    // Dropping scheme and authority leaves path and query, the form hostileRequest() expects.
    const HttpReply opened
        = server.handle(hostileRequest("GET", link.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority)));
    QCOMPARE(opened.status, 302);
    QCOMPARE(hostileHeader(opened, "Location"), location);
}

void TestDevServerHostile::signInTakesJsonBodiesOnly()
{
    DevServer server;
    const QByteArray body = R"({"email":"cy@zelk.test","callbackURL":"/auth/callback"})";
    for (const char* path : { "/api/auth/sign-in/magic-link", "/api/auth/mobile-session/init" }) {
        // A browser page can send these three forms to another site without a preflight request,
        // while application/json requires one. Two paths with three header sets make six requests,
        // and each must get 415.
        for (const HeaderList& headers : { HeaderList {}, HeaderList { { "Content-Type", "text/plain" } },
                                           HeaderList { { "Content-Type", "application/x-www-form-urlencoded" } } })
            QCOMPARE(server.handle(hostileRequest("POST", QLatin1StringView(path), body, headers)).status, 415);
    }
    // Checked after all six requests: none of them may have sent a mail or started a mobile
    // session.
    QVERIFY(server.state().signIn.outbox.isEmpty());
    QVERIFY(server.state().signIn.pending.isEmpty());
    // Parameters after the media type must not cause a refusal.
    const HeaderList withCharset { { "Content-Type", "application/json; charset=utf-8" } };
    QCOMPARE(
        server.handle(hostileRequest("POST", QStringLiteral("/api/auth/sign-in/magic-link"), body, withCharset)).status,
        200);
}

void TestDevServerHostile::uploadsServedSafely_data()
{
    QTest::addColumn<QString>("mime");
    // True when the file may be shown in place, false when it must carry "Content-Disposition:
    // attachment".
    QTest::addColumn<bool>("inlined");
    // SVG is an image type that can contain script, so it is offered as a download only.
    QTest::newRow("svg") << QStringLiteral("image/svg+xml") << false;
    QTest::newRow("bmp") << QStringLiteral("image/bmp") << false;
    QTest::newRow("png") << QStringLiteral("image/png") << true;
    QTest::newRow("jpeg") << QStringLiteral("image/jpeg") << true;
    QTest::newRow("gif") << QStringLiteral("image/gif") << true;
    QTest::newRow("webp") << QStringLiteral("image/webp") << true;
    QTest::newRow("heic") << QStringLiteral("image/heic") << true;
    QTest::newRow("mp4") << QStringLiteral("video/mp4") << true;
    // The type is matched without regard to case, and the test expects it back in lower case.
    QTest::newRow("upper case") << QStringLiteral("IMAGE/PNG") << true;
}

void TestDevServerHostile::uploadsServedSafely()
{
    QFETCH(QString, mime);
    QFETCH(bool, inlined);
    DevServer server;
    const QString token = server.state().createSession(QStringLiteral("usr_ben")).token;
    const QByteArray b = Multipart::newBoundary();
    // The same script-bearing bytes are uploaded under each declared type. The server returns them
    // unchanged, so protection has to come from the response headers: nosniff holds the browser to
    // the declared type, and the sandbox policy blocks script if the file is opened as a document.
    const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)";
    const HttpReply up = server.handle(
        hostileRequest("POST", QStringLiteral("/api/upload/attachment"),
                       Multipart::attachmentBody(b, { svg, QStringLiteral("a.svg"), mime, {}, {}, {} }),
                       hostileBearer(token, { { "Content-Type", "multipart/form-data; boundary=" + b } })));
    QCOMPARE(up.status, 200);
    const QUrl url(hostileJson(up).value(QStringLiteral("url")).toString());
    // Only the path of the returned URL is used, and the request carries no Authorization header.
    const HttpReply served = server.handle(hostileRequest("GET", url.path(QUrl::FullyEncoded)));
    QCOMPARE(served.status, 200);
    QCOMPARE(served.body, svg);
    QCOMPARE(hostileHeader(served, "Content-Type"), mime.toLower().toLatin1());
    QCOMPARE(hostileHeader(served, "X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(hostileHeader(served, "Content-Security-Policy"), QByteArray("default-src 'none'; sandbox"));
    QCOMPARE(hostileHeader(served, "Content-Disposition"), inlined ? QByteArray() : QByteArray("attachment"));
}

void TestDevServerHostile::multipartPartsAreBounded()
{
    const QByteArray type = "multipart/form-data; boundary=B";
    // Builds a well-formed body with the given number of parts, each with a name and empty
    // content, followed by the closing delimiter.
    const auto body = [](int parts) {
        QByteArray out;
        for (int i = 0; i < parts; ++i)
            out += "--B\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\n\r\n";
        return out + "--B--\r\n";
    };
    // The limit is inclusive: exactly kMaxFormParts parses, and one part more makes the whole body
    // fail instead of being cut short.
    QCOMPARE(parseMultipart(type, body(kMaxFormParts))->size(), kMaxFormParts);
    QVERIFY(!parseMultipart(type, body(kMaxFormParts + 1)));
    // The stall: many empty parts, each of which once copied the rest.
    QVERIFY(!parseMultipart(type, body(160000)));

    DevServer server;
    const QString token = server.state().createSession(QStringLiteral("usr_ben")).token;
    // Starts with a complete file part, so the 400 below comes from the number of parts and not
    // from a missing file.
    QByteArray many = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.png\"\r\n"
                      "Content-Type: image/png\r\n\r\nPNG\r\n";
    many += body(160000);
    QCOMPARE(server
                 .handle(hostileRequest("POST", QStringLiteral("/api/upload/attachment"), many,
                                        hostileBearer(token, { { "Content-Type", type } })))
                 .status,
             400);
}

void TestDevServerHostile::partHeadersWithControlsRefused_data()
{
    QTest::addColumn<QByteArray>("partHeaders");
    QTest::addColumn<QByteArray>("type"); // empty: refused
    // Ends in CR LF so that a Content-Type line can follow it directly as the next header.
    const QByteArray disposition = "Content-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n";
    // A lone CR does not end a header line, so it would stay inside the type and could reach the
    // Content-Type header when the file is served.
    QTest::newRow("bare CR in type") << disposition + "Content-Type: image/png\rX-Evil: 1" << QByteArray();
    QTest::newRow("bare LF in type") << disposition + "Content-Type: image/png\nX-Evil: 1" << QByteArray();
    // The length is given because the constructor would otherwise stop at the NUL. The 44 bytes
    // include both quotes and the NUL itself.
    QTest::newRow("NUL in name") << QByteArray("Content-Disposition: form-data; name=\"fi\0le\"", 44) << QByteArray();
    QTest::newRow("not type/subtype") << disposition + "Content-Type: image" << QByteArray();
    QTest::newRow("two slashes") << disposition + "Content-Type: image/png/x" << QByteArray();
    QTest::newRow("markup") << disposition + "Content-Type: image/<b>" << QByteArray();
    // What is kept is the bare type in lower case: "Image/PNG; charset=x" becomes "image/png".
    QTest::newRow("parameters dropped") << disposition + "Content-Type: Image/PNG; charset=x"
                                        << QByteArray("image/png");
    // Tab is a control character too, but it is legal white space before a header value and must
    // not be refused.
    QTest::newRow("tab allowed") << disposition + "Content-Type:\timage/png" << QByteArray("image/png");
}

void TestDevServerHostile::partHeadersWithControlsRefused()
{
    QFETCH(QByteArray, partHeaders);
    QFETCH(QByteArray, type);
    const QByteArray body = "--B\r\n" + partHeaders + "\r\n\r\nDATA\r\n--B--\r\n";
    const auto parts = parseMultipart("multipart/form-data; boundary=B", body);
    if (type.isEmpty()) {
        QVERIFY(!parts);
        return;
    }
    QVERIFY(parts);
    QCOMPARE(parts->first().contentType, type);
}

void TestDevServerHostile::bodiesAndNamesBounded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const QString profile = QStringLiteral("/api/user/profile");
    const QString create = QStringLiteral("/api/auth/organization/create");
    // Writes {"name":"..."} by hand; the second argument goes in after the name, so it has to
    // begin with a comma.
    const auto named
        = [](const QByteArray& name, const QByteArray& more = {}) { return "{\"name\":\"" + name + "\"" + more + "}"; };
    QTest::newRow("profile: 1 MB body") << profile << named(QByteArray(1024 * 1024, 'a')) << 400;
    QTest::newRow("profile: 101 characters") << profile << named(QByteArray(101, 'a')) << 400;
    QTest::newRow("profile: 100 characters") << profile << named(QByteArray(100, 'a')) << 200;
    // 102 characters are sent, yet the answer is 200: surrounding spaces are removed before the
    // limit of 100 is applied.
    QTest::newRow("profile: 100 and spaces") << profile << named(" " + QByteArray(100, 'a') + " ") << 200;
    // A slug is supplied in the workspace rows, so the length of the name is what decides between
    // 400 and 200.
    QTest::newRow("workspace: 81 characters") << create << named(QByteArray(81, 'w'), R"(,"slug":"w81")") << 400;
    QTest::newRow("workspace: 60000 characters") << create << named(QByteArray(60000, 'w'), R"(,"slug":"w6")") << 400;
    QTest::newRow("workspace: 80 characters") << create << named(QByteArray(80, 'w'), R"(,"slug":"w80")") << 200;
}

void TestDevServerHostile::bodiesAndNamesBounded()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    DevServer server;
    const QString token = server.state().createSession(QStringLiteral("usr_ada")).token;
    const QString before = *server.state().user(QStringLiteral("usr_ada"))->name;
    const qsizetype workspaces = server.state().workspaces.organizations.size();
    QCOMPARE(server.handle(hostileRequest("POST", path, body, hostileBearer(token, kJson))).status, status);
    // A refused request must leave no trace. Both values are checked whichever route the row uses,
    // so a side effect on the other one would show as well.
    if (status == 400) {
        QCOMPARE(*server.state().user(QStringLiteral("usr_ada"))->name, before);
        QCOMPARE(server.state().workspaces.organizations.size(), workspaces);
    }
}

void TestDevServerHostile::pictureRoutesFollowChannelUpdate_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("status");
    QTest::newRow("group member") << QStringLiteral("GROUP") << QStringLiteral("member") << 403;
    QTest::newRow("channel member") << QStringLiteral("PUBLIC") << QStringLiteral("member") << 403;
    QTest::newRow("group admin") << QStringLiteral("GROUP") << QStringLiteral("admin") << 200;
    QTest::newRow("channel owner") << QStringLiteral("PRIVATE") << QStringLiteral("owner") << 200;
    // Even an owner gets 400 here: the kind of conversation rules the change out, whereas the 403
    // rows fail on the role.
    QTest::newRow("direct message") << QStringLiteral("DM") << QStringLiteral("owner") << 400;
    QTest::newRow("self chat") << QStringLiteral("SELF") << QStringLiteral("owner") << 400;
}

// Sends a rename, a picture upload and a picture removal with the same role and expects one status
// from all three, so the picture routes cannot grant more than channel/update does.
void TestDevServerHostile::pictureRoutesFollowChannelUpdate()
{
    QFETCH(QString, type);
    QFETCH(QString, role);
    QFETCH(int, status);
    DevServer server;
    DevChannel channel { QStringLiteral("chn_pic"),
                         { QStringLiteral("usr_ada"), QStringLiteral("usr_ben") },
                         QStringLiteral("http://127.0.0.1/old.png") };
    channel.type = type;
    // The role under test belongs to usr_ada, who also makes all three requests.
    channel.roles.insert(QStringLiteral("usr_ada"), role);
    server.state().addChannel(channel);
    const QString token = server.state().createSession(QStringLiteral("usr_ada")).token;

    // The same answer as renaming it.
    const QByteArray rename = R"({"channelId":"chn_pic","name":"Renamed"})";
    QCOMPARE(server
                 .handle(hostileRequest("POST", QStringLiteral("/api/rpc/channel/update"), rename,
                                        hostileBearer(token, kJson)))
                 .status,
             status);
    const QByteArray b = Multipart::newBoundary();
    const HeaderList form = hostileBearer(token, { { "Content-Type", "multipart/form-data; boundary=" + b } });
    const HttpReply set = server.handleAndWait(
        hostileRequest("POST", QStringLiteral("/api/channel/chn_pic/image"),
                       Multipart::imageBody(b, "image", QStringLiteral("c.jpg"), smallJpeg()), form));
    QCOMPARE(set.status, status);
    const bool allowed = status == 200;
    // The local channel still holds the first picture address, so the stored one differs from it
    // exactly when the upload was allowed.
    QCOMPARE(server.state().channel(QStringLiteral("chn_pic"))->image != channel.image, allowed);
    QCOMPARE(
        server.handle(hostileRequest("DELETE", QStringLiteral("/api/channel/chn_pic/image"), {}, hostileBearer(token)))
            .status,
        status);
    // After the removal an allowed caller leaves no picture. A refused one leaves the original, as
    // neither the upload nor the removal took effect.
    QCOMPARE(server.state().channel(QStringLiteral("chn_pic"))->image.has_value(), !allowed);
}

void TestDevServerHostile::mistypedChatFramesDropped_data()
{
    QTest::addColumn<QByteArray>("payload");
    // The content is valid in each row and a single field has the wrong type, so that field alone
    // is the reason for dropping the frame.
    QTest::newRow("attachmentIds a string") << QByteArray(R"({"content":"x","attachmentIds":"att_1"})");
    QTest::newRow("attachmentIds of numbers") << QByteArray(R"({"content":"x","attachmentIds":[1]})");
    QTest::newRow("attachmentIds an object") << QByteArray(R"({"content":"x","attachmentIds":{}})");
    QTest::newRow("replyToId a number") << QByteArray(R"({"content":"x","replyToId":5})");
    QTest::newRow("replyToId an array") << QByteArray(R"({"content":"x","replyToId":["m"]})");
    QTest::newRow("tempId a number") << QByteArray(R"({"content":"x","tempId":7})");
}

void TestDevServerHostile::mistypedChatFramesDropped()
{
    QFETCH(QByteArray, payload);
    DevServer server({ false, true, false });
    QVERIFY(server.listen() != 0);
    const QString ada = server.state().createSession(QStringLiteral("usr_ada")).token;
    ChatClient client;
    QVERIFY(client.open(server, QStringLiteral("chn_demo"), ada));
    // Read afresh each time, never through a held reference into the store.
    const auto stored = [&server] { return server.state().conversations.messages(QStringLiteral("chn_demo")).size(); };
    const qsizetype before = stored();

    // Has to exist before the first frame is sent, otherwise the message about the drop would not
    // be captured.
    LogCapture log;
    client.send(QJsonDocument::fromJson(payload).object());
    // Null stands for absent; the frame after it shows the first was read.
    client.send(QJsonObject { { QStringLiteral("content"), QStringLiteral("fine") },
                              { QStringLiteral("replyToId"), QJsonValue::Null },
                              { QStringLiteral("attachmentIds"), QJsonValue::Null } });
    // Frames on one socket arrive in order, so an echo of the mistyped frame would come first and
    // fail the content check below. Waiting for "fine" avoids having to wait a fixed time for
    // something that must not happen.
    QTRY_COMPARE(client.echoes().size(), 1);
    QCOMPARE(client.echoes().first().value(QStringLiteral("content")).toString(), QStringLiteral("fine"));
    QCOMPARE(stored(), before + 1);
    QVERIFY(log.contains(QStringLiteral("[DevServer] message:send dropped: mistyped payload from usr_ada")));
}

// A tempId lets a client repeat a message whose echo it never saw. The resend must return the
// message already stored, with the same id, and must not add a second one.
void TestDevServerHostile::resentMessageStoredOnce()
{
    DevServer server({ false, true, false });
    QVERIFY(server.listen() != 0);
    // A second conversation with the same two members, used to show that a tempId counts only
    // within its own conversation.
    DevChannel other { QStringLiteral("chn_other"),
                       { QStringLiteral("usr_ada"), QStringLiteral("usr_ben") },
                       std::nullopt };
    server.state().addChannel(other);
    const QString ada = server.state().createSession(QStringLiteral("usr_ada")).token;
    const QString ben = server.state().createSession(QStringLiteral("usr_ben")).token;
    ChatClient first, watcher, elsewhere;
    QVERIFY(first.open(server, QStringLiteral("chn_demo"), ada));
    QVERIFY(watcher.open(server, QStringLiteral("chn_demo"), ben));
    QVERIFY(elsewhere.open(server, QStringLiteral("chn_other"), ada));
    // Read afresh each time: the first message elsewhere adds a conversation
    // to the store, which may move the lists a held reference points into.
    const auto stored = [&server] { return server.state().conversations.messages(QStringLiteral("chn_demo")).size(); };
    const qsizetype before = stored();

    const QJsonObject payload { { QStringLiteral("content"), QStringLiteral("once") },
                                { QStringLiteral("tempId"), QStringLiteral("tmp-1") } };
    first.send(payload);
    QTRY_COMPARE(first.echoes().size(), 1);
    const QString id = first.echoes().first().value(QStringLiteral("id")).toString();

    // The echo was lost with the socket: the client sends again on a new one.
    first.socket.close();
    ChatClient again;
    QVERIFY(again.open(server, QStringLiteral("chn_demo"), ada));
    // The same payload from the same user over a new socket, so recognising it cannot depend on
    // the connection.
    again.send(payload);
    QTRY_COMPARE(again.echoes().size(), 1);
    QCOMPARE(again.echoes().first().value(QStringLiteral("id")).toString(), id);
    QCOMPARE(again.echoes().first().value(QStringLiteral("tempId")).toString(), QStringLiteral("tmp-1"));
    QCOMPARE(stored(), before + 1);

    // Another tempId, or the same in another conversation, is a new message.
    again.send({ { QStringLiteral("content"), QStringLiteral("once") },
                 { QStringLiteral("tempId"), QStringLiteral("tmp-2") } });
    elsewhere.send(payload);
    QTRY_COMPARE(again.echoes().size(), 2);
    QTRY_COMPARE(elsewhere.echoes().size(), 1);
    // Three sends went to chn_demo, tmp-1 twice and tmp-2 once, which makes two stored messages.
    // The third new message belongs to chn_other and is counted there.
    QCOMPARE(stored(), before + 2);
    QCOMPARE(server.state().conversations.messages(QStringLiteral("chn_other")).size(), 1);
    // The others heard each message once.
    QTRY_COMPARE(watcher.echoes().size(), 2);
}

// Plants the session token in the Authorization header, the cookie, the query and the body of one
// request, then checks that the request log reveals none of them. The second half feeds malformed
// bodies to the socket drop route.
void TestDevServerHostile::testControlLogAndDropChecked()
{
    DevServer server({ true, true, false });
    const QString token = server.state().createSession(QStringLiteral("usr_ada")).token;
    const HeaderList headers
        = hostileBearer(token,
                        { { "Cookie", "theme=dark; better-auth.session_token=" + token.toLatin1() },
                          { "Content-Type", "application/json" } });
    // The name alone takes 204800 bytes and the token comes after it, so the body is long enough
    // to be cut and has a secret near its end.
    const QByteArray big = R"({"name":")" + QByteArray(200 * 1024, 'a') + "\",\"t\":\"" + token.toLatin1() + "\"}";
    // The answer is not checked, since only what the log keeps of this request matters.
    server.handle(hostileRequest("POST", QStringLiteral("/api/user/profile?token=") + token, big, headers));
    const QByteArray log = server.handle(hostileRequest("GET", QStringLiteral("/__test/requests"))).body;
    QVERIFY(!log.contains(token.toLatin1()));
    const HttpRequest kept = *server.control()->lastRequest(QStringLiteral("/api/user/profile"));
    QCOMPARE(kept.body.size(), TestControl::kLoggedBodyLimit);
    QCOMPARE(kept.header("Authorization"), QByteArray("Bearer ***"));
    // Only the value of the session cookie is masked; the unrelated cookie next to it stays
    // readable.
    QCOMPARE(kept.header("Cookie"), QByteArray("theme=dark; better-auth.session_token=***"));
    QVERIFY(!kept.query.toString().contains(token));

    // Wrong types, a fractional close code and broken JSON must each be refused rather than
    // converted or ignored.
    for (const char* body : { R"({"userId":7})", R"({"userId":["usr_ada"]})", R"({"closeCode":"1000"})",
                              R"({"closeCode":1000.5})", R"({"closeCode":true})", "{nope" })
        QVERIFY2(server.handle(hostileRequest("POST", QStringLiteral("/__test/sockets/drop"), body)).status == 400,
                 body);
    // A whole number is accepted. This server never listens, so 200 is also the answer when there
    // is no socket to drop.
    QCOMPARE(
        server.handle(hostileRequest("POST", QStringLiteral("/__test/sockets/drop"), R"({"closeCode":1000})")).status,
        200);
}

ZELK_TEST_GUILESS_MAIN(TestDevServerHostile)
#include "tst_devserver_hostile.moc"
