/*
 * Carries the part of a client connection that waits for answers, and the QWebSocket behind it.
 * sendAwaitable and ping are coroutines over plain signals: each takes an id, sends, and resumes
 * when that id comes back, the socket is destroyed or, for a ping, the time runs out. QtWebSocket
 * supplies those signals; it queues text until the handshake and reports each send on a later
 * turn. Its m_done flag is the one-way end of a connection: fail, close and cancel each set it,
 * and whichever comes first settles the queue.
 */
#include "WebSocket.h"

#include "platform/Clock.h"

#include <QNetworkRequest>
#include <QWebSocket>

#include <QCoro/QCoroSignal>

#include <coroutine>

SocketError::SocketError(int code, QString description)
    : m_code(code)
    , m_description(std::move(description))
{
}

namespace {

// Turns the socket's stream of send completions into one signal for one id,
// and into an answer even when the socket is deleted first.
class Completion final : public QObject {
    Q_OBJECT
public:
    Completion(IWebSocket* socket, quint64 id)
    {
        connect(socket, &IWebSocket::sendFinished, this, [this, id](quint64 got, const QString& error) {
            if (got == id)
                Q_EMIT done(error);
        });
        // Without this the waiter would hang, because a completion still queued on a destroyed
        // socket is dropped by Qt.
        connect(socket, &QObject::destroyed, this, [this] { Q_EMIT done(QStringLiteral("Socket is gone")); });
    }
Q_SIGNALS:
    void done(const QString& error);
};

// The first of a ping's three ends (its pong, the socket's end, the time-out)
// resumes the waiter; the others find it answered. An answer that comes
// before the wait begins is kept.
struct PingState {
    std::optional<bool> result;
    std::coroutine_handle<> waiter;

    void finish(bool ok)
    {
        if (result)
            return;
        // Stored before the waiter runs: resuming continues ping inside this call, and a second
        // end must already find the result.
        result = ok;
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

struct PingWait {
    std::shared_ptr<PingState> state;

    // Skips the suspension when finish ran before the co_await, for then nobody would be left to
    // resume the waiter.
    bool await_ready() const noexcept { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
    bool await_resume() const noexcept { return *state->result; }
};

} // namespace

QCoro::Task<std::optional<SocketError>> IWebSocket::sendAwaitable(QString text)
{
    // The completion always comes on a later turn, so watching after the send is in time.
    const quint64 id = sendTracked(text);
    // The watcher belongs to this coroutine, not to the socket, so it outlives the socket's
    // deletion and can still deliver the error.
    auto completion = std::make_unique<Completion>(this, id);
    const QString error = co_await qCoro(completion.get(), &Completion::done);
    if (error.isEmpty())
        co_return std::nullopt;
    co_return SocketError(SocketError::networkConnectionLost, error);
}

QCoro::Task<bool> IWebSocket::ping(Clock& clock, qint64 timeoutMs)
{
    if (!isOpen())
        co_return false;
    const quint64 id = ++m_pingCounter;
    auto state = std::make_shared<PingState>();
    const QMetaObject::Connection pong = connect(this, &IWebSocket::pongReceived, [state, id](quint64 got) {
        if (got == id)
            state->finish(true);
    });
    const QMetaObject::Connection gone = connect(this, &QObject::destroyed, [state] { state->finish(false); });
    TaskHandle timeout;
    clock.schedule(timeoutMs, timeout, [state](bool cancelled) {
        if (!cancelled)
            state->finish(false);
    });
    // Sent after the three ends are wired up, so none can slip by.
    sendPingFrame(id);
    PingWait wait { state };
    const bool ok = co_await wait;
    // The socket may be gone by now: only locals from here on.
    timeout.cancel();
    QObject::disconnect(pong);
    QObject::disconnect(gone);
    co_return ok;
}

QtWebSocket::QtWebSocket()
    : m_socket(std::make_unique<QWebSocket>())
{
    connect(m_socket.get(), &QWebSocket::connected, this, [this] {
        // The queue goes out before connected is emitted, so text sent by a listener follows the
        // text queued earlier.
        flush();
        Q_EMIT connected();
    });
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &IWebSocket::textReceived);
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, &IWebSocket::binaryReceived);
    // Qt 6.4 has no errorOccurred.
    connect(m_socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) { fail(m_socket->errorString()); });
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] {
        const QString reason = m_socket->closeReason();
        // Set before fail, because listeners of failed read peerCloseCode to tell a refusal from a
        // lost connection.
        setPeerCloseCode(int(m_socket->closeCode()));
        // Code 1001 with reason "bye" reads "Socket closed (1001): bye". After an earlier
        // transport error fail ignores the call.
        fail(QStringLiteral("Socket closed (%1)%2")
                 .arg(int(m_socket->closeCode()))
                 .arg(reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    });
    connect(m_socket.get(), &QWebSocket::pong, this, [this](quint64, const QByteArray& payload) {
        bool ok = false;
        // The payload is the decimal id that sendPingFrame wrote; a pong with any other text is
        // ignored.
        const quint64 id = payload.toULongLong(&ok);
        if (ok)
            Q_EMIT pongReceived(id);
    });
}

QtWebSocket::~QtWebSocket()
{
    m_done = true;
    // Cut first, since abort can emit disconnected, whose handler would run in an object being
    // destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

void QtWebSocket::open(const QUrl& url, const Headers& headers)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    m_socket->open(request);
}

quint64 QtWebSocket::sendTracked(const QString& text)
{
    const quint64 id = nextSendId();
    if (m_done) {
        finishLater(id, QStringLiteral("Socket is not connected"));
    } else if (m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->sendTextMessage(text);
        finishLater(id, QString());
    } else {
        // QWebSocket drops frames handed to it before the handshake.
        m_queue.append({ id, text });
    }
    return id;
}

void QtWebSocket::flush()
{
    const auto queue = std::exchange(m_queue, {});
    for (const auto& [id, text] : queue) {
        m_socket->sendTextMessage(text);
        finishLater(id, QString());
    }
}

void QtWebSocket::close(int code)
{
    if (m_done)
        return;
    m_done = true;
    // Frames still queued have not been written, so their senders get an error; those already
    // written were reported by sendTracked or flush.
    finishAll(QStringLiteral("Socket closed"));
    m_socket->close(QWebSocketProtocol::CloseCode(code));
    // The owner may delete us right away; get the close frame out first.
    m_socket->flush();
}

void QtWebSocket::cancel()
{
    if (m_done)
        return;
    m_done = true;
    finishAll(QStringLiteral("Socket cancelled"));
    m_socket->abort();
}

bool QtWebSocket::isOpen() const { return !m_done && m_socket->state() == QAbstractSocket::ConnectedState; }

void QtWebSocket::sendPingFrame(quint64 id) { m_socket->ping(QByteArray::number(id)); }

void QtWebSocket::fail(const QString& description)
{
    if (m_done)
        return;
    m_done = true;
    finishAll(description);
    Q_EMIT failed(description);
}

void QtWebSocket::finishAll(const QString& error)
{
    const auto queue = std::exchange(m_queue, {});
    for (const auto& entry : queue)
        finishLater(entry.first, error);
}

void QtWebSocket::finishLater(quint64 id, const QString& error)
{
    // Queued so that the caller of sendTracked has its id before sendFinished names it.
    QMetaObject::invokeMethod(
        this, [this, id, error] { Q_EMIT sendFinished(id, error); }, Qt::QueuedConnection);
}

#include "WebSocket.moc"
