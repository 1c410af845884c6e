#include "APIClient.h"

#include "api/AppConfig.h"
#include "api/HttpSession.h"
#include "api/LogText.h"
#include "api/Multipart.h"
#include "model/Log.h"
#include "platform/KeychainHelper.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <utility>

namespace {

// Records declared next to the one operation that uses each.

struct ProfileUpdateInput {
    QString name;
    std::optional<QString> avatarGradient;

    static constexpr const char* kTypeName = "ProfileUpdateInput";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("name", &ProfileUpdateInput::name),
            opt("avatarGradient", &ProfileUpdateInput::avatarGradient),
        };
        return table;
    }
};

// The reply of the profile update; the avatar upload answers the same keys.
struct ProfileResponse {
    QString id;
    std::optional<QString> name;
    QString email;
    std::optional<QString> image;
    std::optional<QString> avatarGradient;

    static constexpr const char* kTypeName = "ProfileResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &ProfileResponse::id),
            opt("name", &ProfileResponse::name),
            req("email", &ProfileResponse::email),
            opt("image", &ProfileResponse::image),
            opt("avatarGradient", &ProfileResponse::avatarGradient),
        };
        return table;
    }

    User toUser() const
    {
        User user;
        user.id = id;
        user.email = email;
        user.name = name;
        user.image = image;
        user.avatarGradient = avatarGradient;
        return user;
    }
};
using AvatarResponse = ProfileResponse;

struct ChannelImageResponse {
    std::optional<QString> image;

    static constexpr const char* kTypeName = "ChannelImageResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable { opt("image", &ChannelImageResponse::image) };
        return table;
    }
};

QString trimmedBase(const QUrl& base)
{
    QString text = base.toString(QUrl::FullyEncoded);
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(begin, end - begin);
}

QUrl parsedOrThrow(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        throw APIError::invalidResponse();
    return url;
}

// An absolute http(s) URL with a host, else nothing.
std::optional<QUrl> usableBaseURL(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() != QLatin1StringView("http") && url.scheme() != QLatin1StringView("https"))
        return std::nullopt;
    return url;
}

void logRequest(HTTPMethod method, const QUrl& url)
{
    Log::line(QStringLiteral("[API] ") + QString::fromLatin1(methodName(method)) + QLatin1Char(' ')
              + LogText::url(url));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Qt marks 4xx/5xx replies as errors too; only failures below the HTTP layer
// (connection, proxy) mean that no whole HTTP reply arrived.
bool isBelowHttp(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

} // namespace

struct APIClient::ReplyFlags {
    std::atomic<bool> cancelled { false };
    std::atomic<bool> timedOut { false };
    std::atomic<bool> tooLarge { false };
};

// Aborts a reply that says or turns out to be larger than any the client
// takes, before its body is held whole.
void APIClient::capReplySize(QNetworkReply* reply, const std::shared_ptr<ReplyFlags>& flags)
{
    const auto refuse = [reply, flags] {
        flags->tooLarge = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuse] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > APIClient::kMaxReplyBytes)
            refuse();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [refuse](qint64 received, qint64) {
        if (received > APIClient::kMaxReplyBytes)
            refuse();
    });
}

namespace {

std::unique_ptr<APIClient>& sharedSlot()
{
    static std::unique_ptr<APIClient> client;
    return client;
}

} // namespace

QByteArray methodName(HTTPMethod method)
{
    switch (method) {
    case HTTPMethod::GET:
        return QByteArrayLiteral("GET");
    case HTTPMethod::POST:
        return QByteArrayLiteral("POST");
    case HTTPMethod::PUT:
        return QByteArrayLiteral("PUT");
    case HTTPMethod::DELETE:
        break;
    }
    return QByteArrayLiteral("DELETE");
}

QByteArray HTTPResponse::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// ---- Creation ---------------------------------------------------------------

QUrl APIClient::resolveBaseURL(const std::optional<QUrl>& explicitURL, const std::optional<QString>& configured)
{
    if (explicitURL)
        return *explicitURL;
    if (auto url = usableBaseURL(configured))
        return *url;
    return QUrl(QString(AppConfig::kDevelopmentBaseURL));
}

APIClient& APIClient::shared()
{
    std::unique_ptr<APIClient>& slot = sharedSlot();
    static std::once_flag once;
    std::call_once(once, [&slot] {
        if (!slot)
            slot = std::make_unique<APIClient>();
    });
    return *slot;
}

APIClient& APIClient::resetShared(Options options)
{
    (void)shared();
    sharedSlot() = std::make_unique<APIClient>(std::move(options));
    return *sharedSlot();
}

APIClient::APIClient()
    : APIClient(Options())
{
}

APIClient::APIClient(Options options)
    : m_baseURL(resolveBaseURL(options.baseURL, AppConfig::value(QLatin1StringView("APIBaseURL"))))
    , m_origin(originOf(m_baseURL))
    , m_timeout(options.timeout)
    , m_keychain(std::make_unique<KeychainHelper>(options.keychain ? options.keychain : KeychainHelper::systemStore()))
{
    Log::line(QStringLiteral("[APIClient] Using base URL: ") + m_baseURL.toString(QUrl::FullyEncoded));
}

APIClient::~APIClient()
{
    // A wait on a reply that outlives its client would resume only when the
    // reply ends, and never if the network manager goes first (it goes with
    // the application), leaking every frame of the chain. Aborted here, each
    // wait resumes on the reply's next turn and, marked cancelled, throws
    // before it reads anything of this client.
    const QList<OpenReply> open = std::exchange(m_openReplies, {});
    for (const OpenReply& entry : open) {
        if (!entry.reply || !entry.reply->isRunning())
            continue;
        entry.flags->cancelled = true;
        entry.reply->abort();
    }
}

// ---- Session token ----------------------------------------------------------

std::optional<QString> APIClient::sessionToken() const
{
    std::lock_guard lock(m_tokenMutex);
    return m_sessionToken;
}

QCoro::Task<void> APIClient::setSessionToken(std::optional<QString> token)
{
    {
        std::lock_guard lock(m_tokenMutex);
        m_sessionToken = token;
        m_tokenAssigned = true;
    }
    // The keychain queue keeps this write after every earlier one.
    if (token)
        co_await m_keychain->save(*token, QString(kSessionTokenKey));
    else
        co_await m_keychain->remove(QString(kSessionTokenKey));
}

void APIClient::assignSessionToken(std::optional<QString> token)
{
    // The task runs on by itself; the keychain queue keeps its order.
    (void)setSessionToken(std::move(token));
}

QCoro::Task<void> APIClient::tokenStored() { return m_keychain->settled(); }

QCoro::Task<void> APIClient::restoreToken()
{
    QPointer<APIClient> self(this);
    {
        std::lock_guard lock(m_tokenMutex);
        if (m_tokenAssigned)
            co_return;
    }
    std::optional<QString> stored = co_await m_keychain->load(QString(kSessionTokenKey));
    if (!self)
        co_return;
    std::lock_guard lock(m_tokenMutex);
    // A token this run set meanwhile (a sign-in, a link, a cookie) is newer.
    if (!m_tokenAssigned)
        m_sessionToken = std::move(stored);
}

// ---- Building requests ------------------------------------------------------

QString APIClient::escape(QStringView value) { return QString::fromLatin1(QUrl::toPercentEncoding(value.toString())); }

QString APIClient::rpcPath(QStringView procedure)
{
    QString name = procedure.toString();
    name.replace(QLatin1Char('.'), QLatin1Char('/'));
    return QStringLiteral("api/rpc/") + name;
}

QByteArray APIClient::originOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1StringView("http") ? 80 : scheme == QLatin1StringView("https") ? 443 : -1;
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    if (url.port() != defaultPort)
        origin.setPort(url.port());
    return origin.toString(QUrl::FullyEncoded).toLatin1();
}

QUrl APIClient::requestURL(const QString& path) const
{
    return parsedOrThrow(trimmedBase(m_baseURL) + QLatin1Char('/') + path);
}

QUrl APIClient::uploadURL(const QString& path) const { return parsedOrThrow(trimmedBase(m_baseURL) + path); }

QNetworkRequest APIClient::baseRequest(const QUrl& url) const
{
    QNetworkRequest req(url);
    // Cookies of a reply are stored by send(), which knows when it was sent.
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return req;
}

void APIClient::applyStandardHeaders(QNetworkRequest& req, HTTPMethod method, bool authenticated,
                                     const QHash<QString, QString>& headers) const
{
    QList<QPair<QByteArray, QByteArray>> fields;
    fields.append({ QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json") });
    // The server refuses a state-changing request that carries its session
    // cookie unless it names a trusted origin, as a browser would.
    if (method != HTTPMethod::GET)
        fields.append({ QByteArrayLiteral("Origin"), m_origin });
    if (authenticated) {
        if (const std::optional<QString> token = sessionToken())
            fields.append({ QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8() });
        else
            Log::line(QStringLiteral("[API] No token available for authenticated request!"));
    }
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        const QByteArray name = it.key().toUtf8();
        fields.removeIf([&name](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
        fields.append({ name, it.value().toUtf8() });
    }
    for (const auto& [name, value] : fields)
        req.setRawHeader(name, value);
}

// ---- Sending ----------------------------------------------------------------

namespace {

constexpr int kMaxRedirects = 20;

// Repeating it changes nothing on the server (RFC 9110 §9.2.2).
bool isIdempotent(const QByteArray& verb)
{
    return verb == "GET" || verb == "HEAD" || verb == "PUT" || verb == "DELETE" || verb == "OPTIONS";
}

// Asked once more, on a fresh connection: a 408 says the server never read
// the request whole, so it did nothing with it, whatever its method; a
// connection closed under a request may have carried it, so only one that
// can be repeated is.
bool askAgain(const QNetworkReply& reply, const QVariant& status, const QByteArray& verb)
{
    if (status.isValid())
        return status.toInt() == 408;
    return reply.error() == QNetworkReply::RemoteHostClosedError && isIdempotent(verb);
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

// Keeps a reply's cookies unless the store was cleared after the request
// went out: a late reply must not sign a signed-out user back in.
void storeCookies(const QNetworkReply& reply, quint64 generation)
{
    SessionCookieJar& jar = HttpSession::cookieJar();
    if (jar.generation() != generation)
        return;
    const auto cookies = reply.header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    if (!cookies.isEmpty())
        jar.setCookiesFromUrl(cookies, reply.url());
}

} // namespace

QCoro::Task<APIClient::Exchange> APIClient::send(QNetworkRequest req, QByteArray verb, std::optional<QByteArray> body,
                                                 std::stop_token stop)
{
    QPointer<APIClient> self(this);
    Exchange exchange;
    exchange.generation = HttpSession::cookieJar().generation();
    // Redirections are followed here rather than inside Qt, which under load
    // can resend the first request and merge two bodies into one reply.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    bool askedAgain = false;
    for (int hop = 0;; ++hop) {
        if (stop.stop_requested() || !self)
            throw TransportError(TransportError::Reason::cancelled, QNetworkReply::OperationCanceledError,
                                 QStringLiteral("Operation canceled"));

        QNetworkAccessManager& manager = HttpSession::manager();
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
            body ? manager.sendCustomRequest(req, verb, *body) : manager.sendCustomRequest(req, verb),
            [](QNetworkReply* r) { r->deleteLater(); });
        QNetworkReply* raw = reply.get();
        const auto flags = std::make_shared<ReplyFlags>();
        capReplySize(raw, flags);

        // Inactivity timeout: restarted whenever data moves.
        QTimer idle;
        idle.setSingleShot(true);
        idle.setInterval(int(m_timeout.count()));
        const auto touch = [&idle] { idle.start(); };
        QObject::connect(raw, &QNetworkReply::metaDataChanged, &idle, touch);
        QObject::connect(raw, &QNetworkReply::downloadProgress, &idle, touch);
        QObject::connect(raw, &QNetworkReply::uploadProgress, &idle, touch);
        QObject::connect(&idle, &QTimer::timeout, raw, [raw, flags] {
            flags->timedOut = true;
            raw->abort();
        });
        idle.start();

        // A stop may come from any thread; the abort runs on the reply's own.
        // A reply that finished meanwhile has resumed its wait already, and
        // aborting it would signal that wait again, gone by then.
        const QPointer<QNetworkReply> guarded(raw);
        std::stop_callback onStop(stop, [guarded, flags] {
            flags->cancelled = true;
            QMetaObject::invokeMethod(
                guarded.data(),
                [guarded] {
                    if (guarded && guarded->isRunning())
                        guarded->abort();
                },
                Qt::QueuedConnection);
        });

        m_openReplies.removeIf([](const OpenReply& entry) { return !entry.reply; });
        m_openReplies.append({ guarded, flags });
        co_await raw;
        idle.stop();
        if (self)
            m_openReplies.removeIf([raw](const OpenReply& entry) { return entry.reply == raw; });

        if (flags->cancelled || !self)
            throw TransportError(TransportError::Reason::cancelled, QNetworkReply::OperationCanceledError,
                                 QStringLiteral("Operation canceled"));
        if (flags->timedOut)
            throw TransportError(TransportError::Reason::timedOut, QNetworkReply::TimeoutError,
                                 QStringLiteral("The request timed out"));
        if (flags->tooLarge)
            throw TransportError(TransportError::Reason::failed, QNetworkReply::UnknownContentError,
                                 QStringLiteral("The server's reply is larger than %1 MB and was refused")
                                     .arg(APIClient::kMaxReplyBytes / (1024 * 1024)));
        // Ended by its network manager as that goes with the application.
        if (raw->error() == QNetworkReply::OperationCanceledError)
            throw TransportError(TransportError::Reason::cancelled, QNetworkReply::OperationCanceledError,
                                 QStringLiteral("Operation canceled"));

        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!askedAgain && askAgain(*raw, status, verb)) {
            askedAgain = true;
            --hop;
            Log::line(QStringLiteral("[API] ") + QString::fromLatin1(verb) + QLatin1Char(' ') + LogText::url(req.url())
                      + QStringLiteral(": the connection ")
                      + (status.isValid() ? QStringLiteral("answered 408") : QStringLiteral("closed"))
                      + QStringLiteral("; asking once more"));
            continue;
        }
        if (isBelowHttp(raw->error()) || (!status.isValid() && raw->error() != QNetworkReply::NoError))
            throw TransportError(TransportError::Reason::failed, raw->error(), raw->errorString());

        exchange.data = raw->readAll();
        if (!status.isValid()) {
            exchange.response.reset();
            co_return exchange;
        }
        storeCookies(*raw, exchange.generation);

        const int code = status.toInt();
        const QByteArray location = raw->rawHeader("Location");
        const QUrl next = req.url().resolved(QUrl::fromEncoded(location));
        // Never from https down to http.
        const bool follow = isRedirect(code) && !location.isEmpty() && next.isValid()
            && (next.scheme() == QLatin1StringView("http") || next.scheme() == QLatin1StringView("https"))
            && !(req.url().scheme() == QLatin1StringView("https") && next.scheme() == QLatin1StringView("http"));
        if (!follow) {
            if (code == 401 && !req.rawHeader("Authorization").isEmpty())
                Q_EMIT sessionRefused();
            HTTPResponse response;
            response.statusCode = code;
            response.url = raw->url();
            response.headers = raw->rawHeaderPairs();
            exchange.response = std::move(response);
            co_return exchange;
        }
        if (hop >= kMaxRedirects)
            throw TransportError(TransportError::Reason::failed, QNetworkReply::TooManyRedirectsError,
                                 QStringLiteral("Too many redirects"));
        // As browsers do: 303, and 301/302 of a POST, go on as a GET without
        // a body; 307 and 308 repeat the request as it was.
        if (code == 303 || ((code == 301 || code == 302) && verb == "POST")) {
            verb = "GET";
            body.reset();
        }
        // The bearer token is for our server alone.
        if (!sameOrigin(req.url(), next))
            req.setRawHeader("Authorization", QByteArray());
        req.setUrl(next);
    }
}

QCoro::Task<RawResponse> APIClient::requestRaw(HTTPMethod method, QString path, std::optional<QJsonValue> body,
                                               QHash<QString, QString> headers, bool authenticated,
                                               std::stop_token stop)
{
    const QUrl url = requestURL(path);
    QNetworkRequest req = baseRequest(url);
    applyStandardHeaders(req, method, authenticated, headers);
    std::optional<QByteArray> bytes;
    if (body)
        bytes = rec::toJsonBytes(*body);
    logRequest(method, url);

    Exchange exchange;
    try {
        exchange = co_await send(std::move(req), methodName(method), std::move(bytes), std::move(stop));
    } catch (const TransportError& e) {
        Log::line(QStringLiteral("[API] Network error for ") + LogText::url(url) + QStringLiteral(": ")
                  + e.errorDescription());
        throw;
    }
    if (!exchange.response)
        throw APIError::invalidResponse();
    Log::line(QStringLiteral("[API] ") + QString::fromLatin1(methodName(method)) + QLatin1Char(' ') + LogText::url(url)
              + QStringLiteral(" -> ") + QString::number(exchange.response->statusCode));
    co_return RawResponse { std::move(exchange.data), std::move(*exchange.response) };
}

QCoro::Task<APIClient::Typed> APIClient::sendTyped(HTTPMethod method, QString path, BodyEncoder encoder,
                                                   QHash<QString, QString> headers, bool authenticated,
                                                   std::stop_token stop)
{
    QPointer<APIClient> self(this);
    const QUrl url = requestURL(path);
    QNetworkRequest req = baseRequest(url);
    applyStandardHeaders(req, method, authenticated, headers);
    std::optional<QByteArray> bytes;
    if (encoder)
        bytes = encoder();
    logRequest(method, url);

    Exchange exchange = co_await send(std::move(req), methodName(method), std::move(bytes), std::move(stop));
    if (!exchange.response)
        throw APIError::invalidResponse();
    const std::shared_ptr<bool> saved = self ? takeSessionCookie(url, exchange.generation) : nullptr;
    if (saved) {
        for (int waited = 0; !*saved && waited < kCookieSaveWaitMs; waited += kCookieSavePollMs)
            co_await QCoro::sleepFor(std::chrono::milliseconds(kCookieSavePollMs));
        Log::line(QStringLiteral("[API] Session token updated from cookie"));
    }

    const int status = exchange.response->statusCode;
    if (!isSuccess(status)) {
        Log::line(QStringLiteral("[API] Error ") + QString::number(status) + QStringLiteral(": ")
                  + LogText::body(exchange.data, path, QLatin1StringView("No body"),
                                  self ? sessionToken() : std::nullopt, exchange.response->header("Content-Type")));
        throw APIError::httpError(status, std::move(exchange.data));
    }
    co_return Typed { std::move(exchange.data), std::move(path), authenticated, self ? sessionToken() : std::nullopt,
                      exchange.response->header("Content-Type") };
}

namespace {

bool isDeletion(const QNetworkCookie& cookie)
{
    // An empty or expired cookie is the server deleting the session.
    return cookie.value().isEmpty()
        || (!cookie.isSessionCookie() && cookie.expirationDate() <= QDateTime::currentDateTimeUtc());
}

bool hasName(const QNetworkCookie& cookie, QLatin1StringView name)
{
    return cookie.name() == QByteArrayView(name.data(), name.size());
}

} // namespace

namespace {

// The keychain is touched only before the first suspension.
QCoro::Task<void> saveCookieToken(KeychainHelper* keychain, QString value, std::shared_ptr<bool> ended)
{
    QCoro::Task<void> saving = keychain->save(std::move(value), QString(APIClient::kSessionTokenKey));
    co_await std::move(saving);
    *ended = true;
}

} // namespace

std::shared_ptr<bool> APIClient::takeSessionCookie(const QUrl& url, quint64 generation)
{
    SessionCookieJar& jar = HttpSession::cookieJar();
    // A reply to a request sent before the last sign-out must not sign the
    // user back in.
    if (jar.generation() != generation)
        return nullptr;
    // Looked up by the URL we asked for, not the one a redirection ended at.
    // Of each name the last one the store answers wins; the plain name wins
    // over the secure one.
    std::optional<QString> plain;
    std::optional<QString> secure;
    const QList<QNetworkCookie> cookies = jar.cookiesForUrl(url);
    for (const QNetworkCookie& cookie : cookies) {
        const bool isPlain = hasName(cookie, kSessionCookieName);
        if ((!isPlain && !hasName(cookie, kSecureSessionCookieName)) || isDeletion(cookie))
            continue;
        (isPlain ? plain : secure) = QString::fromUtf8(cookie.value());
    }
    const std::optional<QString> value = plain ? plain : secure;
    if (!value)
        return nullptr;
    bool changed = false;
    {
        std::lock_guard lock(m_tokenMutex);
        changed = m_sessionToken != value;
        m_sessionToken = value;
        m_tokenAssigned = true;
    }
    // Stored again on every reply: a save that failed (a locked keyring) is
    // retried, and the keychain skips a value it already holds. Not awaited
    // here: the reply must not wait behind a keyring prompt.
    auto ended = std::make_shared<bool>(false);
    (void)saveCookieToken(m_keychain.get(), *value, ended);
    // The server sets the same cookie again on most replies: said once.
    return changed ? ended : nullptr;
}

void APIClient::logDecodeFailure(const QString& typeName, const rec::DecodeError& error, const Typed& reply)
{
    Log::line(QStringLiteral("[API] Decode error for ") + typeName + QStringLiteral(": ") + error.errorDescription());
    // Replies to requests without authentication (the sign-in poll among
    // them) may carry a fresh session token.
    if (reply.authenticated)
        Log::line(QStringLiteral("[API] Response: ")
                  + LogText::body(reply.data, reply.path, QLatin1StringView("Unable to decode"), reply.token,
                                  reply.contentType));
}

// ---- Uploads and the profile --------------------------------------------------

QCoro::Task<APIClient::Exchange> APIClient::sendUpload(QString path, QByteArray verb, std::optional<QByteArray> body,
                                                       QByteArray boundary, QString logLine)
{
    const QUrl url = uploadURL(path);
    QNetworkRequest req = baseRequest(url);
    if (!boundary.isEmpty())
        req.setRawHeader("Content-Type", QByteArrayLiteral("multipart/form-data; boundary=") + boundary);
    // Uploads are never GETs: the same rule as in applyStandardHeaders().
    req.setRawHeader("Origin", m_origin);
    if (const std::optional<QString> token = sessionToken())
        req.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token->toUtf8());
    if (!logLine.isEmpty())
        Log::line(logLine);
    Exchange exchange = co_await send(std::move(req), std::move(verb), std::move(body), {});
    if (!exchange.response)
        throw APIError::invalidResponse();
    co_return exchange;
}

namespace {

// Refused uploads of the avatar and the attachment are logged and reported
// with their status; channel pictures report every refusal as invalid.
void throwUploadError(QLatin1StringView what, const HTTPResponse& response, QByteArray data, const QString& path,
                      const std::optional<QString>& token)
{
    const int status = response.statusCode;
    Log::line(QStringLiteral("[API] %1 upload error %2: ").arg(what).arg(status)
              + LogText::body(data, path, QLatin1StringView("No body"), token, response.header("Content-Type")));
    throw APIError::httpError(status, std::move(data));
}

} // namespace

QCoro::Task<User> APIClient::uploadAvatar(QByteArray jpeg, QString fileName)
{
    const QByteArray boundary = Multipart::newBoundary();
    const QString path = QStringLiteral("/api/user/avatar");
    const QString line = QStringLiteral("[API] Uploading avatar: %1 bytes").arg(jpeg.size());
    const QPointer<APIClient> self(this);
    Exchange exchange
        = co_await sendUpload(path, "POST", Multipart::imageBody(boundary, "avatar", fileName, jpeg), boundary, line);
    if (!isSuccess(exchange.response->statusCode))
        throwUploadError(QLatin1StringView("Avatar"), *exchange.response, std::move(exchange.data), path,
                         self ? sessionToken() : std::nullopt);
    co_return rec::decode<AvatarResponse>(exchange.data).toUser();
}

QCoro::Task<User> APIClient::updateProfile(QString name, std::optional<QString> avatarGradient)
{
    // A named body: GCC 12 destroys a temporary in a co_await operand twice.
    std::optional<ProfileUpdateInput> body = ProfileUpdateInput { std::move(name), std::move(avatarGradient) };
    const ProfileResponse reply = co_await request<ProfileResponse, ProfileUpdateInput>(
        HTTPMethod::POST, QStringLiteral("api/user/profile"), std::move(body), {}, true);
    co_return reply.toUser();
}

QCoro::Task<std::optional<QString>> APIClient::uploadChannelImage(QString conversationId, QByteArray jpeg,
                                                                  QString fileName)
{
    const QByteArray boundary = Multipart::newBoundary();
    const Exchange exchange
        = co_await sendUpload(QStringLiteral("/api/channel/") + escape(conversationId) + QStringLiteral("/image"),
                              "POST", Multipart::imageBody(boundary, "image", fileName, jpeg), boundary, QString());
    // Any refusal is an invalid response; its reason goes with it.
    if (!isSuccess(exchange.response->statusCode))
        throw APIError::invalidResponse(exchange.data);
    co_return rec::decode<ChannelImageResponse>(exchange.data).image;
}

QCoro::Task<void> APIClient::deleteChannelImage(QString conversationId)
{
    const Exchange exchange
        = co_await sendUpload(QStringLiteral("/api/channel/") + escape(conversationId) + QStringLiteral("/image"),
                              "DELETE", std::nullopt, QByteArray(), QString());
    if (!isSuccess(exchange.response->statusCode))
        throw APIError::invalidResponse();
}

QCoro::Task<UploadAttachmentResponse> APIClient::uploadAttachment(QByteArray data, QString fileName, QString mimeType,
                                                                  std::optional<qint64> width,
                                                                  std::optional<qint64> height,
                                                                  std::optional<QByteArray> thumbnail)
{
    const QByteArray boundary = Multipart::newBoundary();
    const QString path = QStringLiteral("/api/upload/attachment");
    const QString line = QStringLiteral("[API] Uploading attachment: %1 (%2 bytes)").arg(fileName).arg(data.size());
    // A video's body is tens of megabytes: put together off the main thread.
    QFuture<QByteArray> building
        = QtConcurrent::run(Multipart::attachmentBody, boundary,
                            Multipart::Attachment { std::move(data), std::move(fileName), std::move(mimeType), width,
                                                    height, std::move(thumbnail) });
    const QPointer<APIClient> self(this);
    QByteArray body = co_await building;
    // The client may have been replaced while the body was put together.
    if (!self)
        throw TransportError(TransportError::Reason::cancelled, QNetworkReply::OperationCanceledError,
                             QStringLiteral("Operation canceled"));
    Exchange exchange = co_await sendUpload(path, "POST", std::move(body), boundary, line);
    if (!isSuccess(exchange.response->statusCode))
        throwUploadError(QLatin1StringView("Attachment"), *exchange.response, std::move(exchange.data), path,
                         self ? sessionToken() : std::nullopt);
    co_return rec::decode<UploadAttachmentResponse>(exchange.data);
}
