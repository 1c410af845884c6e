#pragma once

#include "AsyncTest.h"

#include "DevServer.h"
#include "api/APIClient.h"
#include "api/HttpSession.h"
#include "platform/InMemoryKeychain.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// An in-process development server on an ephemeral loopback port and a
// client of its own pointed at it, with an in-memory keychain and a short
// timeout. The process-wide cookie store starts empty.
struct ApiHarness {
    explicit ApiHarness(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
        : server(devserver::DevServer::Options { true, true, false })
    {
        if (server.listen() == 0)
            qFatal("development server did not start");
        HttpSession::cookieJar().clear();
        client = makeClient(server.baseUrl(), timeout);
    }

    std::unique_ptr<APIClient> makeClient(const QUrl& base, std::chrono::milliseconds timeout)
    {
        return std::make_unique<APIClient>(APIClient::Options { base, keychain, timeout });
    }

    // A fresh server session for the user; the client holds its token.
    QString signIn(const QString& userId = QStringLiteral("usr_ada"))
    {
        const QString token = server.state().createSession(userId).token;
        runTask(client->setSessionToken(token));
        return token;
    }

    // A POST of these bytes with the client's bearer token, for what a broken
    // peer would send (the client itself always sends JSON). Answers the
    // status (0 when no reply came) and the body.
    std::pair<int, QByteArray> postBytes(const QString& path, const QByteArray& body)
    {
        QNetworkRequest request(server.baseUrl().resolved(QUrl(QLatin1Char('/') + path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Bearer " + client->sessionToken().value_or(QString()).toLatin1());
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(HttpSession::manager().post(request, body),
                                                                      [](QNetworkReply* r) { r->deleteLater(); });
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished() && !done.wait(3000))
            return { 0, {} };
        return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
    }

    // A second client of its own, signed in as `userId` with a fresh session.
    std::unique_ptr<APIClient> signedInClient(const QString& userId)
    {
        auto other = makeClient(server.baseUrl(), std::chrono::milliseconds(3000));
        runTask(other->setSessionToken(server.state().createSession(userId).token));
        return other;
    }

    devserver::TestControl& control() { return *server.control(); }
    void script(const QString& path, devserver::HttpReply reply, QByteArray method = {}, int times = 1)
    {
        control().script({ std::move(method), path, std::move(reply), times });
    }

    devserver::DevServer server;
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::unique_ptr<APIClient> client;
};
