#include "DevServer.h"

#include "AuthRoutes.h"
#include "RecapRoutes.h"
#include "Routes.h"
#include "SocketHub.h"

#include "model/Log.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace devserver {

namespace {

HttpRequest fromQt(const QHttpServerRequest& request)
{
    HttpRequest r;
    // QHttpServerRequest::Method is a flag per method; its key is the name.
    static const QHash<QHttpServerRequest::Method, QByteArray> names {
        { QHttpServerRequest::Method::Get, "GET" },       { QHttpServerRequest::Method::Put, "PUT" },
        { QHttpServerRequest::Method::Delete, "DELETE" }, { QHttpServerRequest::Method::Post, "POST" },
        { QHttpServerRequest::Method::Head, "HEAD" },     { QHttpServerRequest::Method::Options, "OPTIONS" },
        { QHttpServerRequest::Method::Patch, "PATCH" },
    };
    r.method = names.value(request.method(), "UNKNOWN");
    r.path = request.url().path(QUrl::FullyEncoded);
    r.query = request.query();
    r.headers = request.headers();
    r.body = request.body();
    r.remoteAddress = request.remoteAddress();
    return r;
}

void writeReply(QHttpServerResponder& responder, const HttpReply& reply)
{
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

} // namespace

// Receives every request and routes it ourselves. A WebSocket upgrade must be
// answered by returning true and writing nothing (QtHttpServer 6.4).
class HttpFrontend final : public QAbstractHttpServer {
public:
    explicit HttpFrontend(DevServer& server)
        : m_server(server)
        , m_sockets(server.state())
    {
        connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
            while (hasPendingWebSocketConnections())
                m_sockets.accept(nextPendingWebSocketConnection());
        });
    }

    SocketHub& sockets() { return m_sockets; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        const QString path = request.url().path(QUrl::FullyDecoded);
        if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 && SocketHub::isSocketPath(path)) {
            m_sockets.expectUpgrade(socket->peerPort(), { path, request.query(), request.headers() });
            return true;
        }
        const HttpReply reply = m_server.handle(fromQt(request));
        if (reply.delayMs <= 0) {
            QHttpServerResponder responder = makeResponder(request, socket);
            writeReply(responder, reply);
            return true;
        }
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        QTimer::singleShot(reply.delayMs, this, [responder, guarded = QPointer<QTcpSocket>(socket), reply] {
            if (guarded && guarded->state() == QAbstractSocket::ConnectedState)
                writeReply(*responder, reply);
        });
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        QHttpServerResponder responder = makeResponder(request, socket);
        writeReply(responder, HttpReply::error(404, QStringLiteral("Not found")));
    }

private:
    DevServer& m_server;
    SocketHub m_sockets;
};

DevServer::DevServer()
    : DevServer(Options())
{
}

DevServer::DevServer(Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_frontend(std::make_unique<HttpFrontend>(*this))
{
    if (m_options.seedDemo) {
        m_state.seedDemo();
        seedWorkspaces(m_state);
        seedBilling(m_state);
        seedConversations(m_state, m_options.seedSizes);
        seedRecaps(m_state);
    }
    m_state.signIn.autoVerify = m_options.autoVerify;
    m_state.recaps.chatDelayMs = m_options.recapChatDelayMs;
    addAuthRoutes(m_router, m_state);
    addOrganizationRoutes(m_router, m_state);
    addAccountRoutes(m_router, m_state);
    addUploadRoutes(m_router, m_state);
    addReleaseNotesRoutes(m_router, m_state);
    addAccountRpcRoutes(m_router, m_state);
    addConversationRoutes(m_router, m_state);
    addRecapRoutes(m_router, m_state);
    if (m_options.testControl) {
        m_control = std::make_unique<TestControl>();
        m_control->socketDropper
            = [this](const QString& userId, int closeCode) { return m_frontend->sockets().drop(userId, closeCode); };
        m_control->addRoutes(m_router, m_state);
        addRecapTestRoutes(m_router, m_state);
    }
}

DevServer::~DevServer() = default;

quint16 DevServer::listen(quint16 port)
{
    m_port = m_frontend->listen(QHostAddress::LocalHost, port);
    m_state.baseUrl = baseUrl().toString(QUrl::FullyEncoded);
    return m_port;
}

QUrl DevServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

HttpReply DevServer::handle(const HttpRequest& request)
{
    HttpReply reply;
    if (m_control) {
        m_control->record(request);
        if (std::optional<HttpReply> scripted = m_control->take(request))
            reply = std::move(*scripted);
        else
            reply = m_router.route(request);
    } else {
        reply = m_router.route(request);
    }
    if (m_options.logRequests)
        Log::line(QStringLiteral("[DevServer] %1 %2 -> %3")
                      .arg(QString::fromLatin1(request.method), request.path)
                      .arg(reply.status));
    return reply;
}

} // namespace devserver
