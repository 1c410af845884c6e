/*
 * Carries out sign-in and sign-out against the server and judges what its replies say about a
 * session. The structs at the top are the JSON bodies and replies. Session checks fetch the raw
 * reply and pass it to userFromSessionReply, which tells a reply without a session from one that
 * cannot be decoded. For a mobile sign-in, initMobileSession has to come first, because
 * pollMobileSession needs the id it returns; a verified poll then hands the token to the HTTP
 * client.
 */
#include "AuthService.h"

#include "api/AppConfig.h"
#include "api/HttpSession.h"
#include "model/ClientError.h"
#include "model/Log.h"
#include "model/Record.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringDecoder>

namespace {

// The session object is optional in SessionResponse, but once it is present all three of these
// keys are required.
struct SessionInfo {
    QString id;
    QDateTime expiresAt;
    QString token;

    static constexpr const char* kTypeName = "SessionInfo";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table
            = rec::FieldTable { req("id", &SessionInfo::id), req("expiresAt", &SessionInfo::expiresAt),
                                req("token", &SessionInfo::token) };
        return table;
    }
};

// Both parts are optional so that a reply without them still decodes; userFromSessionReply then
// answers noSession instead of a decoding error.
struct SessionResponse {
    std::optional<SessionInfo> session;
    std::optional<User> user;

    static constexpr const char* kTypeName = "SessionResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table
            = rec::FieldTable { opt("session", &SessionResponse::session), opt("user", &SessionResponse::user) };
        return table;
    }
};

struct InitResponse {
    QString pollingId;

    static constexpr const char* kTypeName = "InitResponse";
    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("pollingId", &InitResponse::pollingId) };
        return table;
    }
};

struct EmailBody {
    QString email;

    static constexpr const char* kTypeName = "EmailBody";
    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("email", &EmailBody::email) };
        return table;
    }
};

struct MagicLinkRequest {
    QString email;
    QString callbackURL;

    static constexpr const char* kTypeName = "MagicLinkRequest";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable { req("email", &MagicLinkRequest::email),
                                                    req("callbackURL", &MagicLinkRequest::callbackURL) };
        return table;
    }
};

struct UserData {
    QString id;
    QString email;
    std::optional<QString> name;
    std::optional<QString> handle;
    std::optional<QString> image;
    std::optional<QString> avatarGradient;
    // Kept as text so that a value UserStatus does not know cannot fail the poll; the user then
    // simply gets no status.
    std::optional<QString> status;

    static constexpr const char* kTypeName = "UserData";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &UserData::id),         req("email", &UserData::email),
            opt("name", &UserData::name),     opt("handle", &UserData::handle),
            opt("image", &UserData::image),   opt("avatarGradient", &UserData::avatarGradient),
            opt("status", &UserData::status),
        };
        return table;
    }
};

struct SessionData {
    QString token;
    QString userId;
    UserData user;

    static constexpr const char* kTypeName = "SessionData";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table
            = rec::FieldTable { req("token", &SessionData::token), req("userId", &SessionData::userId),
                                req("user", &SessionData::user) };
        return table;
    }
};

// Only verified is required, so the reply for a link that nobody has opened yet decodes without a
// session.
struct PollResponse {
    bool verified = false;
    std::optional<SessionData> session;

    static constexpr const char* kTypeName = "PollResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table
            = rec::FieldTable { req("verified", &PollResponse::verified), opt("session", &PollResponse::session) };
        return table;
    }
};

// Invalid UTF-8 reads as nothing at all.
std::optional<QString> utf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes count as an error; a decoder with
    // state would hold it back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The get-session reply: only an exact 200 with a user is a session.
User userFromSessionReply(const RawResponse& reply)
{
    if (reply.response.statusCode != 200)
        throw AuthError::noSession();
    // Bytes that are not UTF-8 become empty text here, so they end as noSession, like an empty
    // body or a bare null. The match is exact: null followed by a line break goes on to the
    // decoder.
    const QString text = utf8(reply.data).value_or(QString());
    if (text.isEmpty() || text == QLatin1StringView("null"))
        throw AuthError::noSession();
    SessionResponse decoded;
    try {
        decoded = rec::decode<SessionResponse>(reply.data);
    } catch (const rec::DecodeError& e) {
        // Thrown as an APIError, not an AuthError, so checkSessionOutcome reports a garbled reply
        // as failed and not as a refusal of the token.
        throw APIError::decodingError(e);
    }
    if (!decoded.user)
        throw AuthError::noSession();
    return *decoded.user;
}

const QString kGetSessionPath = QStringLiteral("api/auth/get-session");

} // namespace

QCoro::Task<User> AuthService::getSession()
{
    // The reply comes back with whatever status it had, and a 401 and a 500 both end as noSession
    // here. Callers that must tell them apart use checkSessionOutcome.
    const RawResponse reply = co_await m_api->requestRaw(HTTPMethod::GET, kGetSessionPath);
    co_return userFromSessionReply(reply);
}

QCoro::Task<User> AuthService::sessionForToken(QString token)
{
    // Asked with this token alone; the held one and the client stay as they are.
    QHash<QString, QString> headers { { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token } };
    const RawResponse reply
        = co_await m_api->requestRaw(HTTPMethod::GET, kGetSessionPath, std::nullopt, std::move(headers), false);
    co_return userFromSessionReply(reply);
}

QCoro::Task<std::optional<User>> AuthService::checkSession()
{
    const SessionCheck check = co_await checkSessionOutcome();
    if (check.outcome != SessionCheck::Outcome::signedIn)
        Log::line(QStringLiteral("[Auth] No valid session: ") + check.errorDescription);
    co_return check.user;
}

QCoro::Task<AuthService::SessionCheck> AuthService::checkSessionOutcome()
{
    // Starts with the outcome failed, so a path that sets no outcome makes no judgement of the
    // token.
    SessionCheck check;
    try {
        const RawResponse reply = co_await m_api->requestRaw(HTTPMethod::GET, kGetSessionPath);
        // Only a refusal of the session, or a reply without one, judges the
        // token. Any other status (a server in trouble, a rate limit, a
        // proxy's page) says nothing about it.
        const int status = reply.response.statusCode;
        if (status == 401 || status == 403)
            throw AuthError::noSession();
        // A 503, for example, leaves here as failed with the text of the HTTP error, and the user
        // stays empty.
        if (status != 200) {
            check.errorDescription = APIError::httpError(status, reply.data).errorDescription();
            co_return check;
        }
        check.user = userFromSessionReply(reply);
        // Set after the user is in place: the line above can throw, and signedIn must not be
        // reported without a user.
        check.outcome = SessionCheck::Outcome::signedIn;
    } catch (const AuthError& e) {
        // Reached for a 401 or 403, and also for a 200 in which userFromSessionReply found no
        // user.
        check.outcome = SessionCheck::Outcome::refused;
        check.errorDescription = e.errorDescription();
    } catch (...) {
        // Transport errors and undecodable replies land here; only the text is filled in.
        check.errorDescription = describeError(std::current_exception());
    }
    co_return check;
}

QCoro::Task<QString> AuthService::initMobileSession(QString email)
{
    // A named body: GCC 12 destroys a temporary in a co_await operand twice.
    std::optional<EmailBody> body = EmailBody { normaliseEmail(email) };
    const InitResponse r = co_await m_api->request<InitResponse, EmailBody>(
        HTTPMethod::POST, QStringLiteral("api/auth/mobile-session/init"), std::move(body), {}, false);
    co_return r.pollingId;
}

QCoro::Task<void> AuthService::sendMagicLink(QString email)
{
    const QString callback = callbackURL();
    // The address is the person's: its length says enough.
    Log::line(QStringLiteral("[Auth] Requesting magic link for an address of %1 characters with callbackURL: ")
                  .arg(email.size())
              + callback);
    Log::line(QStringLiteral("[Auth] API base: ") + m_api->baseURL().toString(QUrl::FullyEncoded));
    const QJsonValue body = rec::encode(MagicLinkRequest { normaliseEmail(email), callback });
    // Asked for raw because the text of an error reply decides which failure is thrown below.
    const RawResponse reply
        = co_await m_api->requestRaw(HTTPMethod::POST, QStringLiteral("api/auth/sign-in/magic-link"), body, {}, false);
    // Any status below 400 counts as sent; the body is not looked at then.
    if (reply.response.statusCode >= 400) {
        // "Unknown error" does not pass saysUserNotFound, so an unreadable body ends as
        // magicLinkFailed.
        const QString text = utf8(reply.data).value_or(QStringLiteral("Unknown error"));
        Log::line(QStringLiteral("[Auth] Magic link error: ") + text);
        if (saysUserNotFound(text))
            throw AuthError::userNotFound();
        throw AuthError::magicLinkFailed(text);
    }
    Log::line(QStringLiteral("[Auth] Magic link sent successfully"));
}

QCoro::Task<std::optional<std::pair<QString, User>>> AuthService::pollMobileSession(QString pollingId)
{
    PollResponse poll;
    try {
        poll = co_await m_api->request<PollResponse>(
            HTTPMethod::GET, QStringLiteral("api/auth/mobile-session?id=") + APIClient::escape(pollingId), {}, false);
    } catch (...) {
        // The id is as good as the token it will fetch; keep it out of the log.
        QString text = describeError(std::current_exception());
        // Replacing an empty string would insert the mark around each character of the text, so an
        // empty id is skipped.
        if (!pollingId.isEmpty())
            text.replace(pollingId, QStringLiteral("<id>"));
        Log::line(QStringLiteral("[Auth] Poll error: ") + text);
        co_return std::nullopt;
    }
    // Verified but without a session is treated like not verified: there is no token to hand over.
    if (!poll.verified || !poll.session)
        co_return std::nullopt;

    const SessionData& s = *poll.session;
    m_api->assignSessionToken(s.token);
    // The values are matched by position, so they must follow the order in which User takes them.
    User user { s.user.id,
                s.user.email,
                s.user.name,
                s.user.handle,
                s.user.image,
                s.user.avatarGradient,
                s.user.status ? rec::parseRaw<UserStatus>(*s.user.status) : std::nullopt,
                std::nullopt };
    co_return std::make_pair(s.token, std::move(user));
}

QCoro::Task<void> AuthService::signOut()
{
    // The failure is kept and rethrown at the end: the local clean-up must run even if the server
    // cannot be reached, and co_await is not allowed inside a catch block.
    std::exception_ptr failure;
    try {
        co_await m_api->request<EmptyResponse>(HTTPMethod::POST, QStringLiteral("api/auth/sign-out"));
    } catch (...) {
        failure = std::current_exception();
    }
    // The fence first: a reply still on its way lands while the keychain
    // removes the item, and must not sign the user back in.
    clearSessionCookies();
    co_await m_api->setSessionToken(std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
}

void AuthService::clearSessionCookies() { HttpSession::cookieJar().deleteCookiesFor(m_api->baseURL()); }

QString AuthService::normaliseEmail(const QString& email)
{
    const QString lowered = email.toLower();
    qsizetype begin = 0;
    qsizetype end = lowered.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(lowered.at(begin)))
        ++begin;
    while (end > begin && blank(lowered.at(end - 1)))
        --end;
    return lowered.mid(begin, end - begin);
}

QString AuthService::callbackURL() { return AppConfig::webBaseURL() + QStringLiteral("/auth/callback"); }

bool AuthService::saysUserNotFound(const QString& serverText)
{
    const QString lower = serverText.toLower();
    // Needs "user" together with one of the three phrases: "User not found" and "New user? Sign up
    // first" match, "Email not found" does not.
    return lower.contains(QLatin1StringView("user"))
        && (lower.contains(QLatin1StringView("not found")) || lower.contains(QLatin1StringView("sign up"))
            || lower.contains(QLatin1StringView("signup")));
}
