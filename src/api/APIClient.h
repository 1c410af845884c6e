#pragma once

#include "api/APIError.h"
#include "model/Record.h"
#include "model/User.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class KeychainHelper;
class KeychainStore;
class QNetworkReply;
class QNetworkRequest;

enum class HTTPMethod { GET, POST, PUT, DELETE };
QByteArray methodName(HTTPMethod method);

// Status line and headers of an HTTP reply.
struct HTTPResponse {
    int statusCode = 0;
    QUrl url; // after any redirection
    QList<QPair<QByteArray, QByteArray>> headers;

    // First header of that name, compared without regard to case.
    QByteArray header(QByteArrayView name) const;
};

struct RawResponse {
    QByteArray data;
    HTTPResponse response;
};

struct UploadAttachmentResponse {
    QString attachmentId;
    QString type;
    QString url;
    std::optional<QString> thumbnailUrl;
    QString filename;
    QString mimeType;
    qint64 size = 0;
    std::optional<qint64> width;
    std::optional<qint64> height;

    static constexpr const char* kTypeName = "UploadAttachmentResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("attachmentId", &UploadAttachmentResponse::attachmentId),
            req("type", &UploadAttachmentResponse::type),
            req("url", &UploadAttachmentResponse::url),
            opt("thumbnailUrl", &UploadAttachmentResponse::thumbnailUrl),
            req("filename", &UploadAttachmentResponse::filename),
            req("mimeType", &UploadAttachmentResponse::mimeType),
            req("size", &UploadAttachmentResponse::size),
            opt("width", &UploadAttachmentResponse::width),
            opt("height", &UploadAttachmentResponse::height),
        };
        return table;
    }
    friend bool operator==(const UploadAttachmentResponse& a, const UploadAttachmentResponse& b)
    {
        return rec::equal(a, b);
    }
};

// The one HTTP client of the process. Every call is made from the thread
// that owns the client (the main thread); the network I/O runs in Qt's own
// threads and each call suspends only while it waits for the reply.
class APIClient final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout { 60000 };
    // No reply of the server comes near this; a larger one is refused as it
    // arrives, before anything decodes it.
    static constexpr qint64 kMaxReplyBytes = 32LL * 1024 * 1024;
    static constexpr QLatin1StringView kSessionTokenKey { "sessionToken" };
    // How long a reply that brought a new token waits for the keychain's
    // answer, so that a failed write's line comes before the reply's own;
    // a keyring that prompts is not waited for.
    static constexpr int kCookieSaveWaitMs = 250;
    static constexpr int kCookieSavePollMs = 5;
    static constexpr QLatin1StringView kSessionCookieName { "better-auth.session_token" };
    // The same cookie as the server names it on a secure connection.
    static constexpr QLatin1StringView kSecureSessionCookieName { "__Secure-better-auth.session_token" };

    struct Options {
        // Explicit base URL; wins over the configuration.
        std::optional<QUrl> baseURL;
        // Defaults to the system keychain.
        std::shared_ptr<KeychainStore> keychain;
        // Inactivity timeout of one request.
        std::chrono::milliseconds timeout = kDefaultTimeout;
    };

    // Created on first use with the configured base URL and the system keychain.
    static APIClient& shared();
    // Tests: replaces the shared client (main thread, nothing in flight that
    // still needs the old one). Answers the new one.
    static APIClient& resetShared(Options options);

    APIClient();
    explicit APIClient(Options options);
    // Ends every request still out, so that each wait resumes as cancelled.
    ~APIClient() override;

    QUrl baseURL() const { return m_baseURL; }
    // "scheme://host[:port]" of a URL, as a browser sends it in "Origin"; the
    // port only when it is not the scheme's default.
    static QByteArray originOf(const QUrl& url);
    // The explicit URL; else the configured "APIBaseURL" when it is an
    // absolute http(s) URL with a host; else the development default.
    static QUrl resolveBaseURL(const std::optional<QUrl>& explicitURL, const std::optional<QString>& configured);

    // ---- Session token (one lock, held only for the read or the write) ----
    std::optional<QString> sessionToken() const;
    // Assigns, then saves to (or, for nothing, deletes from) the keychain;
    // ends when the keychain has answered.
    QCoro::Task<void> setSessionToken(std::optional<QString> token);
    // Assigns at once and queues the same write without waiting for it: a
    // keyring behind a prompt (no default collection) must not hold a
    // sign-in. The write lands later, or its failure is logged.
    void assignSessionToken(std::optional<QString> token);
    // Resolves once every keychain write of the token queued before this
    // call has finished, landed or failed.
    QCoro::Task<void> tokenStored();
    // Reads the token kept from the last run; awaited once at start-up. Keeps
    // a token this run has set already, before or during the read.
    QCoro::Task<void> restoreToken();
    KeychainHelper& keychain() const { return *m_keychain; }

    // ---- Requests ----
    // Percent-encodes a value that goes into a path segment or a query value
    // (everything but unreserved characters).
    static QString escape(QStringView value);

    // Returns any HTTP reply as it is, whatever its status; no cookie step.
    QCoro::Task<RawResponse> requestRaw(HTTPMethod method, QString path, std::optional<QJsonValue> body = std::nullopt,
                                        QHash<QString, QString> headers = {}, bool authenticated = true,
                                        std::stop_token stop = {});

    // Typed JSON request: cookie step, status check, decoding as T.
    template <class T, class Body>
    QCoro::Task<T> request(HTTPMethod method, QString path, std::optional<Body> body,
                           QHash<QString, QString> headers = {}, bool authenticated = true, std::stop_token stop = {})
    {
        BodyEncoder encoder;
        if (body)
            encoder = [value = std::move(*body)]() { return rec::toJsonBytes(rec::encode(value)); };
        const Typed reply = co_await sendTyped(method, std::move(path), std::move(encoder), std::move(headers),
                                               authenticated, std::move(stop));
        co_return decodeReply<T>(reply);
    }

    // The same without a body.
    template <class T>
    QCoro::Task<T> request(HTTPMethod method, QString path, QHash<QString, QString> headers = {},
                           bool authenticated = true, std::stop_token stop = {})
    {
        const Typed reply = co_await sendTyped(method, std::move(path), BodyEncoder(), std::move(headers),
                                               authenticated, std::move(stop));
        co_return decodeReply<T>(reply);
    }

    // Remote procedure "a.b-c" is posted to "api/rpc/a/b-c", authenticated.
    static QString rpcPath(QStringView procedure);

    template <class T, class Input>
    QCoro::Task<T> rpc(QString procedure, std::optional<Input> input, std::stop_token stop = {})
    {
        return request<T, Input>(HTTPMethod::POST, rpcPath(procedure), std::move(input), {}, true, std::move(stop));
    }
    template <class T> QCoro::Task<T> rpc(QString procedure, std::stop_token stop = {})
    {
        return request<T>(HTTPMethod::POST, rpcPath(procedure), {}, true, std::move(stop));
    }

    // ---- Uploads and the profile ----
    QCoro::Task<User> uploadAvatar(QByteArray jpeg, QString fileName);
    QCoro::Task<User> updateProfile(QString name, std::optional<QString> avatarGradient);
    // The new picture's address, if the server gave one.
    QCoro::Task<std::optional<QString>> uploadChannelImage(QString conversationId, QByteArray jpeg, QString fileName);
    QCoro::Task<void> deleteChannelImage(QString conversationId);
    QCoro::Task<UploadAttachmentResponse> uploadAttachment(QByteArray data, QString fileName, QString mimeType,
                                                           std::optional<qint64> width, std::optional<qint64> height,
                                                           std::optional<QByteArray> thumbnail);

Q_SIGNALS:
    // A request that carried the token was answered 401: the server may
    // have ended the session.
    void sessionRefused();

private:
    using BodyEncoder = std::function<QByteArray()>;

    struct Typed {
        QByteArray data;
        QString path;
        bool authenticated = false;
        // Masked out of any reply text that reaches the log.
        std::optional<QString> token;
        QByteArray contentType;
    };

    // What came back from the wire: an HTTP reply, or nothing HTTP at all.
    struct Exchange {
        QByteArray data;
        std::optional<HTTPResponse> response;
        // Cookie-store generation when the request went out.
        quint64 generation = 0;
    };

    QUrl requestURL(const QString& path) const;
    QUrl uploadURL(const QString& path) const;
    QNetworkRequest baseRequest(const QUrl& url) const;
    void applyStandardHeaders(QNetworkRequest& req, HTTPMethod method, bool authenticated,
                              const QHash<QString, QString>& headers) const;
    QCoro::Task<Exchange> send(QNetworkRequest req, QByteArray verb, std::optional<QByteArray> body,
                               std::stop_token stop);
    QCoro::Task<Typed> sendTyped(HTTPMethod method, QString path, BodyEncoder encoder, QHash<QString, QString> headers,
                                 bool authenticated, std::stop_token stop);
    // Set when the cookie gave a new token, whose line is then due: true
    // once the keychain has answered the write.
    std::shared_ptr<bool> takeSessionCookie(const QUrl& url, quint64 generation);
    QCoro::Task<Exchange> sendUpload(QString path, QByteArray verb, std::optional<QByteArray> body, QByteArray boundary,
                                     QString logLine);

    template <class T> static T decodeReply(const Typed& reply)
    {
        if constexpr (std::is_same_v<T, EmptyResponse>) {
            if (reply.data.isEmpty())
                return EmptyResponse {};
        }
        try {
            return rec::decode<T>(reply.data);
        } catch (const rec::DecodeError& e) {
            logDecodeFailure(rec::ReplyTraits<T>::name(), e, reply);
            throw APIError::decodingError(e);
        }
    }
    static void logDecodeFailure(const QString& typeName, const rec::DecodeError& error, const Typed& reply);

    struct ReplyFlags;
    static void capReplySize(QNetworkReply* reply, const std::shared_ptr<ReplyFlags>& flags);

    struct OpenReply {
        QPointer<QNetworkReply> reply;
        std::shared_ptr<ReplyFlags> flags;
    };

    QUrl m_baseURL;
    QByteArray m_origin;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<KeychainHelper> m_keychain;
    mutable std::mutex m_tokenMutex;
    std::optional<QString> m_sessionToken;
    bool m_tokenAssigned = false;
    // The replies send() waits on, main thread only.
    QList<OpenReply> m_openReplies;
};
