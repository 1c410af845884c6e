#pragma once

#include "AsyncTest.h"
#include "Slowdown.h"

#include "DevServer.h"
#include "api/APIClient.h"
#include "api/HttpSession.h"
#include "platform/InMemoryKeychain.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>

// An in-process development server on an ephemeral loopback port and a
// client of its own pointed at it, with an in-memory keychain and a short
// timeout. The process-wide cookie store starts empty.
struct ApiHarness {
    // A bound for a hang, not a speed: a test that checks the time-out itself
    // gives its own.
    static constexpr std::chrono::milliseconds kTimeout { 3000 * kSlowdown };

    // The generated part of the seed is kept small, so that a harness per
    // test case costs little; a test that needs the full sizes asks for them.
    static constexpr devserver::ConversationSeedSizes kSmallSeed { 20, 100 };

    explicit ApiHarness(std::chrono::milliseconds timeout = kTimeout)
        : ApiHarness(kSmallSeed, timeout)
    {
    }
    // With a generated seed of these sizes.
    explicit ApiHarness(devserver::ConversationSeedSizes sizes, std::chrono::milliseconds timeout = kTimeout)
        : server(devserver::DevServer::Options { true, true, false, false, sizes })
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

    // The session a held token names: the server's cookie carries the token
    // signed ("<token>.<signature>", percent-encoded), the bearer form the raw one.
    static QString sessionOf(const std::optional<QString>& held)
    {
        if (!held)
            return QString();
        const QString decoded = QUrl::fromPercentEncoding(held->toUtf8());
        const qsizetype dot = decoded.indexOf(u'.');
        return dot < 0 ? decoded : decoded.left(dot);
    }

    // A fresh server session for the user; the client holds its token.
    QString signIn(const QString& userId = QStringLiteral("usr_ada"))
    {
        const QString token = server.state().createSession(userId).token;
        runTask(client->setSessionToken(token));
        return token;
    }

    // A second client of its own, signed in as `userId` with a fresh session.
    std::unique_ptr<APIClient> signedInClient(const QString& userId)
    {
        auto other = makeClient(server.baseUrl(), kTimeout);
        runTask(other->setSessionToken(server.state().createSession(userId).token));
        return other;
    }

    struct RawReply {
        int status = 0; // 0 when no reply came
        QByteArray body;
    };
    // A JSON POST with the client's token, of any body: what a broken peer
    // would send, which the client never does.
    RawReply postRaw(const QString& path, const QByteArray& body)
    {
        QNetworkRequest request(server.baseUrl().resolved(QUrl(QLatin1Char('/') + path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // The shared cookie store sends the session cookie along.
        request.setRawHeader("Origin", APIClient::originOf(server.baseUrl()));
        if (const auto token = client->sessionToken())
            request.setRawHeader("Authorization", "Bearer " + token->toLatin1());
        QNetworkReply* reply = HttpSession::manager().post(request, body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // A bound for a hang, not a speed: a big body on a loaded machine takes its time.
        done.wait(30000 * kSlowdown);
        reply->deleteLater();
        return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
    }

    // The status of an APIError::httpError, or nothing for any other failure.
    static std::optional<qint64> httpStatus(const std::exception_ptr& error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const APIError& e) {
            return e.isHttpError() ? std::optional(e.statusCode()) : std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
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
