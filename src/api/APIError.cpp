/*
 * Builds the errors of a server call, words them for display and sorts them into worth retrying or
 * final. The factories fill in just the fields their kind uses, and the readers below depend on
 * that: a kept body feeds serverReason(), which errorDescription() calls for a refused reply.
 * isTransientFailure() works on a caught exception instead, by its type and status.
 */
#include "APIError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

APIError APIError::httpError(qint64 statusCode, QByteArray data)
{
    APIError e(Kind::httpError);
    e.m_statusCode = statusCode;
    e.m_data = std::move(data);
    return e;
}

APIError APIError::decodingError(rec::DecodeError cause)
{
    APIError e(Kind::decodingError);
    e.m_cause = std::move(cause);
    return e;
}

APIError APIError::invalidResponse() { return APIError(Kind::invalidResponse); }

APIError APIError::invalidResponse(QByteArray data)
{
    APIError e(Kind::invalidResponse);
    e.m_data = std::move(data);
    return e;
}

std::optional<QString> APIError::serverReason() const
{
    if (!m_data)
        return std::nullopt;
    // A body that isn't JSON, or isn't an object, parses to an empty object, so the lookup yields
    // no string and no reason.
    const QJsonValue error = QJsonDocument::fromJson(*m_data).object().value(QStringLiteral("error"));
    if (!error.isString())
        return std::nullopt;
    QString reason = error.toString().left(kMaxReasonLength);
    // Control characters that aren't whitespace would survive simplified(), so they become spaces
    // first: "a", ESC, newline, "b" ends as "a b".
    for (QChar& c : reason) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    reason = reason.simplified();
    if (reason.isEmpty())
        return std::nullopt;
    return reason;
}

QString APIError::errorDescription() const
{
    switch (m_kind) {
    case Kind::httpError:
        return QStringLiteral("HTTP error: ") + QString::number(m_statusCode);
    case Kind::decodingError:
        return QStringLiteral("Decoding error: ") + (m_cause ? m_cause->errorDescription() : QString());
    case Kind::invalidResponse:
        break;
    }
    if (const std::optional<QString> reason = serverReason())
        return QStringLiteral("Invalid response from server: ") + *reason;
    return QStringLiteral("Invalid response from server");
}

TransportError::TransportError(Reason reason, int networkError, QString message)
    : m_reason(reason)
    , m_networkError(networkError)
    , m_message(std::move(message))
{
}

bool isTransientFailure(const std::exception_ptr& error)
{
    // Rethrowing is how the held type is recovered; the pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& e) {
        return !e.isCancelled();
    } catch (const APIError& e) {
        const qint64 status = e.statusCode();
        return e.isHttpError() && (status >= 500 || status == 408 || status == 429);
    } catch (...) {
        return false;
    }
}
