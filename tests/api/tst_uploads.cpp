// Multipart bodies byte for byte, the four upload routes and the profile
// update, against the development server and a byte-level stub.
#include "ApiHarness.h"
#include "LogCapture.h"
#include "TcpStub.h"

#include "api/Multipart.h"
#include "model/Record.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QRegularExpression>

using devserver::HttpReply;
using namespace std::chrono_literals;

namespace {

// One fixed boundary lets the expected bodies be written out as bytes. It has the same shape,
// upper-case hex in groups of 8-4-4-4-12, that uploadRequestOnTheWire demands of the boundaries
// the client makes itself.
const QByteArray B = "8C3A4F2E-1B7D-4E59-9A60-0D2C5E7F1A3B";

// Gives an empty array when the content type does not start with exactly this prefix, so a wrong
// header shows up in the callers' checks: empty fails both the pattern match on the first boundary
// and the isEmpty test on the second.
QByteArray boundaryOf(const QByteArray& contentType)
{
    const QByteArray prefix = "multipart/form-data; boundary=";
    return contentType.startsWith(prefix) ? contentType.mid(prefix.size()) : QByteArray();
}

} // namespace

class TestUploads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this before each test function and each data row. The cookie jar is reached
    // through a static call and so outlives a single client; clearing it keeps cookies of one
    // sign-in out of the next test.
    void init() { HttpSession::cookieJar().clear(); }

    void goldenImageBody();
    void goldenAttachmentBodies_data();
    void goldenAttachmentBodies();
    void headerValuesCannotBreakOut_data();
    void headerValuesCannotBreakOut();
    void uploadRequestOnTheWire();
    void avatarRoundTrip();
    void avatarRefused();
    void profileUpdate_data();
    void profileUpdate();
    void profileUserKeepsFiveFields();
    void channelImage();
    void channelImageRefusals_data();
    void channelImageRefusals();
    void attachmentRoundTrip();
    void attachmentReplyMustDecode();
};

void TestUploads::goldenImageBody()
{
    // The payload holds a NUL byte, so its length is given by hand: 4 letters, 2 binary bytes, CR
    // LF and the two dashes that open the closing delimiter make 10. Without the length the array
    // would end at the NUL and the rest would be lost.
    const QByteArray expected = "--" + B
        + "\r\n"
          "Content-Disposition: form-data; name=\"avatar\"; filename=\"avatar.jpg\"\r\n"
          "Content-Type: image/jpeg\r\n\r\n"
        + QByteArray("JPEG\x00\x01\r\n--", 10) + B + "--\r\n";
    // Six bytes here, the four letters and the two binary ones; the CR LF after them in the
    // expected body has to come from imageBody.
    QCOMPARE(Multipart::imageBody(B, "avatar", QStringLiteral("avatar.jpg"), QByteArray("JPEG\x00\x01", 6)), expected);
}

// The two flags choose the optional parts, and the expected body is put together from the same
// pieces in the order that attachmentBody must keep: file, thumbnail, width, height, closing
// delimiter.
void TestUploads::goldenAttachmentBodies_data()
{
    QTest::addColumn<bool>("thumb");
    QTest::addColumn<bool>("size");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray file = "--" + B
        + "\r\n"
          "Content-Disposition: form-data; name=\"file\"; filename=\"clip.mp4\"\r\n"
          "Content-Type: video/mp4\r\n\r\n"
          "DATA\r\n";
    const QByteArray thumb = "--" + B
        + "\r\n"
          "Content-Disposition: form-data; name=\"thumbnail\"; filename=\"thumb.jpg\"\r\n"
          "Content-Type: image/jpeg\r\n\r\n"
          "TH\r\n";
    // Width is 0 on purpose. A part is left out when its optional is empty, not when its number is
    // zero, so "0" must still appear as a value. These two parts carry no Content-Type line.
    const QByteArray dims = "--" + B
        + "\r\nContent-Disposition: form-data; name=\"width\"\r\n\r\n0\r\n"
          "--"
        + B + "\r\nContent-Disposition: form-data; name=\"height\"\r\n\r\n1080\r\n";
    const QByteArray end = "--" + B + "--\r\n";
    QTest::newRow("file only") << false << false << (file + end);
    QTest::newRow("width 0 and height") << false << true << (file + dims + end);
    QTest::newRow("everything") << true << true << (file + thumb + dims + end);
}

void TestUploads::goldenAttachmentBodies()
{
    QFETCH(bool, thumb);
    QFETCH(bool, size);
    QFETCH(QByteArray, expected);
    // The size flag fills width and height together, with 0 and 1080 to match the dims piece; a
    // cleared flag leaves both without a value.
    Multipart::Attachment a { "DATA",
                              QStringLiteral("clip.mp4"),
                              QStringLiteral("video/mp4"),
                              size ? std::optional<qint64>(0) : std::nullopt,
                              size ? std::optional<qint64>(1080) : std::nullopt,
                              thumb ? std::optional<QByteArray>("TH") : std::nullopt };
    QCOMPARE(Multipart::attachmentBody(B, a), expected);
}

// Each row gives a file name and a type as the caller passes them, then the two header fragments
// that must come out of them. Names are escaped and kept, while a type that does not pass is
// replaced as a whole.
void TestUploads::headerValuesCannotBreakOut_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QByteArray>("type");
    // Non-ASCII letters go out as raw UTF-8, two bytes each for ü and ß. The literal is split
    // before "e.png" because a hex escape takes in all hex digits that follow, and "\x9fe" would
    // be read as one number.
    QTest::newRow("plain unicode") << QStringLiteral("Grüße.png") << "image/png"
                                   << QByteArray("filename=\"Gr\xc3\xbc\xc3\x9f"
                                                 "e.png\"")
                                   << QByteArray("image/png");
    QTest::newRow("quote") << "a\".png"
                           << "image/png" << QByteArray("filename=\"a%22.png\"") << QByteArray("image/png");
    // CR and LF become %0D and %0A, so the text after them stays inside the quoted name and starts
    // no header line of its own. The quote in the row above turns into %22 for the same reason: it
    // would end the name early.
    QTest::newRow("crlf") << "a\r\nContent-Type: text/html\r\n.png"
                          << "image/png" << QByteArray("filename=\"a%0D%0AContent-Type: text/html%0D%0A.png\"")
                          << QByteArray("image/png");
    // A line break makes the whole type unusable; nothing of it is kept, not even the "image/png"
    // in front, and application/octet-stream takes its place.
    QTest::newRow("mime with crlf") << "a.png"
                                    << "image/png\r\nX-Evil: 1" << QByteArray("filename=\"a.png\"")
                                    << QByteArray("application/octet-stream");
    QTest::newRow("mime without subtype")
        << "a.png"
        << "image" << QByteArray("filename=\"a.png\"") << QByteArray("application/octet-stream");
    // Parameters are not accepted either: "text/plain; charset=x" falls back to
    // application/octet-stream and is not cut down to "text/plain".
    QTest::newRow("mime with parameter") << "a.txt"
                                         << "text/plain; charset=x" << QByteArray("filename=\"a.txt\"")
                                         << QByteArray("application/octet-stream");
}

void TestUploads::headerValuesCannotBreakOut()
{
    QFETCH(QString, fileName);
    QFETCH(QString, mime);
    QFETCH(QByteArray, disposition);
    QFETCH(QByteArray, type);
    const QByteArray body
        = Multipart::attachmentBody(B, { "D", fileName, mime, std::nullopt, std::nullopt, std::nullopt });
    const QByteArray expected = "--" + B + "\r\nContent-Disposition: form-data; name=\"file\"; " + disposition
        + "\r\nContent-Type: " + type + "\r\n\r\nD\r\n--" + B + "--\r\n";
    // The whole body is compared, not just searched for the fragments, so an extra header line or
    // a stray part would fail the row too.
    QCOMPARE(body, expected);
}

void TestUploads::uploadRequestOnTheWire()
{
    TcpStub stub;
    const QByteArray reply
        = R"({"attachmentId":"a1","type":"IMAGE","url":"u","filename":"f","mimeType":"image/png","size":3})";
    // Two replies, one for each upload below. They hold the fields the response decoder asks for;
    // width, height and thumbnail are absent, and the upload must succeed without them.
    stub.enqueue(TcpStub::reply(200, reply));
    stub.enqueue(TcpStub::reply(200, reply));
    // A trailing slash on the base gives one slash before "api".
    APIClient client({ QUrl(stub.url().toString() + QStringLiteral("/")), std::make_shared<InMemoryKeychain>(), 3s });
    LogCapture log;
    QVERIFY(runTask(client.uploadAttachment("abc", QStringLiteral("f.png"), QStringLiteral("image/png"), std::nullopt,
                                            std::nullopt, std::nullopt))
                .ok());
    const QByteArray raw1 = stub.requests().value(0);
    QVERIFY(raw1.startsWith("POST /api/upload/attachment HTTP/1.1\r\n"));
    auto headers = stub.lastHeaders();
    // The boundary is random, so it is read back from the request header. Header names are
    // compared in lower case here and in the loops below.
    const QByteArray first = boundaryOf([&] {
        for (auto& h : headers)
            if (h.first == "content-type")
                return h.second;
        return QByteArray();
    }());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                .match(QString::fromLatin1(first))
                .hasMatch());
    // No token held: no Authorization.
    for (auto& h : headers)
        QVERIFY(h.first != "authorization");
    // Rebuilding the body with the boundary from the header proves that header and body use the
    // same one, and that the bytes on the wire are just what attachmentBody returns.
    QCOMPARE(stub.lastBody(),
             Multipart::attachmentBody(first,
                                       { "abc", QStringLiteral("f.png"), QStringLiteral("image/png"), std::nullopt,
                                         std::nullopt, std::nullopt }));
    // Its own line and not the request line of the typed request.
    QCOMPARE(log.lines(), QStringList { QStringLiteral("[API] Uploading attachment: f.png (3 bytes)") });

    // Run to its end before the next upload, so that the token is held when that request is built.
    runTask(client.setSessionToken(QStringLiteral("tok")));
    QVERIFY(runTask(client.uploadAttachment("abc", QStringLiteral("f.png"), QStringLiteral("image/png"), std::nullopt,
                                            std::nullopt, std::nullopt))
                .ok());
    headers = stub.lastHeaders();
    QByteArray second;
    QByteArray auth;
    for (auto& h : headers) {
        if (h.first == "content-type")
            second = boundaryOf(h.second);
        if (h.first == "authorization")
            auth = h.second;
    }
    // Each request needs a fresh boundary; a second one equal to the first would mean it is made
    // once and reused. An empty one would differ from the first as well, hence the separate test.
    QVERIFY(!second.isEmpty() && second != first);
    QCOMPARE(auth, QByteArray("Bearer tok"));
    // The body must close with the new boundary, not only announce it in the header.
    QVERIFY(stub.lastBody().endsWith("\r\n--" + second + "--\r\n"));
}

void TestUploads::avatarRoundTrip()
{
    ApiHarness h;
    h.signIn();
    // The server takes only what decodes as a picture.
    QImage picture(8, 8, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is encoded.
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "JPEG"));
    LogCapture log;
    const auto out = runTask(h.client->uploadAvatar(jpeg, QStringLiteral("avatar.jpg")));
    QVERIFY(out.ok());
    // The count in the log is the size of the picture itself, without the multipart framing around
    // it.
    QCOMPARE(log.lines().first(), QStringLiteral("[API] Uploading avatar: %1 bytes").arg(jpeg.size()));
    const User& user = *out.value;
    QCOMPARE(user.id, QStringLiteral("usr_ada"));
    // The address comes back absolute, starting with the server's own base, so it can be used as
    // it stands.
    QVERIFY(user.image && user.image->startsWith(h.server.baseUrl().toString() + QStringLiteral("/uploads/")));
    QVERIFY(!user.handle && !user.status && !user.createdAt);

    // The server serves back exactly the bytes it took.
    const QString path = QUrl(*user.image).path().mid(1);
    // The leading slash was cut off with mid(1), so "/uploads/x" is asked for as "uploads/x",
    // relative to the client's base.
    const auto served = runTask(h.client->requestRaw(HTTPMethod::GET, path, std::nullopt, {}, false));
    QCOMPARE(served.value->response.statusCode, 200);
    QCOMPARE(served.value->data, jpeg);
    QCOMPARE(served.value->response.header("Content-Type"), QByteArray("image/jpeg"));
}

void TestUploads::avatarRefused()
{
    ApiHarness h;
    h.signIn();
    // The scripted reply stands in for the server's answer once: the second upload at the end of
    // this test goes to the same path and gets the server's own 401.
    h.script(QStringLiteral("/api/user/avatar"), HttpReply::bytes(413, "too big", "text/plain"));
    LogCapture log;
    const auto out = runTask(h.client->uploadAvatar("x", QStringLiteral("avatar.jpg")));
    const auto e = out.errorAs<APIError>();
    QVERIFY(e && e->isHttpError());
    QCOMPARE(e->statusCode(), 413);
    QCOMPARE(*e->data(), QByteArray("too big"));
    // "too big" is 7 bytes. The log gives only length and type of the refused reply, while the
    // error object above carries the bytes themselves.
    QCOMPARE(log.lines().last(), QStringLiteral("[API] Avatar upload error 413: <7 bytes of text/plain>"));

    // Without a session the server refuses, the same way.
    runTask(h.client->setSessionToken(std::nullopt));
    QCOMPARE(runTask(h.client->uploadAvatar("x", QStringLiteral("avatar.jpg"))).errorAs<APIError>()->statusCode(), 401);
}

// Bodies are compared byte for byte, so key order matters: "avatarGradient" comes before "name".
// Without a gradient the key is missing altogether; it is not sent as null.
void TestUploads::profileUpdate_data()
{
    QTest::addColumn<std::optional<QString>>("gradient");
    QTest::addColumn<QByteArray>("sentBody");
    QTest::newRow("name only") << std::optional<QString>() << QByteArray(R"({"name":"Ada L"})");
    QTest::newRow("with gradient") << std::optional<QString>(QStringLiteral("mint"))
                                   << QByteArray(R"({"avatarGradient":"mint","name":"Ada L"})");
}

void TestUploads::profileUpdate()
{
    QFETCH(std::optional<QString>, gradient);
    QFETCH(QByteArray, sentBody);
    ApiHarness h;
    h.signIn();
    const auto out = runTask(h.client->updateProfile(QStringLiteral("Ada L"), gradient));
    QVERIFY(out.ok());
    const auto sent = h.control().lastRequest(QStringLiteral("/api/user/profile"));
    QCOMPARE(sent->body, sentBody);
    QCOMPARE(out.value->name, QStringLiteral("Ada L"));
    // With no gradient in the request, the reply still shows "ocean", the one the user already
    // had: leaving the key out changes nothing on the server.
    QCOMPARE(out.value->avatarGradient, gradient ? gradient : QStringLiteral("ocean"));
    QCOMPARE(h.server.state().user(QStringLiteral("usr_ada"))->name, QStringLiteral("Ada L"));

    // A gradient the server does not know is refused through the typed request.
    QCOMPARE(runTask(h.client->updateProfile(QStringLiteral("Ada"), QStringLiteral("plaid")))
                 .errorAs<APIError>()
                 ->statusCode(),
             400);
}

// Both routes get the same reply with eight fields and must give the same user. Handle, status and
// createdAt are in the reply but have to stay unset in the result, and a null name leaves the name
// unset.
void TestUploads::profileUserKeepsFiveFields()
{
    ApiHarness h;
    h.signIn();
    const QByteArray reply = R"({"id":"u1","email":"a@b.test","name":null,"image":"i","avatarGradient":"ember",
        "handle":"h","status":"ONLINE","createdAt":"2024-01-01T00:00:00Z"})";
    h.script(QStringLiteral("/api/user/profile"), HttpReply::bytes(200, reply, "application/json"));
    h.script(QStringLiteral("/api/user/avatar"), HttpReply::bytes(200, reply, "application/json"));
    // Name is not set here because the reply has null for it; the last three reply fields are
    // missing here because the client must drop them.
    User expected;
    expected.id = QStringLiteral("u1");
    expected.email = QStringLiteral("a@b.test");
    expected.image = QStringLiteral("i");
    expected.avatarGradient = QStringLiteral("ember");
    QCOMPARE(*runTask(h.client->updateProfile(QStringLiteral("x"), std::nullopt)).value, expected);
    QCOMPARE(*runTask(h.client->uploadAvatar("j", QStringLiteral("avatar.jpg"))).value, expected);
}

void TestUploads::channelImage()
{
    ApiHarness h;
    // Ada is made owner directly in the server's state, so the upload and the removal below run
    // with the role of a channel owner.
    h.server.state()
        .channel(QStringLiteral("chn_demo"))
        ->roles.insert(QStringLiteral("usr_ada"), QStringLiteral("owner"));
    h.signIn();
    // The server takes a picture by its signature and the size its header claims.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "JPEG");
    const auto set
        = runTask(h.client->uploadChannelImage(QStringLiteral("chn_demo"), jpeg, QStringLiteral("channel.jpg")));
    // Two layers: the outer value says that the request succeeded, the inner optional holds the
    // address if the reply had one. That is why the address is read with two stars.
    QVERIFY(set.ok() && set.value->has_value());
    QCOMPARE(h.server.state().channel(QStringLiteral("chn_demo"))->image, **set.value);

    QVERIFY(runTask(h.client->deleteChannelImage(QStringLiteral("chn_demo"))).ok());
    QCOMPARE(h.server.state().channel(QStringLiteral("chn_demo"))->image, std::nullopt);
    const auto removal = h.control().lastRequest(QStringLiteral("/api/channel/chn_demo/image"));
    QCOMPARE(removal->method, QByteArray("DELETE"));
    // The removal has no body, so it must not announce a type for one.
    QCOMPARE(removal->headerCount("Content-Type"), 0);

    // A success without "image" gives no address.
    h.script(QStringLiteral("/api/channel/chn_demo/image"), HttpReply::json(200, QJsonObject()));
    // The bytes are no picture, which does not matter here since the scripted reply answers in
    // place of the server's picture check.
    const auto none
        = runTask(h.client->uploadChannelImage(QStringLiteral("chn_demo"), "jpeg", QStringLiteral("channel.jpg")));
    QVERIFY(none.ok() && !none.value->has_value());

    // The id goes into the path as one segment, whatever it holds.
    (void)runTask(h.client->deleteChannelImage(QStringLiteral("../user/avatar?x")));
    // Slash and question mark are escaped as %2F and %3F while the dots stay, so the id cannot
    // climb to another route or start a query. The result of the call is dropped; only the path
    // that arrived counts.
    QCOMPARE(h.control().requests().last().path, QStringLiteral("/api/channel/..%2Fuser%2Favatar%3Fx/image"));
}

// The row names give the server's reason for refusing. The client must report all three alike,
// which is why no status is listed as an expected value.
void TestUploads::channelImageRefusals_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("403 not a member") << "chn_other" << true;
    QTest::newRow("404 unknown") << "chn_missing" << true;
    QTest::newRow("401 signed out") << "chn_demo" << false;
}

void TestUploads::channelImageRefusals()
{
    QFETCH(QString, channel);
    QFETCH(bool, signedIn);
    ApiHarness h;
    // The channel exists but has only Ben in it, which makes Ada a non-member and not a user
    // asking for an unknown channel.
    h.server.state().addChannel({ QStringLiteral("chn_other"), { QStringLiteral("usr_ben") }, std::nullopt });
    if (signedIn)
        h.signIn();
    LogCapture log;
    // Unlike the avatar and attachment routes, the channel image routes do not pass the status on:
    // each refusal becomes an invalid response.
    QVERIFY(runTask(h.client->uploadChannelImage(channel, "j", QStringLiteral("channel.jpg")))
                .errorAs<APIError>()
                ->isInvalidResponse());
    QVERIFY(runTask(h.client->deleteChannelImage(channel)).errorAs<APIError>()->isInvalidResponse());
    // These refusals also leave no log line. The capture starts after the sign-in, so lines from
    // there would not count.
    QVERIFY(log.lines().isEmpty());
}

void TestUploads::attachmentRoundTrip()
{
    ApiHarness h;
    h.signIn();
    // Eight signature bytes and the five of " body" make the 13 that the reply must report as
    // size. There is no real image data behind the signature, and the server still files it as
    // IMAGE.
    const QByteArray png("\x89PNG\r\n\x1a\n body", 13);
    const auto out = runTask(h.client->uploadAttachment(png, QStringLiteral("shot \"1\".png"),
                                                        QStringLiteral("image/png"), 640, 480, QByteArray("thumb")));
    QVERIFY(out.ok());
    const UploadAttachmentResponse& r = *out.value;
    QCOMPARE(r.type, QStringLiteral("IMAGE"));
    QCOMPARE(r.mimeType, QStringLiteral("image/png"));
    QCOMPARE(r.size, 13);
    QCOMPARE(r.width, 640);
    QCOMPARE(r.height, 480);
    // The quotes were escaped for the part header, and the server keeps the name as it was sent,
    // so the escapes come back in the reply.
    QCOMPARE(r.filename, QStringLiteral("shot %221%22.png"));
    QVERIFY(r.thumbnailUrl);
    // FullyEncoded leaves percent escapes in the address as they are, so a name with %22 or a
    // space is asked for in the form the server gave out.
    const auto served = runTask(
        h.client->requestRaw(HTTPMethod::GET, QUrl(r.url).path(QUrl::FullyEncoded).mid(1), std::nullopt, {}, false));
    QCOMPARE(served.value->data, png);
    QCOMPARE(served.value->response.header("content-type"), QByteArray("image/png"));
}

void TestUploads::attachmentReplyMustDecode()
{
    ApiHarness h;
    h.signIn();
    // The status is 200 and the JSON is well formed, but "mimeType" is missing, so only the
    // decoding can fail. The error's coding path must name that key.
    h.script(QStringLiteral("/api/upload/attachment"),
             HttpReply::bytes(200, R"({"attachmentId":"a","type":"IMAGE","url":"u","filename":"f","size":1})",
                              "application/json"));
    const auto out = runTask(h.client->uploadAttachment("x", QStringLiteral("f"), QStringLiteral("image/png"),
                                                        std::nullopt, std::nullopt, std::nullopt));
    // The decoder's own error, not wrapped.
    const auto e = out.errorAs<rec::DecodeError>();
    QVERIFY(e);
    QCOMPARE(e->codingPath(), QStringLiteral("mimeType"));
    QVERIFY(!out.errorAs<APIError>());

    LogCapture log;
    // The byte 0xFF never occurs in UTF-8, so this body cannot be read as text. The log then says
    // "No body" although one byte arrived, and the error keeps its status.
    h.script(QStringLiteral("/api/upload/attachment"), HttpReply::bytes(400, QByteArray("\xff", 1), "text/plain"));
    const auto refused = runTask(h.client->uploadAttachment("x", QStringLiteral("f"), QStringLiteral("image/png"),
                                                            std::nullopt, std::nullopt, std::nullopt));
    QCOMPARE(refused.errorAs<APIError>()->statusCode(), 400);
    QCOMPARE(log.lines().last(), QStringLiteral("[API] Attachment upload error 400: No body"));
}

ZELK_TEST_GUILESS_MAIN(TestUploads)
#include "tst_uploads.moc"
