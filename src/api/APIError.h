#pragma once

#include "model/ClientError.h"
#include "model/DecodeError.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

// Failure of a server call that reached the client's own rules.
class APIError : public ClientError {
public:
    enum class Kind { httpError, decodingError, invalidResponse };

    static APIError httpError(qint64 statusCode, QByteArray data);
    static APIError decodingError(rec::DecodeError cause);
    static APIError invalidResponse();
    // A refusal the client does not tell apart by status, with the reply's
    // body kept for its reason.
    static APIError invalidResponse(QByteArray data);

    Kind kind() const noexcept { return m_kind; }
    bool isHttpError() const noexcept { return m_kind == Kind::httpError; }
    bool isDecodingError() const noexcept { return m_kind == Kind::decodingError; }
    bool isInvalidResponse() const noexcept { return m_kind == Kind::invalidResponse; }

    // httpError only (0 otherwise).
    qint64 statusCode() const noexcept { return m_statusCode; }
    // httpError: the reply body, always present (possibly empty); an
    // invalidResponse made with one has it too.
    const std::optional<QByteArray>& data() const noexcept { return m_data; }
    // The reason a refusing server gave: the "error" text of a JSON body,
    // on one line and at most kMaxReasonLength characters; none without.
    std::optional<QString> serverReason() const;
    static constexpr qsizetype kMaxReasonLength = 200;
    // decodingError only.
    const std::optional<rec::DecodeError>& cause() const noexcept { return m_cause; }

    QString errorDescription() const override;

private:
    explicit APIError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    qint64 m_statusCode = 0;
    std::optional<QByteArray> m_data;
    std::optional<rec::DecodeError> m_cause;
};

// The request never got an HTTP reply. Cancellation and the inactivity
// timeout are our own flags, not read back from Qt's error codes.
class TransportError : public ClientError {
public:
    enum class Reason { failed, timedOut, cancelled };

    TransportError(Reason reason, int networkError, QString message);

    Reason reason() const noexcept { return m_reason; }
    bool isCancelled() const noexcept { return m_reason == Reason::cancelled; }
    bool isTimedOut() const noexcept { return m_reason == Reason::timedOut; }
    // QNetworkReply::NetworkError of the failed reply (0 when none was sent).
    int networkError() const noexcept { return m_networkError; }
    QString errorDescription() const override { return m_message; }

private:
    Reason m_reason;
    int m_networkError;
    QString m_message;
};

// Whether a failed call may go through if asked again: no reply came (but
// the call was not cancelled), the server was in trouble (5xx), or it asked
// to come back later (408, 429). Any other answer stands.
bool isTransientFailure(const std::exception_ptr& error);
