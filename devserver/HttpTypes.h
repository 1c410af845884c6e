#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

namespace devserver {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the routes see it, independent of the HTTP library.
struct HttpRequest {
    QByteArray method;
    QString path; // percent-encoded, as sent
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;
    QHostAddress remoteAddress;

    // First header of that name, compared without regard to case.
    QByteArray header(QByteArrayView name) const;
    int headerCount(QByteArrayView name) const;
    // The token of "Authorization: Bearer <token>", or empty.
    QByteArray bearerToken() const;
};

struct DeferredReply;

struct HttpReply {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // Holds the reply back this long (a server that stalls).
    int delayMs = 0;
    // Test control only: the server's own reply, kept back until the test
    // releases its path.
    bool held = false;
    // Work the reply waits for, done off the server's thread (decoding a
    // large picture); set by afterWork().
    std::shared_ptr<const DeferredReply> deferred {};

    static HttpReply json(int status, const QJsonValue& value);
    static HttpReply error(int status, const QString& message);
    static HttpReply bytes(int status, QByteArray body, QByteArray contentType);
    HttpReply& withHeader(QByteArray name, QByteArray value);
    // `work` runs on the thread pool and touches no server state; the
    // function it returns runs back on the server's thread and makes the
    // reply that is sent.
    static HttpReply afterWork(std::function<std::function<HttpReply()>()> work);
};

struct DeferredReply {
    std::function<std::function<HttpReply()>()> work;
};

// Captured path pieces of a route pattern (":id"), percent-decoded.
using RouteParams = QHash<QString, QString>;

} // namespace devserver
