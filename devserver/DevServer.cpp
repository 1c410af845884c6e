#include "DevServer.h"

#include "AuthRoutes.h"
#include "EmojiRoutes.h"
#include "JsonInput.h"
#include "RecapRoutes.h"
#include "Routes.h"
#include "SocketHub.h"

#include "model/Log.h"

#include <QAbstractHttpServer>
#include <QFutureWatcher>
#include <QHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include <sys/resource.h>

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

// "Upgrade: websocket" with "upgrade" among the Connection options.
bool isWebSocketUpgrade(const QHttpServerRequest& request)
{
    if (request.value("upgrade").trimmed().compare("websocket", Qt::CaseInsensitive) != 0)
        return false;
    for (const QByteArray& option : request.value("connection").split(',')) {
        if (option.trimmed().compare("upgrade", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// "close" among the Connection options: the client sends no more requests.
bool asksToClose(const QHttpServerRequest& request)
{
    for (const QByteArray& option : request.value("connection").split(',')) {
        if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void writeReply(QHttpServerResponder& responder, const HttpReply& reply, QTcpSocket* closing = nullptr)
{
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    if (closing)
        responder.writeHeader("Connection", "close");
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
    if (closing)
        closing->disconnectFromHost();
}

// Says a short plain answer on a connection Qt's reader is kept from, and closes it.
void answerAndClose(QTcpSocket* socket, const QByteArray& statusLine, const QByteArray& body)
{
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    socket->readAll();
    socket->write("HTTP/1.1 " + statusLine + "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

// Qt's parser drops a header block it finds too long and routes the request
// without it; the block is measured here first, as the bytes arrive, and
// one over the bound is answered 431 before Qt reads it.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// What each peer address holds: its HTTP connections, and among them those
// that have not yet finished a head, oldest first. Shared by the listener
// and the watches, which may outlive it after a hand-over.
struct PeerBook {
    // A connection is named by its address alone: it may be told of while
    // its socket is being destroyed.
    struct Unheaded {
        const void* key = nullptr;
        QPointer<QAbstractSocket> socket;
    };
    struct Peer {
        int open = 0;
        QList<Unheaded> unheaded;
    };
    QHash<QHostAddress, Peer> peers;

    void headFinished(const QHostAddress& peer, const void* key)
    {
        if (auto it = peers.find(peer); it != peers.end())
            it->unheaded.removeIf([key](const Unheaded& u) { return u.socket.isNull() || u.key == key; });
    }
    void gone(const QHostAddress& peer, const void* key)
    {
        headFinished(peer, key);
        if (auto it = peers.find(peer); it != peers.end() && --it->open <= 0)
            peers.erase(it);
    }
};

// Watches one connection's requests: a head too long is answered 431, one
// begun and not finished in time 408, as is a body that stops arriving; a
// connection that waits for its first or next request too long is closed
// without a word (RFC 9112 §9.5), as a client may have sent a request the
// same moment and must not take an unasked answer for its reply.
class HeadWatch final : public QObject {
public:
    HeadWatch(QTcpSocket* socket, const HttpLimits& limits, std::shared_ptr<PeerBook> book)
        : QObject(socket)
        , m_socket(socket)
        , m_limits(limits)
        , m_book(std::move(book))
        , m_peer(socket->peerAddress())
        , m_key(socket)
    {
        // Connected before Qt's own reader, so it runs first on each read.
        connect(socket, &QIODevice::readyRead, this, [this] { onRead(); });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { onTimeout(); });
        m_timer.start(m_limits.idleTimeoutMs);
        connect(socket, &QAbstractSocket::disconnected, this, [this] { release(); });
    }
    ~HeadWatch() override { release(); }
    // A request was read whole: what comes next starts a new head.
    void requestDone()
    {
        m_inHead = true;
        m_headBegun = false;
        m_headBytes = 0;
        m_tail.clear();
        ++m_outstanding;
        m_timer.stop();
    }
    // Its answer went out: the connection idles until the next request.
    void replied()
    {
        if (m_outstanding > 0 && --m_outstanding == 0 && !m_handedOver) {
            m_idle = !m_headBegun;
            m_timer.start(m_idle ? m_limits.idleTimeoutMs : m_limits.headTimeoutMs);
        }
    }
    // Now a WebSocket: its own rules hold, and it counts against its
    // person rather than its address.
    void handOver()
    {
        m_handedOver = true;
        m_inHead = false;
        m_timer.stop();
        release();
    }

private:
    void onRead()
    {
        if (m_handedOver)
            return;
        if (!m_inHead) {
            // A body that still arrives may take as long as it needs.
            if (m_outstanding == 0 && m_socket->bytesAvailable() > 0)
                m_timer.start(m_limits.bodyTimeoutMs);
            return;
        }
        const QByteArray fresh = m_socket->peek(m_socket->bytesAvailable());
        if (!fresh.isEmpty() && !m_headBegun) {
            m_headBegun = true;
            if (m_idle) {
                m_idle = false;
                m_timer.start(m_limits.headTimeoutMs);
            }
        }
        const QByteArray seen = m_tail + fresh;
        const qsizetype end = seen.indexOf("\r\n\r\n");
        if (end >= 0) {
            // The head ends in what arrived: its length from its first byte.
            if (m_headBytes - m_tail.size() + end + 4 <= kMaxHeadBytes) {
                m_inHead = false;
                if (m_counted)
                    m_book->headFinished(m_peer, m_key);
                if (m_outstanding == 0)
                    m_timer.start(m_limits.bodyTimeoutMs);
                return;
            }
        } else {
            m_headBytes += fresh.size();
            m_tail = seen.right(3);
            if (m_headBytes <= kMaxHeadBytes)
                return;
        }
        m_timer.stop();
        // Qt's reader must not see it.
        answerAndClose(m_socket, "431 Request Header Fields Too Large", "Request header fields too large");
    }
    // The connection no longer counts against its peer.
    void release()
    {
        if (std::exchange(m_counted, false))
            m_book->gone(m_peer, m_key);
    }
    void onTimeout()
    {
        if (m_handedOver)
            return;
        if (m_outstanding > 0)
            return; // its answer is still being made
        if (m_idle)
            m_socket->disconnectFromHost();
        else
            answerAndClose(m_socket, "408 Request Timeout", "Request not sent in time");
    }

    QTcpSocket* m_socket = nullptr;
    HttpLimits m_limits;
    std::shared_ptr<PeerBook> m_book;
    QHostAddress m_peer;
    const void* m_key = nullptr;
    bool m_counted = true;
    QTimer m_timer;
    bool m_inHead = true;
    // A byte of the current head arrived.
    bool m_headBegun = false;
    bool m_handedOver = false;
    // Waiting for the first byte of a request, the first one included.
    bool m_idle = true;
    int m_outstanding = 0;
    qsizetype m_headBytes = 0;
    QByteArray m_tail;
};

HeadWatch* watchOf(QTcpSocket* socket)
{
    // Not a Q_OBJECT, so found by its C++ type.
    for (QObject* child : socket->children()) {
        if (auto* watch = dynamic_cast<HeadWatch*>(child))
            return watch;
    }
    return nullptr;
}

void replied(QTcpSocket* socket)
{
    if (HeadWatch* watch = socket ? watchOf(socket) : nullptr)
        watch->replied();
}

class HeadLimitedServer final : public QTcpServer {
public:
    HeadLimitedServer(HttpLimits limits, QObject* parent)
        : QTcpServer(parent)
        , m_limits(limits)
    {
        // Out of descriptors, accept fails while the listener stays readable:
        // wait for some to be freed instead of trying again at once.
        connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::SocketResourceError)
                return;
            pauseAccepting();
            if (m_backOffMs == kFirstBackOffMs)
                Log::line(QStringLiteral("[DevServer] out of open files; accepting again shortly"));
            QTimer::singleShot(m_backOffMs, this, [this] { resumeAccepting(); });
            m_backOffMs = std::min(m_backOffMs * 2, kLastBackOffMs);
        });
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        m_backOffMs = kFirstBackOffMs;
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        const QHostAddress peer = socket->peerAddress();
        PeerBook::Peer& counts = m_book->peers[peer];
        if (counts.open >= m_limits.maxConnectionsPerPeer) {
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            answerAndClose(socket, "503 Service Unavailable", "Too many connections from this address");
            return;
        }
        // Many people may share an address: a newcomer is never turned away
        // for connections that say nothing. The one that has waited longest
        // for its head makes room.
        counts.unheaded.removeIf([](const PeerBook::Unheaded& u) { return u.socket.isNull(); });
        if (counts.unheaded.size() >= m_limits.maxUnheadedPerPeer) {
            const QPointer<QAbstractSocket> oldest = counts.unheaded.takeFirst().socket;
            oldest->abort();
        }
        ++m_book->peers[peer].open;
        m_book->peers[peer].unheaded.append({ socket, QPointer<QAbstractSocket>(socket) });
        // The watch lives as long as the connection, after a hand-over too,
        // which may outlive this listener: the book is shared.
        new HeadWatch(socket, m_limits, m_book);
        addPendingConnection(socket);
    }

private:
    static constexpr int kFirstBackOffMs = 50;
    static constexpr int kLastBackOffMs = 1000;
    HttpLimits m_limits;
    std::shared_ptr<PeerBook> m_book = std::make_shared<PeerBook>();
    int m_backOffMs = kFirstBackOffMs;
};

constexpr int kMaxOutageSeconds = 600;
constexpr int kOutageStartMs = 100;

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
        HeadWatch* watch = watchOf(socket);
        if (watch)
            watch->requestDone();
        // Returning true for an upgrade makes Qt hand the connection to the
        // socket server after this, whatever was answered: only an upgrade to
        // a socket path goes there. Any other is answered here and refused
        // to Qt, which then closes the connection.
        if (!request.value("upgrade").isEmpty()) {
            const QString path = request.url().path(QUrl::FullyDecoded);
            if (isWebSocketUpgrade(request) && SocketHub::isSocketPath(path)) {
                if (watch)
                    watch->handOver();
                m_sockets.expectUpgrade(socket, { path, request.query(), request.headers() });
                return true;
            }
            QHttpServerResponder responder = makeResponder(request, socket);
            writeReply(responder, m_server.handle(fromQt(request)));
            return false;
        }
        const HttpRequest incoming = fromQt(request);
        const HttpReply reply = m_server.handle(incoming);
        const bool close = asksToClose(request);
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        const QPointer<QTcpSocket> guarded(socket);
        if (!reply.deferred) {
            send(responder, guarded, incoming.path, reply, close);
            return true;
        }
        // The server goes on answering others meanwhile; a server gone by
        // then takes its watcher with it, and nothing is sent.
        using Finish = std::function<HttpReply()>;
        auto* watcher = new QFutureWatcher<Finish>(this);
        connect(watcher, &QFutureWatcher<Finish>::finished, this,
                [this, watcher, responder, guarded, path = incoming.path, held = reply.held, close] {
                    watcher->deleteLater();
                    HttpReply done = watcher->result()();
                    done.held = done.held || held;
                    send(responder, guarded, path, done, close);
                });
        watcher->setFuture(QtConcurrent::run(reply.deferred->work));
        return true;
    }
    // Reached only after an upgrade request was answered above.
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override { }

private:
    void send(const std::shared_ptr<QHttpServerResponder>& responder, const QPointer<QTcpSocket>& socket,
              const QString& path, const HttpReply& reply, bool close)
    {
        const auto write = [responder, socket, reply, close] {
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                writeReply(*responder, reply, close ? socket.data() : nullptr);
                replied(socket);
            }
        };
        if (reply.held && m_server.control())
            m_server.control()->hold(path, write);
        else if (reply.delayMs <= 0)
            write();
        else
            QTimer::singleShot(reply.delayMs, this, write);
    }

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
        seedEmoji(m_state);
        if (m_options.seededPresence)
            seedPresence(m_state);
        if (m_options.answeringMember)
            seedAnsweringMember(m_state);
    }
    m_state.signIn.autoVerify = m_options.autoVerify;
    CallSettings callSettings = m_options.calls;
    if (m_options.answeringMember)
        callSettings.answeringMemberId = CallSwitchboard::kAnsweringMemberId;
    calls().configure(std::move(callSettings));
    m_state.recaps.chatDelayMs = m_options.recapChatDelayMs;
    m_state.accounts.billingDisabled = m_options.billingDisabled;
    addAuthRoutes(m_router, m_state);
    addOrganizationRoutes(m_router, m_state);
    addAccountRoutes(m_router, m_state);
    addUploadRoutes(m_router, m_state);
    addReleaseNotesRoutes(m_router, m_state);
    addFeedbackRoutes(m_router, m_state);
    addAccountRpcRoutes(m_router, m_state);
    addConversationRoutes(m_router, m_state);
    addRecapRoutes(m_router, m_state);
    addEmojiRoutes(m_router, m_state);
    if (m_options.testControl) {
        m_control = std::make_unique<TestControl>();
        m_control->socketDropper
            = [this](const QString& userId, int closeCode) { return m_frontend->sockets().drop(userId, closeCode); };
        m_control->addRoutes(m_router, m_state);
        addCallControlRoutes(m_router, calls(), [this](const QString& userId, const QString& text) {
            return m_frontend->sockets().sendToPresence(userId, text);
        });
        addRecapTestRoutes(m_router, m_state);
        // POST /__test/outage {"seconds"}: the server goes away (every
        // connection cut, nothing answered) and comes back on its port with
        // its state, as a restart that keeps what it holds.
        m_router.add("POST", QStringLiteral("/__test/outage"), [this](const HttpRequest& r, const RouteParams&) {
            auto parsed = jsonObjectBody(r);
            if (auto* refused = std::get_if<HttpReply>(&parsed))
                return *refused;
            const QJsonValue seconds = std::get<QJsonObject>(parsed).value(QStringLiteral("seconds"));
            if (!seconds.isDouble() || seconds.toDouble() < 1 || seconds.toDouble() > kMaxOutageSeconds)
                return HttpReply::error(400, QStringLiteral("seconds must be between 1 and %1").arg(kMaxOutageSeconds));
            const int ms = int(seconds.toDouble() * 1000);
            // After this reply has gone out.
            QTimer::singleShot(kOutageStartMs, this, [this, ms] {
                const quint16 port = m_port;
                Log::line(QStringLiteral("[DevServer] away for %1 ms").arg(ms));
                stop();
                QTimer::singleShot(ms, this, [this, port] {
                    Log::line(listen(port) ? QStringLiteral("[DevServer] back")
                                           : QStringLiteral("[DevServer] could not listen again"));
                });
            });
            return HttpReply::json(200, QJsonObject { { QStringLiteral("ok"), true } });
        });
        addEmojiTestRoutes(m_router, m_state,
                           [this](const QString& organizationId, const QString& type, const QJsonObject& payload) {
                               m_frontend->sockets().sendToWorkspace(organizationId, type, payload);
                           });
    }
}

DevServer::~DevServer() = default;

CallSwitchboard& DevServer::calls() { return m_frontend->sockets().calls(); }

quint16 DevServer::listen(quint16 port)
{
    if (m_listener && !m_listener->isListening()) {
        // Back after stop(): the same listener, already bound.
        if (!m_listener->listen(QHostAddress::LocalHost, port))
            return 0;
        m_port = m_listener->serverPort();
        return m_port;
    }
    auto* tcp = new HeadLimitedServer(m_options.http, m_frontend.get());
    if (!tcp->listen(QHostAddress::LocalHost, port)) {
        delete tcp;
        return 0;
    }
    m_listener = tcp;
    m_frontend->bind(tcp);
    m_port = tcp->serverPort();
    m_state.baseUrl = baseUrl().toString(QUrl::FullyEncoded);
    return m_port;
}

void DevServer::stop()
{
    if (!m_listener)
        return;
    m_listener->close();
    sockets().drop(QString(), 0);
    for (QTcpSocket* connection : m_listener->findChildren<QTcpSocket*>())
        connection->abort();
}

quint64 DevServer::raiseOpenFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return quint64(limit.rlim_cur);
}

QUrl DevServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

SocketHub& DevServer::sockets() { return m_frontend->sockets(); }

HttpReply DevServer::handle(const HttpRequest& request)
{
    HttpReply reply;
    if (m_control)
        m_control->record(request);
    if (std::optional<HttpReply> refused = refusedByOriginCheck(m_state, request))
        reply = std::move(*refused);
    else if (std::optional<HttpReply> scripted = m_control ? m_control->take(request) : std::nullopt) {
        if (scripted->held) {
            // The request still does what it does; only its answer waits.
            reply = m_router.route(request);
            reply.held = true;
        } else {
            reply = std::move(*scripted);
        }
    } else
        reply = m_router.route(request);
    if (!m_options.logRequests)
        return reply;
    const QString line
        = QStringLiteral("[DevServer] %1 %2 -> %3").arg(QString::fromLatin1(request.method), request.path);
    if (!reply.deferred) {
        Log::line(line.arg(reply.status));
        return reply;
    }
    // Said once the reply is made.
    const std::function<std::function<HttpReply()>()> work = reply.deferred->work;
    const bool held = reply.held;
    reply = HttpReply::afterWork([work, line] {
        const std::function<HttpReply()> finish = work();
        return std::function<HttpReply()>([finish, line] {
            HttpReply done = finish();
            Log::line(line.arg(done.status));
            return done;
        });
    });
    reply.held = held;
    return reply;
}

HttpReply DevServer::handleAndWait(const HttpRequest& request)
{
    const HttpReply reply = handle(request);
    if (!reply.deferred)
        return reply;
    return QtConcurrent::run(reply.deferred->work).result()();
}

} // namespace devserver
