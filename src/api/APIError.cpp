#include "APIError.h"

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
    return QStringLiteral("Invalid response from server");
}

TransportError::TransportError(Reason reason, int networkError, QString message)
    : m_reason(reason)
    , m_networkError(networkError)
    , m_message(std::move(message))
{
}
