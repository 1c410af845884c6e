/*
 * Finds request headers and builds the replies that routes return. The makers fill a fresh
 * HttpReply and hand it back by value, json() and error() both ending in bytes(), while
 * afterWork() attaches a job instead of a body.
 */
#include "HttpTypes.h"

#include "model/Record.h"

#include <QJsonObject>

namespace devserver {

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

int HttpRequest::headerCount(QByteArrayView name) const
{
    // Tells a repeated header apart from a single one, which header() cannot, as it stops at the
    // first match.
    int count = 0;
    for (const auto& header : headers)
        count += header.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

QByteArray HttpRequest::bearerToken() const
{
    const QByteArray value = header("Authorization");
    // Case and the one space both count: "bearer abc" gives no token, while "Bearer  abc " gives
    // "abc".
    constexpr QByteArrayView prefix { "Bearer " };
    if (!value.startsWith(prefix))
        return {};
    return value.mid(prefix.size()).trimmed();
}

HttpReply HttpReply::json(int status, const QJsonValue& value)
{
    return bytes(status, rec::toJsonBytes(value), QByteArrayLiteral("application/json"));
}

HttpReply HttpReply::error(int status, const QString& message)
{
    return json(status, QJsonObject { { QStringLiteral("error"), message } });
}

HttpReply HttpReply::bytes(int status, QByteArray body, QByteArray contentType)
{
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    // An empty type leaves the header out instead of sending it blank.
    if (!contentType.isEmpty())
        reply.headers.append({ QByteArrayLiteral("Content-Type"), std::move(contentType) });
    return reply;
}

HttpReply& HttpReply::withHeader(QByteArray name, QByteArray value)
{
    // Adds without replacing, so a name given twice stays in the list twice.
    headers.append({ std::move(name), std::move(value) });
    return *this;
}

HttpReply HttpReply::afterWork(std::function<std::function<HttpReply()>()> work)
{
    HttpReply reply;
    reply.status = 202;
    reply.deferred = std::make_shared<const DeferredReply>(DeferredReply { std::move(work) });
    return reply;
}

} // namespace devserver
