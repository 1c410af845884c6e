// The development server's sign-in side as a browser and a shell see it:
// session by signed cookie and bearer, revocation, the origin check of
// state-changing requests, one-time and expiring links, the callback page,
// who may list invitations, the outbox kept to this machine, and the
// executable's help and start-up lines.
#include "DevServer.h"

#include "model/Log.h"
#include "model/Record.h"
#include "support/TestMain.h"

#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using namespace devserver;

namespace {

// Builds a request as if it had been parsed from a connection, without opening one.
// "/api/auth/mobile-session?id=nope" becomes the path "/api/auth/mobile-session" and the query
// id=nope. The peer is this machine unless a test overwrites remoteAddress afterwards.
HttpRequest authRequest(QByteArray method, QString pathAndQuery, HeaderList headers = {}, QByteArray body = {})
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

// Gives the first header of that name in any letter case. A missing header and an empty one both
// come back empty, so checks on the result look for content.
QByteArray authHeader(const HttpReply& reply, QByteArrayView name)
{
    for (const auto& [k, v] : reply.headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

} // namespace

// The tests make a server of their own and call its handler directly, so sessions, mails and
// limits do not carry over from one to the next. The last test is different: it runs the built
// executable.
class TestAuthRoutes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionByCookieAndRevocation();
    void signedCookieValue_data();
    void signedCookieValue();
    void originCheck_data();
    void originCheck();
    void invitationsForOwnersAndAdmins_data();
    void invitationsForOwnersAndAdmins();
    void linksAreOneTimeAndExpire();
    void linkVerifiesOnlyItsOwnPoll();
    void mailsToOneAddressRateLimited();
    void callbackPageSaysSignedInOnlyWithASession();
    void outboxOnlyForThisMachine_data();
    void outboxOnlyForThisMachine();
    void executableHelpAndSeededUsers();
};

// Follows one session from renewal through lookup to sign-out, and then shows that its cookie no
// longer works.
void TestAuthRoutes::sessionByCookieAndRevocation()
{
    DevServer server;
    // The sign-out below is a POST with a cookie, so its Origin has to match this address to pass
    // the origin check.
    server.state().baseUrl = QStringLiteral("http://127.0.0.1:8640");
    const DevSession s = server.state().createSession(QStringLiteral("usr_ben"));
    // What the cookie of a renewal holds, sent back as the browser would.
    const QByteArray setCookie = server.state().renewSession(s.token.toLatin1());
    // Takes what lies between the first '=' and the first ';', so "name=value; attribute" gives
    // "value". The signature's own '=' is percent-encoded and does not disturb this.
    const QByteArray value = setCookie.mid(setCookie.indexOf('=') + 1).split(';').first();
    // Another cookie stands in front, so the server has to pick its own out of the list instead of
    // reading the header's start.
    HeaderList cookie { { "Cookie", "theme=dark; better-auth.session_token=" + value },
                        { "Origin", "http://127.0.0.1:8640" } };
    // The bare token is no cookie value: it carries no signature.
    const HeaderList unsignedCookie { { "Cookie", "better-auth.session_token=" + s.token.toLatin1() } };
    // Having no session is an ordinary answer here, the JSON null, and not an error body.
    QCOMPARE(server.handle(authRequest("GET", QStringLiteral("/api/auth/get-session"), unsignedCookie)).body,
             QByteArray("null"));

    const HttpReply got = server.handle(authRequest("GET", QStringLiteral("/api/auth/get-session"), cookie));
    const QJsonObject o = rec::parseJson(got.body).toObject();
    QCOMPARE(o[QStringLiteral("user")][QStringLiteral("id")].toString(), QStringLiteral("usr_ben"));
    QCOMPARE(o[QStringLiteral("session")][QStringLiteral("token")].toString(), s.token);
    // The id is a separate name for the session. If it contained the token, anyone shown the id
    // could use the session.
    QVERIFY(!o[QStringLiteral("session")][QStringLiteral("id")].toString().contains(s.token));

    const HttpReply out = server.handle(authRequest("POST", QStringLiteral("/api/auth/sign-out"), cookie));
    QCOMPARE(out.body, QByteArray(R"({"success":true})"));
    // Max-Age=0 makes the browser drop its cookie at once.
    QVERIFY(authHeader(out, "Set-Cookie").contains("Max-Age=0"));
    // The same cookie still has a valid signature, so null here proves that the session was ended
    // on the server and not just forgotten by the browser.
    QCOMPARE(server.handle(authRequest("GET", QStringLiteral("/api/auth/get-session"), cookie)).body,
             QByteArray("null"));
    // A poll id that was never handed out is reported as not found, instead of as a poll still
    // waiting.
    QCOMPARE(server.handle(authRequest("GET", QStringLiteral("/api/auth/mobile-session?id=nope"))).status, 404);
}

// The form column is a key into the table of header values that the test builds, since those
// values depend on a token made at run time.
void TestAuthRoutes::signedCookieValue_data()
{
    // How the bearer token is sent: the forms the server accepts.
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("status");
    QTest::newRow("raw token") << "raw" << 200;
    QTest::newRow("signed, as sent") << "sent" << 200;
    QTest::newRow("signed, decoded") << "decoded" << 200;
    QTest::newRow("signed, padding dropped") << "unpadded" << 200;
    QTest::newRow("signature of another token") << "forged" << 401;
    QTest::newRow("token only with a dot") << "dot" << 401;
}

// Takes one session's token, derives the several spellings of it that a client may send, and tries
// the row's spelling as a bearer header.
void TestAuthRoutes::signedCookieValue()
{
    QFETCH(QString, form);
    QFETCH(int, status);
    DevServer server;
    const QByteArray token = server.state().createSession(QStringLiteral("usr_ada")).token.toLatin1();
    const QByteArray setCookie = server.state().renewSession(token);
    QVERIFY(setCookie.startsWith("better-auth.session_token="));
    const QByteArray sent = setCookie.mid(setCookie.indexOf('=') + 1).split(';').first();
    // The renewal's cookie and signedValue agree, which lets other tests build a cookie from
    // signedValue without a renewal.
    QCOMPARE(sent, server.state().signedValue(token));
    // "<token>.<signature>", percent-encoded in the header.
    const QByteArray decoded = QByteArray::fromPercentEncoding(sent);
    QVERIFY(decoded.startsWith(token + '.'));
    // The rows depend on this. Without a '%' the sent and decoded forms would be the same, and
    // without a closing '=' the unpadded form would lose a real character of the signature.
    QVERIFY(sent.contains('%') && decoded.endsWith('='));

    const QByteArray other = server.state().createSession(QStringLiteral("usr_ben")).token.toLatin1();
    // The forged form joins this token to the other session's signature: with tokens A and B,
    // "B.sigB" has its first part cut off by mid and leaves ".sigB", which makes "A.sigB". The dot
    // form has the separator and an empty signature.
    const QHash<QString, QByteArray> forms {
        { QStringLiteral("raw"), token },
        { QStringLiteral("sent"), sent },
        { QStringLiteral("decoded"), decoded },
        { QStringLiteral("unpadded"), decoded.left(decoded.size() - 1) },
        { QStringLiteral("forged"),
          token + QByteArray::fromPercentEncoding(server.state().signedValue(other)).mid(other.size()) },
        { QStringLiteral("dot"), token + '.' },
    };
    // This route needs a session, so the status tells whether the bearer value was accepted.
    const HttpReply reply = server.handle(authRequest("GET", QStringLiteral("/api/auth/organization/list"),
                                                      { { "Authorization", "Bearer " + forms.value(form) } }));
    QCOMPARE(reply.status, status);
    if (status == 200) {
        // The renewal names the session, not the form it was reached by.
        QCOMPARE(authHeader(reply, "Set-Cookie"), server.state().renewSession(token));
        // And the value round-trips as the cookie.
        const HttpReply got = server.handle(authRequest("GET", QStringLiteral("/api/auth/get-session"),
                                                        { { "Cookie", "better-auth.session_token=" + sent } }));
        QCOMPARE(rec::parseJson(got.body)[QStringLiteral("session")][QStringLiteral("token")].toString(),
                 QString::fromLatin1(token));
    }
}

// The rows change the method, the cookie and the origin headers of an otherwise equal request. An
// empty code means that no error body is expected.
void TestAuthRoutes::originCheck_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("withCookie");
    QTest::addColumn<HeaderList>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const QByteArray post = "POST";
    QTest::newRow("bearer only, no origin") << post << false << HeaderList() << 200 << QString();
    // A browser attaches cookies by itself, also for requests started by other sites, so a cookie
    // without a stated origin is refused. The row above passes because a bearer header has to be
    // added on purpose.
    QTest::newRow("cookie, no origin") << post << true << HeaderList() << 403 << "MISSING_OR_NULL_ORIGIN";
    QTest::newRow("cookie, null origin") << post << true << HeaderList { { "Origin", "null" } } << 403
                                         << "MISSING_OR_NULL_ORIGIN";
    QTest::newRow("cookie, foreign origin")
        << post << true << HeaderList { { "Origin", "http://attacker.example" } } << 403 << "INVALID_ORIGIN";
    // An origin is scheme, host and port together: this row differs from the server's address in
    // the port alone, the next one in the scheme alone.
    QTest::newRow("cookie, own host on another port")
        << post << true << HeaderList { { "Origin", "http://127.0.0.1:9" } } << 403 << "INVALID_ORIGIN";
    QTest::newRow("cookie, https of the own host")
        << post << true << HeaderList { { "Origin", "https://127.0.0.1:8640" } } << 403 << "INVALID_ORIGIN";
    QTest::newRow("cookie, own origin") << post << true << HeaderList { { "Origin", "http://127.0.0.1:8640" } } << 200
                                        << QString();
    QTest::newRow("cookie, own origin by name")
        << post << true << HeaderList { { "Origin", "http://localhost:8640" } } << 200 << QString();
    QTest::newRow("cookie, web base") << post << true << HeaderList { { "Origin", "https://web.zelk.test" } } << 200
                                      << QString();
    // Without an Origin the Referer is used, and its path and query do not matter.
    QTest::newRow("cookie, own referer") << post << true
                                         << HeaderList { { "Referer", "http://127.0.0.1:8640/auth/callback?x=1" } }
                                         << 200 << QString();
    QTest::newRow("cookie, foreign referer")
        << post << true << HeaderList { { "Referer", "http://attacker.example/page" } } << 403 << "INVALID_ORIGIN";
    // When both are present the Origin decides, so a matching Referer cannot make up for a foreign
    // one.
    QTest::newRow("cookie, foreign origin wins over own referer")
        << post << true
        << HeaderList { { "Origin", "http://attacker.example" }, { "Referer", "http://127.0.0.1:8640/" } } << 403
        << "INVALID_ORIGIN";
    // Reading changes nothing, so a GET with a cookie needs no origin.
    QTest::newRow("cookie, GET") << QByteArray("GET") << true << HeaderList() << 200 << QString();
}

// Sends the row's request and checks the answer together with its effect on the server's state.
void TestAuthRoutes::originCheck()
{
    QFETCH(QByteArray, method);
    QFETCH(bool, withCookie);
    QFETCH(HeaderList, headers);
    QFETCH(int, status);
    QFETCH(QString, code);
    DevServer server(DevServer::Options { false, true, false, false, { 20, 100 } });
    // This address has a path, while an Origin header has none, so the web base row passes only if
    // the origins are compared and not the whole addresses.
    server.state().webBaseUrl = QStringLiteral("https://web.zelk.test/app");
    server.state().baseUrl = QStringLiteral("http://127.0.0.1:8640");
    const QByteArray token = server.state().createSession(QStringLiteral("usr_ada")).token.toLatin1();
    // The bearer header does not lift the check.
    headers.append({ "Authorization", "Bearer " + token });
    if (withCookie)
        headers.append({ "Cookie", "better-auth.session_token=" + server.state().signedValue(token) });
    // The GET row asks for the list; the POST rows set the active organization, a change that can
    // be looked up afterwards.
    const bool isGet = method == "GET";
    const HttpReply reply = server.handle(authRequest(
        method,
        isGet ? QStringLiteral("/api/auth/organization/list") : QStringLiteral("/api/auth/organization/set-active"),
        headers, isGet ? QByteArray() : QByteArray(R"({"organizationId":"org_acme"})")));
    QCOMPARE(reply.status, status);
    // Looks at the stored state besides the status, since a server that made the change and then
    // answered 403 would pass on the status alone.
    const bool active = server.state().workspaces.activeBySession.contains(QString::fromLatin1(token));
    // Set for an accepted POST, and for nothing else: the GET row has status 200 and still expects
    // no active organization.
    QCOMPARE(active, status == 200 && !isGet);
    if (!code.isEmpty()) {
        const QJsonObject body = rec::parseJson(reply.body).toObject();
        QCOMPARE(body[QStringLiteral("code")].toString(), code);
        // The message is fixed by the code, so the expected text is chosen from it instead of
        // taking another column.
        QCOMPARE(body[QStringLiteral("message")].toString(),
                 code == QLatin1StringView("INVALID_ORIGIN") ? QStringLiteral("Invalid origin")
                                                             : QStringLiteral("Missing or null Origin"));
    }
}

// One user for each of the three roles in org_acme; the plain member is the one refused.
void TestAuthRoutes::invitationsForOwnersAndAdmins_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<int>("status");
    QTest::newRow("owner") << "usr_ada" << 200;
    QTest::newRow("admin") << "usr_ben" << 200;
    QTest::newRow("member") << "usr_cy" << 403;
}

// Asks for the invitations and then for the members with the same token, to show that the refusal
// is about the list and not about the session.
void TestAuthRoutes::invitationsForOwnersAndAdmins()
{
    QFETCH(QString, userId);
    QFETCH(int, status);
    DevServer server;
    const QByteArray token = server.state().createSession(userId).token.toLatin1();
    const HttpReply reply = server.handle(
        authRequest("GET", QStringLiteral("/api/auth/organization/list-invitations?organizationId=org_acme"),
                    { { "Authorization", "Bearer " + token } }));
    QCOMPARE(reply.status, status);
    if (status == 403) {
        // Compares the whole body, so an extra field beside the message and the code would fail
        // too.
        QCOMPARE(rec::parseJson(reply.body),
                 QJsonValue(QJsonObject {
                     { QStringLiteral("message"),
                       QStringLiteral("You are not allowed to list invitations for this organization") },
                     { QStringLiteral("code"), QStringLiteral("YOU_ARE_NOT_ALLOWED_TO_LIST_INVITATIONS") } }));
        // The invited address must not show up in a refusal; the branch below checks that it is in
        // the list for those allowed to see it.
        QVERIFY(!reply.body.contains("new@zelk.test"));
    } else {
        QVERIFY(reply.body.contains("new@zelk.test"));
    }
    // The member list is everyone's.
    const HttpReply members
        = server.handle(authRequest("POST", QStringLiteral("/api/rpc/organization/members"),
                                    { { "Authorization", "Bearer " + token } }, R"({"organizationId":"org_acme"})"));
    QCOMPARE(members.status, 200);
}

// Requests two links for one address, uses the first twice, and moves the second one's expiry back
// to see each reason for a refusal.
void TestAuthRoutes::linksAreOneTimeAndExpire()
{
    DevServer server;
    server.state().baseUrl = QStringLiteral("http://127.0.0.1:1");
    // The capital C is deliberate: the log line and the outbox below must both show the address in
    // lower case.
    const QByteArray body = R"({"email":"Cy@zelk.test","callbackURL":"http://localhost:9/auth/callback"})";
    const HeaderList json { { "Content-Type", "application/json" } };
    QStringList lines;
    // The sink writes into a local list, so it has to be replaced before this function ends.
    const Log::Sink previous = Log::setSink([&lines](const QString& line) { lines.append(line); });
    QCOMPARE(server.handle(authRequest("POST", QStringLiteral("/api/auth/sign-in/magic-link"), json, body)).status,
             200);
    // Restored before the second request, so lines holds the output of the first one alone.
    Log::setSink(previous);
    QCOMPARE(server.handle(authRequest("POST", QStringLiteral("/api/auth/sign-in/magic-link"), json, body)).status,
             200);
    // The link stands alone between blank lines, for a person reading the terminal.
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral("^\\[dev-mail\\] to cy@zelk\\.test: http.*")));
    // The line needs a neighbour on both sides, or the two lookups below would be out of range. A
    // line that is not found gives -1 and fails here as well, with the captured lines printed.
    QVERIFY2(at > 0 && at + 1 < lines.size(), qPrintable(lines.join(u'|')));
    QCOMPARE(lines.at(at - 1), QString());
    QCOMPARE(lines.at(at + 1), QString());
    const auto& outbox = server.state().signIn.outbox;
    // Asking again adds a second mail and leaves the first link working, as its use below shows.
    QCOMPARE(outbox.size(), 2);
    QCOMPARE(outbox.at(0).to, QStringLiteral("cy@zelk.test"));

    // A person opens these in a browser: a refusal is a page saying why.
    const auto refusedFor = [](const HttpReply& reply, const char* why) {
        // All three must hold: the status, an HTML page, and the sentence with the given reason.
        return reply.status == 400 && authHeader(reply, "Content-Type").startsWith("text/html")
            && reply.body.contains(QByteArray("This sign-in link is ") + why);
    };
    const QString first = QUrl(outbox.at(0).link).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    // The first opening redirects; the same request once more is refused as used.
    QCOMPARE(server.handle(authRequest("GET", first)).status, 302);
    QVERIFY(refusedFor(server.handle(authRequest("GET", first)), "used"));

    // The second link, past its time, and then long past it.
    const QString secondToken = QUrlQuery(QUrl(outbox.at(1).link)).queryItemValue(QStringLiteral("token"));
    // Changes the stored expiry instead of waiting. One second past it, the link is still known
    // and is called expired.
    server.state().signIn.links[secondToken].expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
    const QString second = QUrl(outbox.at(1).link).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    QVERIFY(refusedFor(server.handle(authRequest("GET", second)), "expired"));
    // Once a link's whole lifetime has passed again since its expiry, plus a second, the answer
    // changes from expired to invalid, the same as for a token never issued.
    server.state().signIn.links[secondToken].expiresAt
        = QDateTime::currentDateTimeUtc().addSecs(-SignInStore::kLinkSeconds - 1);
    QVERIFY(refusedFor(server.handle(authRequest("GET", second)), "invalid"));
    QVERIFY(refusedFor(server.handle(authRequest("GET", QStringLiteral("/api/auth/magic-link/verify?token=made-up"))),
                       "invalid"));
    // A request without any token gets the same page as one with an unknown token.
    QVERIFY(refusedFor(server.handle(authRequest("GET", QStringLiteral("/api/auth/magic-link/verify"))), "invalid"));
}

namespace {

// A desktop client's sign-in: the poll's start, and the cookie it set, which
// that client's link request carries back.
struct PollStart {
    // Used to ask whether the sign-in is done; the cookie is what ties a link request to this
    // poll.
    QString pollingId;
    QByteArray cookie;
};

// Keeps the part of Set-Cookie before the first ';', which is the name=value pair that a Cookie
// header needs.
PollStart startPoll(DevServer& server, const char* email)
{
    const HttpReply reply = server.handle(authRequest("POST", QStringLiteral("/api/auth/mobile-session/init"),
                                                      { { "Content-Type", "application/json" } },
                                                      QByteArray(R"({"email":")") + email + "\"}"));
    const QByteArray setCookie = authHeader(reply, "Set-Cookie");
    return { rec::parseJson(reply.body)[QStringLiteral("pollingId")].toString(), setCookie.split(';').first() };
}

// Asks for a sign-in mail and gives the status alone, so callers can loop until it is refused. An
// empty cookie stands for a client that has no poll.
int requestLink(DevServer& server, const char* email, const QByteArray& cookie)
{
    HeaderList headers { { "Content-Type", "application/json" } };
    // A request with a cookie also names the server's own origin, as a browser would. This reads
    // baseUrl, so a test has to set it before it passes a cookie.
    if (!cookie.isEmpty())
        headers += { { "Cookie", cookie }, { "Origin", server.state().baseUrl.toLatin1() } };
    return server
        .handle(authRequest("POST", QStringLiteral("/api/auth/sign-in/magic-link"), headers,
                            QByteArray(R"({"email":")") + email + R"(","callbackURL":"http://localhost:9/cb"})"))
        .status;
}

// A body that is not a JSON object comes back as an empty object, whose "verified" reads as false.
QJsonObject poll(DevServer& server, const QString& id)
{
    return rec::parseJson(server.handle(authRequest("GET", QStringLiteral("/api/auth/mobile-session?id=") + id)).body)
        .toObject();
}

} // namespace

// Opening a link verifies the poll its own client started and no other: not
// a poll someone else started for the same address before, nor one started
// after the link was sent.
void TestAuthRoutes::linkVerifiesOnlyItsOwnPoll()
{
    DevServer server;
    server.state().baseUrl = QStringLiteral("http://127.0.0.1:1");
    // The order matters: this poll exists before the requester's own one, and the late one starts
    // after the link was sent, so a match by address alone would be caught on either side.
    const PollStart stranger = startPoll(server, "ada@zelk.test");
    const PollStart ada = startPoll(server, "ada@zelk.test");
    QVERIFY(ada.cookie.startsWith("zelk.sign-in-poll="));
    // Ties the first link to Ada's poll through the cookie; the address is the same for all three
    // polls.
    QCOMPARE(requestLink(server, "ada@zelk.test", ada.cookie), 200);
    const PollStart late = startPoll(server, "ada@zelk.test");
    // A link asked for with someone else's poll cookie does not take it over.
    QCOMPARE(requestLink(server, "ada@zelk.test", ada.cookie), 200);
    const QString link
        = QUrl(server.state().signIn.outbox.at(0).link).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    QCOMPARE(server.handle(authRequest("GET", link)).status, 302);

    // The client that polls gets its session here, although the link was opened by a request
    // without its cookie.
    const QJsonObject own = poll(server, ada.pollingId);
    QCOMPARE(own[QStringLiteral("verified")].toBool(), true);
    const QString token = own[QStringLiteral("session")][QStringLiteral("token")].toString();
    // The token must belong to a session the server knows, not just be present in the answer.
    QVERIFY(server.state().session(token.toLatin1()));
    // The whole object is compared, so an unverified poll that gave away a session beside its
    // false would fail too.
    for (const PollStart& other : { stranger, late })
        QCOMPARE(poll(server, other.pollingId), QJsonObject({ { QStringLiteral("verified"), false } }));

    // The second link, whose request named a poll already linked, verifies
    // the browser that opens it and no poll, with a session of its own.
    const QString second
        = QUrl(server.state().signIn.outbox.at(1).link).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    const HttpReply opened = server.handle(authRequest("GET", second));
    QCOMPARE(opened.status, 302);
    // Opening the second link must not hand this browser the session that the first link gave to
    // Ada's client.
    QVERIFY(!authHeader(opened, "Set-Cookie").contains(token.toLatin1()));
    for (const PollStart& other : { stranger, late })
        QCOMPARE(poll(server, other.pollingId), QJsonObject({ { QStringLiteral("verified"), false } }));

    // With --auto-verify the same: the requester's own poll only.
    server.state().signIn.autoVerify = true;
    // Two polls for one address again, and this time no link is opened: the request itself has to
    // verify the poll whose cookie it carries.
    const PollStart quick = startPoll(server, "ben@zelk.test");
    const PollStart idle = startPoll(server, "ben@zelk.test");
    QCOMPARE(requestLink(server, "ben@zelk.test", quick.cookie), 200);
    QCOMPARE(poll(server, quick.pollingId)[QStringLiteral("verified")].toBool(), true);
    QCOMPARE(poll(server, idle.pollingId)[QStringLiteral("verified")].toBool(), false);
}

// Sign-in mails to one address are limited per minute and per requester
// (its poll, else its peer): five strangers' requests leave the person's own
// request from their own poll going out, and a second device of theirs too;
// a ceiling holds for everyone together, and another address is not held up.
void TestAuthRoutes::mailsToOneAddressRateLimited()
{
    DevServer server;
    server.state().baseUrl = QStringLiteral("http://127.0.0.1:1");
    int sent = 0;
    // Requests without a poll cookie all come from the same loopback peer, so they count as one
    // requester. The bound of 300 ends the loop if no limit ever takes hold.
    while (sent < 300 && requestLink(server, "cy@zelk.test", {}) == 200)
        ++sent;
    QCOMPARE(sent, SignInStore::kMailsPerWindow);
    QCOMPARE(requestLink(server, "cy@zelk.test", {}), 429);
    // Refused requests put no mail in the outbox.
    QCOMPARE(server.state().signIn.outbox.size(), SignInStore::kMailsPerWindow);
    // A new poll makes a new requester with a count of its own, so this passes although the peer
    // is the same one that was just refused.
    QCOMPARE(requestLink(server, "cy@zelk.test", startPoll(server, "cy@zelk.test").cookie), 200);
    QCOMPARE(requestLink(server, "cy@zelk.test", startPoll(server, "cy@zelk.test").cookie), 200);
    // Both limits belong to the address written to; this mail is therefore not part of the sum
    // below.
    QCOMPARE(requestLink(server, "ben@zelk.test", {}), 200);

    // Polls started anew for each request stop at the ceiling.
    int more = 0;
    // Every pass starts a new poll, so the limit for one requester is not reached and the
    // address's ceiling has to end the loop.
    while (more < 300 && requestLink(server, "cy@zelk.test", startPoll(server, "cy@zelk.test").cookie) == 200)
        ++more;
    // The ceiling covers the mails without a poll, the two from polls of their own, and those from
    // this loop. Refused requests are not in the sum, so they must not have used up any of it.
    QCOMPARE(sent + 2 + more, SignInStore::kMailsPerAddressWindow);

    // A minute on, mail goes out again.
    for (auto* table : { &server.state().signIn.mailTimes, &server.state().signIn.requesterMailTimes })
        for (QList<QDateTime>& times : *table)
            for (QDateTime& at : times)
                at = at.addSecs(-SignInStore::kMailWindowSeconds);
    // Sent without a poll, so both limits stood in its way before. It passes because the times in
    // both tables were moved back by a whole window, which spares the test the wait.
    QCOMPARE(requestLink(server, "cy@zelk.test", {}), 200);
}

// The page's words and its link into the app both have to depend on a session that is still valid.
void TestAuthRoutes::callbackPageSaysSignedInOnlyWithASession()
{
    DevServer server;
    const QByteArray token = server.state().createSession(QStringLiteral("usr_ada")).token.toLatin1();
    const QByteArray cookie = "better-auth.session_token=" + server.state().signedValue(token);
    const HttpReply with
        = server.handle(authRequest("GET", QStringLiteral("/auth/callback"), { { "Cookie", cookie } }));
    QVERIFY(with.body.contains("Signed in"));
    // This link is how the browser hands the session to the desktop app, so it contains the token
    // itself.
    QVERIFY(with.body.contains("zelk://auth/callback?token=" + token));

    // No cookie (curl -L keeps none), a forged one, an ended session.
    for (const QByteArray& sent : { QByteArray(), QByteArray("better-auth.session_token=") + token, cookie }) {
        // The last entry is the cookie that worked above. Its session is ended just before it is
        // sent, so the ending alone makes the difference.
        if (sent == cookie)
            server.state().endSession(token);
        HeaderList headers;
        // With no cookie the header is left out altogether, instead of being sent empty.
        if (!sent.isEmpty())
            headers.append({ "Cookie", sent });
        const HttpReply page = server.handle(authRequest("GET", QStringLiteral("/auth/callback"), headers));
        // The page is served with 200 either way; the text and the missing app link are what tell
        // the cases apart.
        QCOMPARE(page.status, 200);
        QVERIFY2(!page.body.contains("Signed in"), page.body.constData());
        QVERIFY(!page.body.contains("zelk://"));
    }
}

// Peer and Host are varied separately, because the route opens only when both point to this
// machine.
void TestAuthRoutes::outboxOnlyForThisMachine_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << QByteArray("127.0.0.1:8640") << 200;
    // Covers the IPv6 loopback address together with the host's name instead of its number.
    QTest::newRow("localhost name") << QStringLiteral("::1") << QByteArray("localhost:8640") << 200;
    QTest::newRow("other peer") << QStringLiteral("192.0.2.7") << QByteArray("127.0.0.1:8640") << 403;
    // The connection comes from this machine but was made under another name, as happens when a
    // web page's host name is made to resolve to 127.0.0.1. The peer's address alone would let it
    // in.
    QTest::newRow("rebound name") << QStringLiteral("127.0.0.1") << QByteArray("attacker.example:8640") << 403;
}

void TestAuthRoutes::outboxOnlyForThisMachine()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    DevServer server;
    HttpRequest r = authRequest("GET", QStringLiteral("/dev/outbox"), { { "Host", host } });
    // Replaces the loopback address that authRequest filled in.
    r.remoteAddress = QHostAddress(peer);
    QCOMPARE(server.handle(r).status, status);
}

// Runs the real program twice: once for its help text, and once as a server until it has printed
// its seeded users.
void TestAuthRoutes::executableHelpAndSeededUsers()
{
    QProcess help;
    help.start(QStringLiteral(ZELK_DEVSERVER_BIN), { QStringLiteral("--help") });
    // No clock on either wait: on a loaded machine the server can take long
    // to start and seed; the harness's time-out ends one that never prints.
    QVERIFY(help.waitForFinished(-1));
    const QByteArray text = help.readAllStandardOutput();
    // Looks for the names alone, so the help's wording can change freely. The outbox's path has to
    // be mentioned as well.
    for (const char* flag : { "--port", "--test-control", "--auto-verify", "/dev/outbox" })
        QVERIFY2(text.contains(flag), flag);

    QProcess run;
    // Any free ports: the media server's default one may be taken by a
    // server of a test running beside this one.
    run.start(QStringLiteral(ZELK_DEVSERVER_BIN),
              { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--media-port"), QStringLiteral("0") });
    QByteArray out;
    // Output comes in pieces, so it is collected until the last address appears. If the program
    // fails to start or ends early, the wait gives false and the checks below fail on what is
    // missing.
    while (!out.contains("dee@zelk.test") && run.waitForReadyRead(-1))
        out += run.readAllStandardOutput();
    // The server runs until it is stopped. Waiting afterwards lets the process end before its
    // QProcess is destroyed.
    run.kill();
    run.waitForFinished();
    const QList<QByteArray> lines = out.split('\n');
    // Compares whole lines, so each address has to stand alone on its line, ready to be copied
    // from the terminal.
    for (const char* email : { "ada@zelk.test", "ben@zelk.test", "cy@zelk.test", "dee@zelk.test" })
        QVERIFY2(lines.contains(email), email);
}

ZELK_TEST_GUILESS_MAIN(TestAuthRoutes)
#include "tst_auth_routes.moc"
