// The sign-in service against the in-process development server: the whole
// magic-link sign-in, the reply rules of get-session, magic-link and the
// poll (scripted where the server itself would never answer that way), and
// sign-out against a server that is not there.
#include "ApiHarness.h"
#include "LogCapture.h"

#include "api/AppConfig.h"
#include "api/AuthService.h"
#include "api/HttpSession.h"
#include "api/OrganizationService.h"
#include "model/ClientError.h"
#include "model/Record.h"
#include "platform/KeychainHelper.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

using devserver::HttpReply;
using namespace std::chrono_literals;

namespace {

// These two names have to match the ones the client saves under. With a wrong name each peek would
// find nothing, and the checks that expect an empty keychain would pass without proving anything.
const QString kKeychainService = QStringLiteral("chat.zelk.app");
const QString kTokenKey = QStringLiteral("sessionToken");

// A loopback port that nothing listens on.
QUrl deadBaseUrl()
{
    // Listening on port 0 lets the system pick a free port. The number has to be read before
    // close(), since a closed server reports port 0. With the listener gone, a connection attempt
    // to the port fails.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// A GET from a browser's point of view: own cookies, redirects not followed.
struct Browser {
    QNetworkAccessManager manager;
    // A jar of its own keeps this browser apart from HttpSession::cookieJar(). Cookies set when
    // the link is opened must not reach the app's client, which has to get its session through the
    // poll.
    Browser() { manager.setCookieJar(new QNetworkCookieJar(&manager)); }

    // Blocks until the reply is finished or the wait runs out, so callers can read the status,
    // headers and body straight away.
    QNetworkReply* get(const QUrl& url)
    {
        QNetworkRequest request(url);
        // Without the manual policy Qt would follow the redirect itself, and the test would see
        // the status of the target page instead of the 302 and its Location header.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = manager.get(request);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // The finished signal fires once. If the reply were already done, waiting for the signal
        // would use up the whole timeout.
        if (!reply->isFinished())
            done.wait(3000 * kSlowdown);
        // The deletion happens once an event loop runs again, so the returned pointer is good only
        // until the caller's next blocking call. The sign-in test reads status and location from
        // the first reply before it opens the link a second time.
        reply->deleteLater();
        return reply;
    }
};

// Feeds the secrecy check at the end of fullSignInThroughTheOutbox(), which has to judge the
// client's lines alone.
QStringList clientLines(const LogCapture& log)
{
    QStringList out;
    for (const QString& line : log.lines()) {
        // The server's own mail and request lines are its outbox, not ours.
        if (!line.startsWith(QLatin1StringView("[dev-mail]")) && !line.startsWith(QLatin1StringView("[DevServer]")))
            out.append(line);
    }
    return out;
}

// The stand-in keyring prompter of with-secret-service.sh --prompting.
QDBusMessage askPrompter(const QString& method)
{
    // A blocking call. When nobody owns the bus name, the result is a message of type
    // ErrorMessage, so callers look at the type before they use the arguments.
    return QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.keyring.SystemPrompter"), QStringLiteral("/org/zelk/test/Prompter"),
        QStringLiteral("org.zelk.test.Prompter"), method));
}

// An unreachable prompter gives -1, which stays distinct from a prompter that holds no prompts. A
// caller that retries until it sees 1 keeps waiting in both cases.
int heldPrompts()
{
    const QDBusMessage reply = askPrompter(QStringLiteral("Held"));
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toInt() : -1;
}

} // namespace

class TestAuthService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row. The jar is
    // shared by the whole process, so a session cookie left by one row would otherwise go out with
    // the requests of the next.
    void init() { HttpSession::cookieJar().clear(); }

    void fullSignInThroughTheOutbox();
    void autoVerifySignsInWithoutTheLink();
    void signInGoesOnWhileTheKeyringPrompts();
    void unregisteredEmail();
    void getSessionReplies_data();
    void getSessionReplies();
    void sessionCheckTellsRefusalFromFailure_data();
    void sessionCheckTellsRefusalFromFailure();
    void magicLinkStatuses_data();
    void magicLinkStatuses();
    void pollReplies_data();
    void pollReplies();
    void pollFailureOverTheNetwork();
    void signOutAgainstUnreachableServer();
    void replyDuringSignOutDoesNotBringTheTokenBack();
};

void TestAuthService::fullSignInThroughTheOutbox()
{
    ApiHarness h;
    AuthService auth(*h.client);
    LogCapture log;

    // Capitals, leading spaces and a trailing tab are there to be normalised. The request recorded
    // by the server must hold the plain lower-case address.
    const auto init = runTask(auth.initMobileSession(QStringLiteral("  Ada@Zelk.TEST\t")));
    QVERIFY(init.ok());
    const QString pollingId = *init.value;
    // The body is compared as parsed JSON, so key order and spacing do not matter, while an extra
    // field would still fail the test.
    QCOMPARE(rec::parseJson(h.control().lastRequest(QStringLiteral("/api/auth/mobile-session/init"))->body),
             QJsonValue(QJsonObject { { QStringLiteral("email"), QStringLiteral("ada@zelk.test") } }));
    // Two layers of optional are in play: the outer one says that the call succeeded, the inner
    // one that somebody has signed in. A successful call with an empty inner value means "not yet,
    // ask again".
    QCOMPARE(*runTask(auth.pollMobileSession(pollingId)).value, std::nullopt);

    // The raw address has 2 spaces, 13 characters and 1 tab, which makes the 16 in the log line
    // below. The length is thus taken before trimming, and the address itself stays out of that
    // line.
    QVERIFY(runTask(auth.sendMagicLink(QStringLiteral("  Ada@Zelk.TEST\t"))).ok());
    QVERIFY(
        log.contains(QStringLiteral("[Auth] Requesting magic link for an address of 16 characters with callbackURL: ")
                     + AppConfig::webBaseURL() + QStringLiteral("/auth/callback")));
    // Sending the mail verifies nothing. The poll has to stay empty until the link is opened.
    QCOMPARE(*runTask(auth.pollMobileSession(pollingId)).value, std::nullopt);

    // The mail, as a person would find it on the outbox page.
    const auto outbox = runTask(h.client->requestRaw(HTTPMethod::GET, QStringLiteral("dev/outbox?format=json")));
    QCOMPARE(outbox.value->response.statusCode, 200);
    const QJsonArray mails = rec::parseJson(outbox.value->data).toArray();
    // Exactly one mail also shows that initMobileSession() sent none of its own.
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails.at(0)[QStringLiteral("to")].toString(), QStringLiteral("ada@zelk.test"));
    const QUrl link(mails.at(0)[QStringLiteral("link")].toString());
    const auto html = runTask(h.client->requestRaw(HTTPMethod::GET, QStringLiteral("dev/outbox")));
    QVERIFY(html.value->data.contains("Sign in</a>"));

    Browser browser;
    // Opening the link is what verifies the pending session. The server answers with a redirect to
    // the same callback address that the client asked for in its request.
    QNetworkReply* opened = browser.get(link);
    QCOMPARE(opened->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    QCOMPARE(opened->header(QNetworkRequest::LocationHeader).toUrl(), QUrl(AuthService::callbackURL()));
    // A link works once.
    QCOMPARE(browser.get(link)->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);

    // The poll that finds the session does more than return it: it also hands the token to the
    // client, as the sessionToken() check below shows.
    const auto polled = runTask(auth.pollMobileSession(pollingId));
    QVERIFY(polled.value && *polled.value);
    // These are references into polled, so polled has to stay alive for as long as token and user
    // are used, which is to the end of the test.
    const auto& [token, user] = **polled.value;
    QCOMPARE(user.id, QStringLiteral("usr_ada"));
    QCOMPARE(user.email, QStringLiteral("ada@zelk.test"));
    QCOMPARE(user.name, QStringLiteral("Ada Demo"));
    QCOMPARE(user.status, UserStatus::online);
    // At six bits a character, 21 characters hold 126 bits and 22 hold 132, so 22 is the shortest
    // length that reaches 128.
    QVERIFY(token.size() >= 22); // at least 128 random bits
    QCOMPARE(h.client->sessionToken(), token);
    // The sign-in did not wait for the keychain; the save lands after it.
    runTask(h.client->tokenStored());
    QCOMPARE(h.keychain->peek(kKeychainService, kTokenKey), token);

    // The callback page the link lands on carries the deep link for the app.
    QNetworkReply* page = browser.get(h.server.baseUrl().resolved(QUrl(QStringLiteral("/auth/callback"))));
    // The same Browser is used as for the link, so any cookie it received on opening the link goes
    // along with this request.
    QVERIFY(page->readAll().contains("zelk://auth/callback?token=" + token.toLatin1()));

    const auto session = runTask(auth.getSession());
    QVERIFY(session.ok());
    QCOMPARE(session.value->id, QStringLiteral("usr_ada"));
    // An authenticated reply renews the cookie with its signed value, which
    // the client then holds and sends.
    const QByteArray signedValue = h.server.state().signedValue(token.toLatin1());
    // This call is made for its reply: the renewed cookie in it replaces the plain token in the
    // client. The getSession() after it then shows that the server accepts the signed form too.
    QVERIFY(runTask(OrganizationService(*h.client).listOrganizations()).ok());
    QCOMPARE(h.client->sessionToken(), QString::fromLatin1(signedValue));
    QVERIFY(runTask(auth.getSession()).ok());

    // The keychain is read right after sign-out without waiting for tokenStored(), so signOut()
    // itself must not finish before the stored item is gone.
    QVERIFY(runTask(auth.signOut()).ok());
    QCOMPARE(h.client->sessionToken(), std::nullopt);
    QCOMPARE(h.keychain->peek(kKeychainService, kTokenKey), std::nullopt);
    // Revoked on the server too.
    runTask(h.client->setSessionToken(token));
    // The old token was put back by hand so that the request really carries it. The noSession
    // answer then comes from the server's refusal and not from a client that has nothing to send.
    QCOMPARE(runTask(auth.getSession()).errorAs<AuthError>()->kind(), AuthError::Kind::noSession);

    const QString magic = QUrlQuery(link).queryItemValue(QStringLiteral("token"));
    // The signed value travels percent-encoded, so a log line could hold it in either form. Both
    // are searched for below, and for the decoded one its last 20 characters are enough, which
    // also catches a line that prints only the end.
    const QString decoded = QString::fromLatin1(QByteArray::fromPercentEncoding(signedValue));
    for (const QString& line : clientLines(log)) {
        QVERIFY2(!line.contains(token) && !line.contains(pollingId) && !line.contains(magic)
                     && !line.contains(QString::fromLatin1(signedValue)) && !line.contains(decoded.right(20)),
                 qPrintable(line));
    }
}

// Uses the real keyring in place of the harness's keychain. The save is held open by a prompt
// while the session is used, and only then is the prompt dismissed. The final retry loop sends
// Release on every pass, because the renewed cookie's save raises a prompt of its own once the
// first has gone.
void TestAuthService::signInGoesOnWhileTheKeyringPrompts()
{
    if (qEnvironmentVariable("ZELK_SECRET_SERVICE") != QLatin1StringView("prompting"))
        QSKIP("runs under tests/support/with-secret-service.sh --prompting");
    ApiHarness h;
    // The link is not the subject here, so the server verifies the session as soon as the mail is
    // requested.
    h.server.state().signIn.autoVerify = true;
    // The real Secret Service with no default collection: the first save
    // asks the person for a new keyring, and nobody answers yet.
    APIClient client({ h.server.baseUrl(), KeychainHelper::systemStore(), 3s });
    AuthService auth(client);
    LogCapture log;
    const QString pollingId = *runTask(auth.initMobileSession(QStringLiteral("ada@zelk.test"))).value;
    QVERIFY(runTask(auth.sendMagicLink(QStringLiteral("ada@zelk.test"))).ok());
    const auto polled = runTask(auth.pollMobileSession(pollingId));
    QVERIFY(polled.value && *polled.value);
    const QString token = (*polled.value)->first;
    QCOMPARE(client.sessionToken(), token);
    // Signed in while the save is still out.
    QCoro::Task<void> stored = client.tokenStored();
    // The task is only looked at, not awaited: awaiting it here would block, because the prompt is
    // answered further down. The same handle is checked again after the requests and in the
    // release loop.
    QVERIFY(!stored.isReady());

    // The prompt is up, and the session goes on with the token it holds:
    // the requests' cookie steps do not wait for the keyring either.
    QTRY_COMPARE_WITH_TIMEOUT(heldPrompts(), 1, 20000 * kSlowdown);
    QVERIFY(runTask(auth.getSession()).ok());
    QVERIFY(runTask(OrganizationService(client).listOrganizations()).ok());
    // Still pending after two complete requests, which proves that they overtook the save and did
    // not just run after it.
    QVERIFY(!stored.isReady());

    // Dismissed: the save fails, and so does the renewed cookie's after
    // it (its own prompt), said once, without the token.
    QTRY_VERIFY_WITH_TIMEOUT(askPrompter(QStringLiteral("Release")).type() == QDBusMessage::ReplyMessage
                                 && stored.isReady(),
                             20000 * kSlowdown);
    QCOMPARE(log.lines().filter(QStringLiteral("[Keychain] Failed to save: ")).size(), 1);
    // By now the client holds the renewed value and not the token from the poll, so the log is
    // searched for both.
    const QString held = *client.sessionToken();
    for (const QString& line : log.lines()) {
        QVERIFY2(!line.contains(token), qPrintable(line));
        QVERIFY2(!line.contains(ApiHarness::sessionOf(held)), qPrintable(line));
    }
}

// The counterpart of fullSignInThroughTheOutbox(): with autoVerify set, the first poll after
// sendMagicLink() already returns the session, though nobody opened the link.
void TestAuthService::autoVerifySignsInWithoutTheLink()
{
    ApiHarness h;
    h.server.state().signIn.autoVerify = true;
    AuthService auth(*h.client);
    const QString pollingId = *runTask(auth.initMobileSession(QStringLiteral("ben@zelk.test"))).value;
    QVERIFY(runTask(auth.sendMagicLink(QStringLiteral("ben@zelk.test"))).ok());
    const auto polled = runTask(auth.pollMobileSession(pollingId));
    QVERIFY(polled.value && *polled.value);
    QCOMPARE((*polled.value)->second.id, QStringLiteral("usr_ben"));
}

// The server's refusal has to arrive as its own error kind, with a text that tells the person what
// to do. The empty outbox shows that no mail went out for the unknown address.
void TestAuthService::unregisteredEmail()
{
    ApiHarness h;
    AuthService auth(*h.client);
    const auto sent = runTask(auth.sendMagicLink(QStringLiteral("nobody@zelk.test")));
    QCOMPARE(sent.errorAs<AuthError>()->kind(), AuthError::Kind::userNotFound);
    QCOMPARE(sent.errorAs<AuthError>()->errorDescription(),
             QStringLiteral("This email is not registered. Contact your admin for an invite."));
    QVERIFY(h.server.state().signIn.outbox.isEmpty());
}

void TestAuthService::getSessionReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // a user id, or the error's description

    // Spliced into the bodies below. The id and e-mail alone are enough for a user to decode.
    const QByteArray user = R"({"id":"u1","email":"u1@zelk.test"})";
    QTest::newRow("200 null") << 200 << QByteArray("null") << QStringLiteral("NO_ACTIVE_SESSION");
    QTest::newRow("200 empty") << 200 << QByteArray() << QStringLiteral("NO_ACTIVE_SESSION");
    QTest::newRow("200 not UTF-8") << 200 << QByteArray("\xff\xfe") << QStringLiteral("NO_ACTIVE_SESSION");
    // The status outranks the body: even with a complete user inside, a 204 counts as no session.
    QTest::newRow("204 with a user") << 204 << QByteArray(R"({"user":)" + user + "}")
                                     << QStringLiteral("NO_ACTIVE_SESSION");
    QTest::newRow("401") << 401 << QByteArray() << QStringLiteral("NO_ACTIVE_SESSION");
    // A user without a session object is accepted. In contrast, a session object that is present
    // but incomplete, as in the last row, fails the whole reply.
    QTest::newRow("user without session") << 200 << QByteArray(R"({"user":)" + user + "}") << QStringLiteral("u1");
    QTest::newRow("both null") << 200 << QByteArray(R"({"session":null,"user":null})")
                               << QStringLiteral("NO_ACTIVE_SESSION");
    // Only the fixed start of the message is given, since the rest is the decoder's own wording.
    QTest::newRow("session without expiresAt")
        << 200 << QByteArray(R"({"session":{"id":"s","token":"t"},"user":)" + user + "}")
        << QStringLiteral("Decoding error: ");
}

void TestAuthService::getSessionReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    ApiHarness h;
    AuthService auth(*h.client);
    // The reply is scripted for two requests because the test asks twice, once through
    // getSession() and once through checkSession().
    h.script(QStringLiteral("/api/auth/get-session"), HttpReply::bytes(status, body, "application/json"), {}, 2);

    const auto got = runTask(auth.getSession());
    // Only as many characters as expected has are compared. "Decoding error: " is 16 long, so the
    // first 16 characters of the description are checked and the decoder's detail after them is
    // ignored.
    QCOMPARE(got.ok() ? got.value->id : describeError(got.error).left(expected.size()), expected);

    // The launch check logs every failure and reads it as no user; a status
    // that is no refusal of the session it names as such.
    LogCapture log;
    const auto checked = runTask(auth.checkSession());
    QVERIFY(checked.ok());
    // checkSession() succeeds even where getSession() fails. The failure shows up only as an empty
    // user and as the log line checked below.
    QCOMPARE(checked.value->has_value(), got.ok());
    // The two calls word a 204 differently: getSession() reports NO_ACTIVE_SESSION, while the
    // launch check logs the HTTP status.
    const QString said = status == 204 ? QStringLiteral("HTTP error: 204") : expected;
    QCOMPARE(log.contains(QStringLiteral("[Auth] No valid session: ") + said), !got.ok());
}

// Sorts replies by what they say about the stored session. A null body, a 401 and a 403 are the
// server's refusal. The other unsuccessful rows say nothing about the session, so they must come
// out as failed.
void TestAuthService::sessionCheckTellsRefusalFromFailure_data()
{
    QTest::addColumn<int>("status"); // 0: no server at all
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("outcome");

    using O = AuthService::SessionCheck::Outcome;
    QTest::newRow("refused: null") << 200 << QByteArray("null") << int(O::refused);
    QTest::newRow("refused: 401") << 401 << QByteArray() << int(O::refused);
    QTest::newRow("refused: 403") << 403 << QByteArray() << int(O::refused);
    QTest::newRow("failed: unreachable") << 0 << QByteArray() << int(O::failed);
    QTest::newRow("failed: 503") << 503 << QByteArray() << int(O::failed);
    // Not the server's word on the session: a proxy's page, a request it
    // timed out, a rate limit, an empty success.
    for (const int status : { 204, 404, 408, 429 })
        QTest::newRow(qPrintable(QStringLiteral("failed: %1").arg(status))) << status << QByteArray() << int(O::failed);
    // The id is a number where a string is expected. A reply that cannot be read is a failure,
    // although the status is 200.
    QTest::newRow("failed: undecodable") << 200 << QByteArray(R"({"user":{"id":1}})") << int(O::failed);
    QTest::newRow("signed in") << 200 << QByteArray(R"({"user":{"id":"u1","email":"e"}})") << int(O::signedIn);
}

void TestAuthService::sessionCheckTellsRefusalFromFailure()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, outcome);
    // For status 0 a second client is made that points at a dead port; otherwise the harness's
    // client is moved out and h.client is null from then on. The client is declared after h so
    // that it is destroyed first, while the harness still exists.
    ApiHarness h;
    std::unique_ptr<APIClient> client
        = status == 0 ? h.makeClient(deadBaseUrl(), ApiHarness::kTimeout) : std::move(h.client);
    // Gives the check a token that it could wrongly clear. The last line of the test relies on
    // this value.
    runTask(client->setSessionToken(QStringLiteral("stored")));
    if (status != 0)
        // Every time: a 408 is asked once more.
        h.script(QStringLiteral("/api/auth/get-session"), HttpReply::bytes(status, body, "application/json"), {}, -1);

    const auto check = runTask(AuthService(*client).checkSessionOutcome());
    QVERIFY(check.ok());
    QCOMPARE(int(check.value->outcome), outcome);
    // A user is present exactly for signedIn, and the description is empty in exactly that case,
    // so refused and failed both carry a reason.
    QCOMPARE(check.value->user.has_value(), outcome == int(AuthService::SessionCheck::Outcome::signedIn));
    QCOMPARE(check.value->errorDescription.isEmpty(), check.value->user.has_value());
    // The check never touches the stored token; the caller decides.
    QCOMPARE(client->sessionToken(), QStringLiteral("stored"));
}

// The wording of the reply decides, not the status: 400, 404 and 422 all lead to the same "not
// registered" text, whatever the capitals. "Route Not Found" does not mention a user and stays a
// general failure.
void TestAuthService::magicLinkStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // empty: sent

    const QString notRegistered = QStringLiteral("This email is not registered. Contact your admin for an invite.");
    QTest::newRow("user not found") << 400 << QByteArray(R"({"message":"User not found"})") << notRegistered;
    QTest::newRow("capitals") << 404 << QByteArray("USER NOT FOUND") << notRegistered;
    QTest::newRow("sign up") << 422 << QByteArray("user must Sign Up first") << notRegistered;
    QTest::newRow("signup") << 400 << QByteArray("SignUp disabled for this user") << notRegistered;
    QTest::newRow("not found without user")
        << 400 << QByteArray("Route Not Found") << QStringLiteral("MAGIC_LINK_FAILED: Route Not Found");
    // Bytes that are not UTF-8 give "Unknown error", whereas an empty body, in the next row,
    // leaves the text after the colon empty.
    QTest::newRow("500 not UTF-8") << 500 << QByteArray("\xff\xfe")
                                   << QStringLiteral("MAGIC_LINK_FAILED: Unknown error");
    QTest::newRow("500 empty") << 500 << QByteArray() << QStringLiteral("MAGIC_LINK_FAILED: ");
    // A redirect status counts as sent. 399 is the upper edge of that range, just below the first
    // error status.
    QTest::newRow("302") << 302 << QByteArray() << QString();
    QTest::newRow("399") << 399 << QByteArray() << QString();
}

void TestAuthService::magicLinkStatuses()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    ApiHarness h;
    h.script(QStringLiteral("/api/auth/sign-in/magic-link"), HttpReply::bytes(status, body, {}));
    LogCapture log;

    // The line break at the end is deliberate: the request check below expects it to survive the
    // trimming that removes the leading space.
    const auto sent = runTask(AuthService(*h.client).sendMagicLink(QStringLiteral(" Ada@Zelk.test\n")));
    QCOMPARE(sent.ok() ? QString() : sent.errorAs<AuthError>()->errorDescription(), expected);
    // The success line has to appear exactly when the call succeeded, so a refused request must
    // not log it.
    QCOMPARE(log.contains(QStringLiteral("[Auth] Magic link sent successfully")), expected.isEmpty());

    // Lower-cased and trimmed of spaces, but the line break stays; the
    // callback is the web base's page.
    const auto request = h.control().lastRequest(QStringLiteral("/api/auth/sign-in/magic-link"));
    QCOMPARE(rec::parseJson(request->body),
             QJsonValue(QJsonObject { { QStringLiteral("email"), QStringLiteral("ada@zelk.test\n") },
                                      { QStringLiteral("callbackURL"), AppConfig::webBaseURL() + "/auth/callback" } }));
    // Nobody is signed in yet, so the request has to go out without credentials.
    QCOMPARE(request->header("Authorization"), QByteArray());
}

// Only a reply that is verified and also carries a session signs in. The 500 row gives the same
// empty result but has to be logged.
void TestAuthService::pollReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("signsIn");

    QTest::newRow("not verified") << 200 << QByteArray(R"({"verified":false})") << false;
    QTest::newRow("verified without session") << 200 << QByteArray(R"({"verified":true})") << false;
    // The status is written in lower case, which is not one of the server's spellings. The sign-in
    // goes through and just the status is dropped.
    QTest::newRow("lower-case status")
        << 200
        << QByteArray(R"({"verified":true,"session":{"token":"tok","userId":"u1",)"
                      R"("user":{"id":"u1","email":"e@zelk.test","status":"online","handle":"h"}}})")
        << true;
    QTest::newRow("500") << 500 << QByteArray("{}") << false;
}

void TestAuthService::pollReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, signsIn);
    ApiHarness h;
    h.script(QStringLiteral("/api/auth/mobile-session"), HttpReply::bytes(status, body, "application/json"));
    LogCapture log;

    // The id holds a space and an ampersand to test the escaping. Sent raw, the ampersand would
    // end the value at "a b" and start a second parameter named "c".
    const auto polled = runTask(AuthService(*h.client).pollMobileSession(QStringLiteral("a b&c")));
    // Even the 500 is a successful call with an empty result, so one bad reply does not look like
    // a failed sign-in to the caller.
    QVERIFY(polled.ok());
    QCOMPARE(h.control()
                 .lastRequest(QStringLiteral("/api/auth/mobile-session"))
                 ->query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded),
             QStringLiteral("a b&c"));
    QCOMPARE(polled.value->has_value(), signsIn);
    QCOMPARE(log.contains(QStringLiteral("[Auth] Poll error: HTTP error: 500")), status == 500);
    if (!signsIn) {
        QCOMPARE(h.client->sessionToken(), std::nullopt);
        // Counts writes instead of peeking, so that a token that was saved and then removed again
        // would be noticed as well.
        QCOMPARE(h.keychain->writeCount(), 0);
        return;
    }
    const User& user = (*polled.value)->second;
    QCOMPARE(user.status, std::nullopt);
    QCOMPARE(user.handle, QStringLiteral("h"));
    QCOMPARE(user.createdAt, std::nullopt);
    QCOMPARE(h.client->sessionToken(), QStringLiteral("tok"));
    // The token is in memory as soon as the poll returns, but the keychain save may still be
    // running. Without this wait the peek could come too early.
    runTask(h.client->tokenStored());
    QCOMPARE(h.keychain->peek(kKeychainService, kTokenKey), QStringLiteral("tok"));
}

// With no server at all, the poll behaves as it does for a 500: an empty result and a log line.
// The polling id travels in the query of the request, so an error text that quotes the address
// would give it away; hence the search of each line.
void TestAuthService::pollFailureOverTheNetwork()
{
    ApiHarness h;
    auto client = h.makeClient(deadBaseUrl(), ApiHarness::kTimeout);
    LogCapture log;
    const auto polled = runTask(AuthService(*client).pollMobileSession(QStringLiteral("poll-id")));
    QVERIFY(polled.ok());
    QCOMPARE(*polled.value, std::nullopt);
    QVERIFY(log.contains(QStringLiteral("[Auth] Poll error: ")));
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains(QStringLiteral("poll-id")), qPrintable(line));
}

// Signing out has to work locally even if the server never hears of it. The caller gets the
// transport error, yet the token, the keychain item and the cookies are gone.
void TestAuthService::signOutAgainstUnreachableServer()
{
    ApiHarness h;
    const QUrl base = deadBaseUrl();
    auto client = h.makeClient(base, ApiHarness::kTimeout);
    runTask(client->setSessionToken(QStringLiteral("tok")));
    // The cookies name no domain, so the jar ties them to the host of base. The unrelated "other"
    // cookie shows that sign-out clears the host's cookies altogether and not just the session's.
    HttpSession::cookieJar().setCookiesFromUrl(
        { QNetworkCookie("better-auth.session_token", "tok"), QNetworkCookie("other", "x") }, base);

    const auto out = runTask(AuthService(*client).signOut());
    QVERIFY(out.errorAs<TransportError>());
    QCOMPARE(client->sessionToken(), std::nullopt);
    QCOMPARE(h.keychain->peek(kKeychainService, kTokenKey), std::nullopt);
    QVERIFY(HttpSession::cookieJar().cookiesForUrl(base).isEmpty());
}

// Plays a race. A slow request is out, sign-out clears the token and waits for the keychain, and
// the late reply then arrives with a Set-Cookie for the old session. That reply must restore
// neither the token nor the cookie, which a further request sent in the meantime confirms.
void TestAuthService::replyDuringSignOutDoesNotBringTheTokenBack()
{
    ApiHarness h;
    const QString token = h.signIn();
    const QByteArray cookie = "better-auth.session_token=" + token.toLatin1() + "; Path=/";
    // The server sets its cookie, later refuses the sign-out and keeps it.
    h.script(QStringLiteral("/api/cookie"), HttpReply::json(200, QJsonObject()).withHeader("Set-Cookie", cookie));
    // Puts the session cookie into the shared jar through a real reply, so that sign-out has a
    // cookie to remove.
    QVERIFY(runTask(h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/cookie"))).ok());
    h.script(QStringLiteral("/api/auth/sign-out"), HttpReply::error(500, QStringLiteral("down")));
    HttpReply slow = HttpReply::json(200, QJsonObject()).withHeader("Set-Cookie", cookie);
    // The reply comes after about 150 ms and the keychain removal takes 300 ms, so the reply lands
    // while the removal is still pending. The delays have to keep this order, or the race is not
    // tested.
    slow.delayMs = 150;
    h.script(QStringLiteral("/api/slow"), slow);
    h.script(QStringLiteral("/api/meanwhile"), HttpReply::json(200, QJsonObject()));

    // A request is out when sign-out starts; the keyring takes its time to
    // remove the item; one more request goes out while it does.
    auto inFlight = h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/slow"));
    // Set only after the sign-in, so that it slows the removal and not the preparation.
    h.keychain->setDelay(300);
    LogCapture log;
    // Once the token was cleared and the late reply is in: the next request.
    bool cleared = false;
    bool sent = false;
    // runTask() blocks this function while sign-out runs, so the extra request has to be sent from
    // a timer inside that event loop.
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
        // Once set, cleared stays set. If the token came back, the request would still be sent and
        // the header checks at the end would catch it.
        cleared = cleared || !h.client->sessionToken();
        if (sent || !cleared || !inFlight.isReady())
            return;
        // Set before the request is started, so that later ticks do not send it again.
        sent = true;
        (void)h.client->request<EmptyResponse>(HTTPMethod::GET, QStringLiteral("api/meanwhile"));
    });
    poll.start();
    const auto out = runTask(AuthService(*h.client).signOut());
    QVERIFY(out.error);
    // The extra request may not have gone out when sign-out returns, so the test first waits for
    // the sending and then for the server to record it.
    QVERIFY(QTest::qWaitFor([&] { return sent; }, 3000 * kSlowdown));
    QVERIFY(QTest::qWaitFor([&] { return h.control().lastRequest(QStringLiteral("/api/meanwhile")).has_value(); },
                            3000 * kSlowdown));
    poll.stop();
    // The late reply still counts as a success for the request that asked for it; just its cookie
    // is ignored.
    QVERIFY(runTask(std::move(inFlight)).ok());
    // Lets any keychain work that is still queued finish, so that a token saved late would be
    // visible to the peek below.
    runTask(h.client->tokenStored());

    QCOMPARE(h.client->sessionToken(), std::nullopt);
    QCOMPARE(h.keychain->peek(kKeychainService, kTokenKey), std::nullopt);
    QVERIFY(!log.contains(QStringLiteral("Session token updated from cookie")));
    const std::optional<devserver::HttpRequest> meanwhile = h.control().lastRequest(QStringLiteral("/api/meanwhile"));
    QVERIFY(meanwhile);
    QVERIFY(meanwhile->header("Authorization").isEmpty());
    QVERIFY(meanwhile->header("Cookie").isEmpty());
}

// The class with Q_OBJECT lives in a .cpp file, so the code moc generates for it is included here
// at the end, after the class is complete.
ZELK_TEST_GUILESS_MAIN(TestAuthService)
#include "tst_auth_service.moc"
