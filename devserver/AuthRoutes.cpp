/*
 * Signs users in through mailed links and finds the session behind a request. A client first opens
 * a poll, whose id it gets in the answer and in a cookie; its link request ties the poll to one
 * link, and opening that link creates a session that the poll hands over once. The browser that
 * opened the link gets a cookie for the same session. Polls, links, mail counts and the outbox are
 * kept in state.signIn, and expired polls and links are swept by the handlers rather than by a
 * timer. A separate check refuses requests with cookies that come from a foreign origin.
 */
#include "AuthRoutes.h"

#include "JsonInput.h"
#include "Routes.h"

#include "model/Log.h"
#include "model/Record.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace devserver {

namespace {

constexpr QLatin1StringView kAppScheme { "zelk" };

// A version-4 UUID from the system's random source.
QString randomPollingId()
{
    QByteArray raw(16, Qt::Uninitialized);
    for (char& c : raw)
        c = char(QRandomGenerator::system()->bounded(256));
    // The upper four bits of this byte hold the version, so 0xab becomes 0x4b.
    raw[6] = char((raw[6] & 0x0f) | 0x40);
    // The upper two bits of this byte hold the variant, so 0xff becomes 0xbf.
    raw[8] = char((raw[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(raw).toString(QUuid::WithoutBraces);
}

QString normalisedEmail(const QString& email) { return email.trimmed().toLower(); }

std::optional<QByteArray> cookieValue(const HttpRequest& request, QLatin1StringView name)
{
    // Goes through every Cookie header, as a request may carry several; the first pair with the
    // name wins.
    for (const auto& [key, value] : request.headers) {
        if (key.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& pair : value.split(';')) {
            const qsizetype eq = pair.indexOf('=');
            // Only the first "=" separates name and value, so "a=b=c" gives "b=c". A pair without
            // "=" or without a name is skipped.
            if (eq > 0 && pair.left(eq).trimmed() == QByteArrayView(name.data(), name.size()))
                return pair.mid(eq + 1).trimmed();
        }
    }
    return std::nullopt;
}

bool hasControl(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Only where the link may send a browser: this machine, or a path here. The
// parsed address, re-encoded, is what goes into a Location header later.
std::optional<QUrl> localCallback(const QString& text)
{
    // CR LF would end the Location header and start others.
    if (hasControl(text))
        return std::nullopt;
    // Strict mode rejects a malformed address instead of repairing it into something the text did
    // not say.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    if (text.startsWith(QLatin1Char('/'))) {
        // "//host" names another host although it starts with a slash, and browsers read a
        // backslash as a slash, so "/\host" would lead there too. A path such as "/welcome?x=1"
        // passes.
        if (text.startsWith(QLatin1StringView("//")) || text.contains(QLatin1Char('\\')) || !url.isRelative()
            || !url.host().isEmpty())
            return std::nullopt;
        return url;
    }
    // Addresses with any other scheme, or with none, stop here.
    if (url.scheme() != QLatin1StringView("http") && url.scheme() != QLatin1StringView("https"))
        return std::nullopt;
    const QString host = url.host();
    if (host != QLatin1StringView("localhost") && !QHostAddress(host).isLoopback())
        return std::nullopt;
    return url;
}

QJsonObject userJson(const DevServerState& state, User user)
{
    // The user was passed by value, so making the address absolute leaves the stored user
    // unchanged.
    if (user.image)
        user.image = state.absolute(*user.image);
    return rec::encode(user).toObject();
}

QString sessionId(const QString& token)
{
    // Derived from the token, so one session has the same id in every answer without it being
    // stored, and the token cannot be read back from it. 24 hexadecimal digits keep 96 bits of the
    // hash.
    return QStringLiteral("ses_")
        + QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
}

void dropExpired(SignInStore& store)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A poll goes as soon as it expires, and the code that looks polls up does not test their
    // expiry again, so its handlers must sweep first. Links outlast their expiry and are tested
    // when opened.
    store.pending.removeIf([&now](const auto& it) { return it.value().expiresAt <= now; });
    // Used and expired links stay one more lifetime, so that opening one
    // again can say which it is.
    store.links.removeIf(
        [&now](const auto& it) { return it.value().expiresAt.addSecs(SignInStore::kLinkSeconds) <= now; });
}

// Signs the e-mail's owner in with a session of its own, handed to the one
// poll the link was requested for (if that poll is still waiting).
DevSession verifyEmail(DevServerState& state, const QString& email, const std::optional<QString>& pollingId)
{
    // The result is used without a test, so callers must first make sure that the address has a
    // user; both callers here do.
    const std::optional<User> user = state.userByEmail(email);
    const DevSession session = state.createSession(user->id);
    if (pollingId) {
        const auto it = state.signIn.pending.find(*pollingId);
        // If the poll was swept, belongs to another address or already holds a token, the session
        // is still created and returned, but no poll receives it.
        if (it != state.signIn.pending.end() && it->email == normalisedEmail(email) && !it->sessionToken)
            it->sessionToken = session.token;
    }
    return session;
}

// The poll this client opened for `email`, named by the cookie its start
// set, unless a link was sent for it already.
std::optional<QString> ownPoll(DevServerState& state, const HttpRequest& request, const QString& email)
{
    const std::optional<QByteArray> id = cookieValue(request, SignInStore::kPollCookie);
    if (!id)
        return std::nullopt;
    const auto it = state.signIn.pending.find(QString::fromLatin1(*id));
    // The address must arrive normalised, as it is compared exactly.
    if (it == state.signIn.pending.end() || it->email != email || it->linked)
        return std::nullopt;
    // Claims the poll for the link about to be made. A second link requested by the same client
    // still signs its browser in, but is tied to no poll.
    it->linked = true;
    return it->pollingId;
}

// Who asks for a mail to `to`: the poll its client opened for that
// address, else its peer address.
QString mailRequester(const SignInStore& store, const HttpRequest& request, const QString& to)
{
    // Unlike ownPoll this ignores the linked mark and changes nothing, so repeated requests by one
    // client keep counting against the same poll. The prefixes keep poll ids and peer addresses
    // apart in the counts.
    if (const std::optional<QByteArray> id = cookieValue(request, SignInStore::kPollCookie)) {
        const auto it = store.pending.constFind(QString::fromLatin1(*id));
        if (it != store.pending.constEnd() && it->email == to)
            return QStringLiteral("poll:") + it->pollingId;
    }
    return QStringLiteral("peer:") + request.remoteAddress.toString();
}

// Whether another mail may go to `to` now for `requester`; counts it when so.
bool mayMail(SignInStore& store, const QString& to, const QString& requester)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Sweeps the times of all addresses and not just this one, then drops the emptied lists, so
    // old addresses do not accumulate in the tables.
    for (QHash<QString, QList<QDateTime>>* table : { &store.mailTimes, &store.requesterMailTimes }) {
        for (QList<QDateTime>& times : *table)
            times.removeIf([&now](const QDateTime& at) { return at.addSecs(SignInStore::kMailWindowSeconds) <= now; });
        table->removeIf([](const auto& it) { return it.value().isEmpty(); });
    }
    // Both lookups add an empty list when there is none. If the mail is then refused, the next
    // call sweeps these lists away again.
    QList<QDateTime>& all = store.mailTimes[to];
    QList<QDateTime>& own = store.requesterMailTimes[to + QLatin1Char('\n') + requester];
    // The first limit counts this requester's mails to the address, the second the mails of all
    // requesters to it. A refused request adds no time to either list, so asking again does not
    // lengthen the wait.
    if (own.size() >= SignInStore::kMailsPerWindow || all.size() >= SignInStore::kMailsPerAddressWindow)
        return false;
    all.append(now);
    own.append(now);
    return true;
}

HttpReply initMobileSession(DevServerState& state, const HttpRequest& request)
{
    if (auto refused = jsonTypeRefusal(request))
        return *refused;
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    const std::optional<QString> email = requiredString(std::get<QJsonObject>(body), QLatin1StringView("email"));
    if (!email)
        return HttpReply::error(400, QStringLiteral("An email is required"));
    dropExpired(state.signIn);
    // A poll is opened whether or not the address has a user; an unknown address is refused only
    // when the link is requested. The empty last value is the session token, which verifyEmail
    // fills in.
    PendingSignIn pending { randomPollingId(), normalisedEmail(*email),
                            QDateTime::currentDateTimeUtc().addSecs(SignInStore::kPendingSeconds), std::nullopt };
    state.signIn.pending.insert(pending.pollingId, pending);
    // The link request that follows from the same client carries it back,
    // and its link then verifies this poll and no other.
    const QByteArray cookie = QByteArray(SignInStore::kPollCookie.data(), SignInStore::kPollCookie.size()) + '='
        + pending.pollingId.toLatin1()
        + "; Path=/api/auth; HttpOnly; SameSite=Strict; Max-Age=" + QByteArray::number(SignInStore::kPendingSeconds);
    // The id goes out twice: in the body for the app's own polling, and in the cookie so that the
    // link request can be matched to this poll.
    return HttpReply::json(200, QJsonObject { { QStringLiteral("pollingId"), pending.pollingId } })
        .withHeader("Set-Cookie", cookie);
}

HttpReply sendMagicLink(DevServerState& state, const HttpRequest& request)
{
    if (auto refused = jsonTypeRefusal(request))
        return *refused;
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    const QJsonObject& o = std::get<QJsonObject>(body);
    const std::optional<QString> email = requiredString(o, QLatin1StringView("email"));
    const std::optional<QString> callback = requiredString(o, QLatin1StringView("callbackURL"));
    if (!email || !callback)
        return HttpReply::error(400, QStringLiteral("An email and a callbackURL are required"));
    const std::optional<QUrl> callbackUrl = localCallback(*callback);
    if (!callbackUrl)
        return HttpReply::error(400, QStringLiteral("The callbackURL must point at this machine"));
    // Encoding leaves plain ASCII, the form in which the address is stored with the link and later
    // sent as a header.
    const QString encodedCallback = QString::fromLatin1(callbackUrl->toEncoded());
    // Comes before mayMail, so a request for an unknown address is not counted as a mail.
    if (!state.userByEmail(normalisedEmail(*email)))
        return HttpReply::json(400, QJsonObject { { QStringLiteral("message"), QStringLiteral("User not found") } });

    dropExpired(state.signIn);
    const QString to = normalisedEmail(*email);
    // mayMail counts the mail as it allows it, so it has to run once per mail and after every
    // other reason to refuse. With autoVerify it is skipped, because no mail is sent.
    if (!state.signIn.autoVerify && !mayMail(state.signIn, to, mailRequester(state.signIn, request, to)))
        return HttpReply::json(429,
                               QJsonObject { { QStringLiteral("message"),
                                               QStringLiteral("Too many sign-in mails to this address; "
                                                              "try again in a minute") } })
            .withHeader("Retry-After", QByteArray::number(SignInStore::kMailWindowSeconds));
    // Claimed only after the limit has let the request through: a request answered with 429 leaves
    // the poll free for the next try.
    const std::optional<QString> pollingId = ownPoll(state, request, to);
    if (state.signIn.autoVerify) {
        // The returned session is dropped here; the client fetches it through its poll.
        verifyEmail(state, to, pollingId);
        Log::line(QStringLiteral("[dev-mail] to %1: verified at once (--auto-verify)").arg(to));
    } else {
        const QString token = randomBase64Url(32);
        // The link remembers its poll, so it completes the right sign-in whichever browser opens
        // it.
        state.signIn.links.insert(
            token,
            { to, encodedCallback, QDateTime::currentDateTimeUtc().addSecs(SignInStore::kLinkSeconds), pollingId });
        // The callback is percent-encoded so that its own separators do not split the link's
        // query: "/a?b=1&c=2" is carried as "%2Fa%3Fb%3D1%26c%3D2".
        const QString link = state.baseUrl + QStringLiteral("/api/auth/magic-link/verify?token=") + token
            + QStringLiteral("&callbackURL=") + QString::fromLatin1(QUrl::toPercentEncoding(encodedCallback));
        // Blank lines around it, so a person finds it among the request lines.
        Log::line(QString());
        Log::line(QStringLiteral("[dev-mail] to %1: %2").arg(to, link));
        Log::line(QString());
        state.signIn.outbox.append({ to, link, QDateTime::currentDateTimeUtc() });
        // One mail is added per request, so removing the oldest one is enough to keep to the
        // limit.
        if (state.signIn.outbox.size() > SignInStore::kOutboxLimit)
            state.signIn.outbox.removeFirst();
    }
    return HttpReply::json(200, QJsonObject { { QStringLiteral("status"), true } });
}

// A person opens the link in a browser: a refusal is a page, not JSON.
HttpReply linkRefused(const QString& what)
{
    // The word is inserted into the page without escaping, so callers must pass a fixed word and
    // not text from a request.
    HttpReply reply = privatePage(
        htmlPage(QStringLiteral("Sign-in link ") + what,
                 QStringLiteral("<h1>This sign-in link is %1</h1><p>Ask the app for a new link.</p>").arg(what)));
    reply.status = 400;
    return reply;
}

HttpReply openMagicLink(DevServerState& state, const HttpRequest& request)
{
    dropExpired(state.signIn);
    const QString token = request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const auto it = state.signIn.links.find(token);
    if (token.isEmpty() || it == state.signIn.links.end())
        return linkRefused(QStringLiteral("invalid"));
    // Tested before the expiry, so a link that was used and has since expired is reported as used.
    if (it->used)
        return linkRefused(QStringLiteral("used"));
    if (it->expiresAt <= QDateTime::currentDateTimeUtc())
        return linkRefused(QStringLiteral("expired"));
    // Set before the remaining steps, so a link works once even if its user turns out to be gone.
    it->used = true;
    // Copied, so the steps below do not depend on the iterator while verifyEmail changes the
    // state.
    const MagicLink link = *it;
    // The user may have gone since the mail was sent, and verifyEmail needs one to exist.
    if (!state.userByEmail(link.email))
        return linkRefused(QStringLiteral("invalid"));
    const DevSession session = verifyEmail(state, link.email, link.pollingId);
    // The callback named when the link was sent, not one added to the link since.
    return HttpReply::bytes(302, {}, {})
        .withHeader("Location", QUrl(link.callbackURL, QUrl::StrictMode).toEncoded())
        .withHeader("Set-Cookie", state.renewSession(session.token.toLatin1()))
        .withHeader("Cache-Control", "no-store");
}

HttpReply pollMobileSession(DevServerState& state, const HttpRequest& request)
{
    dropExpired(state.signIn);
    const QString id = request.query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    const auto it = state.signIn.pending.find(id);
    if (id.isEmpty() || it == state.signIn.pending.end())
        return HttpReply::error(404, QStringLiteral("Unknown sign-in"));
    // Tells the client to keep polling; a 404 means that the sign-in is unknown, has expired or
    // was already handed over.
    if (!it->sessionToken)
        return HttpReply::json(200, QJsonObject { { QStringLiteral("verified"), false } });
    // Read before the erase below, which invalidates both the iterator and the token it refers to.
    const std::optional<DevSession> session = state.session(it->sessionToken->toLatin1());
    // Handed over once: a leaked polling id cannot fetch the session later.
    state.signIn.pending.erase(it);
    // The session may have ended between the opening of the link and this poll. The poll is spent
    // all the same.
    if (!session)
        return HttpReply::error(404, QStringLiteral("Unknown sign-in"));
    return HttpReply::json(
        200,
        QJsonObject {
            { QStringLiteral("verified"), true },
            { QStringLiteral("session"),
              QJsonObject { { QStringLiteral("token"), session->token },
                            { QStringLiteral("userId"), session->userId },
                            { QStringLiteral("user"), userJson(state, *state.user(session->userId)) } } },
        });
}

HttpReply getSession(DevServerState& state, const HttpRequest& request)
{
    const std::optional<DevSession> session = sessionOfRequest(state, request);
    // Having no session is a normal answer here and not an error: status 200 with a bare JSON
    // null, which is neither an object nor an array and is therefore written as bytes.
    if (!session)
        return HttpReply::bytes(200, QByteArrayLiteral("null"), QByteArrayLiteral("application/json"));
    return HttpReply::json(200,
                           QJsonObject {
                               { QStringLiteral("session"),
                                 QJsonObject { { QStringLiteral("id"), sessionId(session->token) },
                                               { QStringLiteral("expiresAt"), rec::encode(session->expiresAt) },
                                               { QStringLiteral("token"), session->token } } },
                               { QStringLiteral("user"), userJson(state, *state.user(session->userId)) },
                           });
}

HttpReply signOut(DevServerState& state, const HttpRequest& request)
{
    if (const std::optional<DevSession> session = sessionOfRequest(state, request)) {
        state.endSession(session->token.toLatin1());
        // The active workspace is kept by token in a store of its own, so its entry has to be
        // removed along with the session.
        state.workspaces.activeBySession.remove(session->token);
    }
    // The cookie is expired even when no session was found, so a browser with a stale cookie gets
    // rid of it.
    return HttpReply::json(200, QJsonObject { { QStringLiteral("success"), true } })
        .withHeader("Set-Cookie", DevServerState::expiredSessionCookie());
}

HttpReply outbox(DevServerState& state, const HttpRequest& request)
{
    if (!fromThisMachine(request))
        return HttpReply::error(403, QStringLiteral("The outbox is only served to this machine"));
    const QList<OutboxMail>& mails = state.signIn.outbox;
    // Either the query or the Accept header selects JSON. That list runs from the oldest mail to
    // the newest, while the page below starts with the newest.
    if (request.query.queryItemValue(QStringLiteral("format")) == QLatin1StringView("json")
        || request.header("Accept").contains("application/json")) {
        QJsonArray list;
        for (const OutboxMail& m : mails)
            list.append(QJsonObject { { QStringLiteral("to"), m.to },
                                      { QStringLiteral("link"), m.link },
                                      { QStringLiteral("sentAt"), rec::encode(m.sentAt) } });
        return HttpReply::json(200, list).withHeader("Cache-Control", "no-store");
    }
    QString rows;
    // All three values go into one arg() call on purpose: a link contains sequences such as "%2F",
    // and with chained calls a "%" followed by a digit could be taken for the next placeholder.
    for (auto it = mails.crbegin(); it != mails.crend(); ++it)
        rows += QStringLiteral("<li>%1 to %2: <a href=\"%3\">Sign in</a></li>")
                    .arg(it->sentAt.toString(Qt::ISODate), it->to.toHtmlEscaped(), it->link.toHtmlEscaped());
    return privatePage(htmlPage(QStringLiteral("Outbox"),
                                QStringLiteral("<h1>Sign-in mails</h1><ul>") + rows + QStringLiteral("</ul>")));
}

HttpReply callbackPage(DevServerState& state, const HttpRequest& request)
{
    // Only the cookie is read and no bearer token, as the page is meant for the browser that
    // opened the link.
    const std::optional<QByteArray> cookie = cookieValue(request, DevServerState::kSessionCookie);
    const std::optional<DevSession> session = cookie ? state.sessionOfCookie(*cookie) : std::nullopt;
    if (!session) {
        // A browser without the cookie (curl -L keeps none) cannot tell; the
        // app learns of an opened link by its own polling.
        return privatePage(htmlPage(QStringLiteral("No session here"),
                                    QStringLiteral("<h1>No session in this browser</h1>"
                                                   "<p>If the app is waiting for this link, it signs in by itself. "
                                                   "Otherwise ask the app for a new link.</p>")));
    }
    // The token is percent-encoded to survive as a query value, and the whole link is escaped
    // again below for the HTML attribute.
    const QString link = kAppScheme + QStringLiteral("://auth/callback?token=")
        + QString::fromLatin1(QUrl::toPercentEncoding(session->token));
    return privatePage(
        htmlPage(QStringLiteral("Signed in"),
                 QStringLiteral("<h1>Signed in, return to the app</h1><p><a href=\"%1\">Open in app</a></p>")
                     .arg(link.toHtmlEscaped())));
}

} // namespace

std::optional<DevSession> sessionOfRequest(DevServerState& state, const HttpRequest& request)
{
    const QByteArray bearer = request.bearerToken();
    // A bearer token takes precedence: if it is not valid, the request has no session, even when a
    // valid cookie comes with it.
    if (!bearer.isEmpty())
        return state.session(bearer);
    const std::optional<QByteArray> cookie = cookieValue(request, DevServerState::kSessionCookie);
    return cookie && !cookie->isEmpty() ? state.sessionOfCookie(*cookie) : std::nullopt;
}

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const auto port = [](const QUrl& u) { return u.port(u.scheme() == QLatin1StringView("https") ? 443 : 80); };
    return a.scheme() == b.scheme() && a.host() == b.host() && port(a) == port(b);
}

bool isTrustedOrigin(const DevServerState& state, const QUrl& origin)
{
    // An origin without a host or with another scheme is turned down before anything is compared.
    if (!origin.isValid() || origin.host().isEmpty()
        || (origin.scheme() != QLatin1StringView("http") && origin.scheme() != QLatin1StringView("https")))
        return false;
    const QUrl own(state.baseUrl);
    QUrl ownByName = own;
    ownByName.setHost(QStringLiteral("localhost"));
    if (sameOrigin(origin, own) || sameOrigin(origin, ownByName))
        return true;
    // The web address is optional; when it is empty, only the server's own two origins count.
    return !state.webBaseUrl.isEmpty() && sameOrigin(origin, QUrl(state.webBaseUrl));
}

HttpReply originRefusal(const char* message, const char* code)
{
    return HttpReply::json(403,
                           QJsonObject { { QStringLiteral("message"), QLatin1StringView(message) },
                                         { QStringLiteral("code"), QLatin1StringView(code) } });
}

} // namespace

std::optional<HttpReply> refusedByOriginCheck(const DevServerState& state, const HttpRequest& request)
{
    // Browsers attach cookies by themselves, even to requests that another site starts, so only
    // requests with a Cookie header are judged. An empty result means that the request may go on.
    if (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS"
        || request.headerCount("Cookie") == 0)
        return std::nullopt;
    // A bearer token does not lift the check: the cookie may still be what
    // the server goes by.
    QByteArray origin = request.header("Origin");
    // The Referer is a full address with a path, which does no harm: sameOrigin looks at scheme,
    // host and port only.
    if (origin.isEmpty())
        origin = request.header("Referer");
    // Browsers send the word "null" for pages without an origin of their own, such as sandboxed
    // frames.
    if (origin.isEmpty() || origin == "null")
        return originRefusal("Missing or null Origin", "MISSING_OR_NULL_ORIGIN");
    if (!isTrustedOrigin(state, QUrl(QString::fromLatin1(origin), QUrl::StrictMode)))
        return originRefusal("Invalid origin", "INVALID_ORIGIN");
    return std::nullopt;
}

void addAuthRoutes(Router& router, DevServerState& state)
{
    // Unlike the profile routes, these are not wrapped in authenticated(): most of them serve
    // callers who have no session yet, and the handlers that want one look it up themselves.
    const auto on = [&router, &state](QByteArray method, const char* path,
                                      HttpReply (*handler)(DevServerState&, const HttpRequest&)) {
        router.add(std::move(method), QLatin1StringView(path),
                   [&state, handler](const HttpRequest& r, const RouteParams&) { return handler(state, r); });
    };
    on("POST", "/api/auth/mobile-session/init", initMobileSession);
    on("POST", "/api/auth/sign-in/magic-link", sendMagicLink);
    on("GET", "/api/auth/magic-link/verify", openMagicLink);
    on("GET", "/api/auth/mobile-session", pollMobileSession);
    on("GET", "/api/auth/get-session", getSession);
    on("POST", "/api/auth/sign-out", signOut);
    on("GET", "/dev/outbox", outbox);
    on("GET", "/auth/callback", callbackPage);
}

} // namespace devserver
