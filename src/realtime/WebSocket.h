#pragma once

#include "model/ClientError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class Clock;
class QWebSocket;

// Why a socket send did not go out. The codes follow the URL-loading error
// codes the chat screen already knows from HTTP.
class SocketError : public ClientError {
public:
    static constexpr int notConnectedToInternet = -1009;
    static constexpr int cannotParseResponse = -1017;
    static constexpr int networkConnectionLost = -1005;

    SocketError(int code, QString description);

    int code() const noexcept { return m_code; }
    QString errorDescription() const override { return m_description; }

private:
    int m_code;
    QString m_description;
};

// One client connection. Frames handed over before the handshake are kept
// and sent once it completes; `failed` is emitted at most once, for a
// transport error or a close we did not ask for.
class IWebSocket : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using QObject::QObject;

    virtual void open(const QUrl& url, const Headers& headers) = 0;
    // Answers an id that `sendFinished` reports back, always on a later turn
    // of the event loop.
    virtual quint64 sendTracked(const QString& text) = 0;
    // Normal closure (1000) or going away (1001); no failure follows.
    virtual void close(int code) = 0;
    // Abort without a close frame; no failure follows.
    virtual void cancel() = 0;
    virtual bool isOpen() const = 0;

    // The close code the server ended the connection with; 0 until then, or
    // when it ended without a close frame.
    int peerCloseCode() const { return m_peerCloseCode; }

    void send(const QString& text) { sendTracked(text); }
    // Resolves when the frame was written; an error when the socket went first.
    QCoro::Task<std::optional<SocketError>> sendAwaitable(QString text);
    // True when the matching pong came back within `timeoutMs` on `clock`;
    // false at once when not open, and false when the socket goes first.
    QCoro::Task<bool> ping(Clock& clock, qint64 timeoutMs);

Q_SIGNALS:
    void connected();
    void textReceived(const QString& text);
    void binaryReceived(const QByteArray& data);
    void failed(const QString& description);
    // An empty error means the frame went out.
    void sendFinished(quint64 id, const QString& error);
    void pongReceived(quint64 id);

protected:
    virtual void sendPingFrame(quint64 id) = 0;
    // Implementations number their sends from here.
    quint64 nextSendId() { return ++m_nextSendId; }
    void setPeerCloseCode(int code) { m_peerCloseCode = code; }

private:
    int m_peerCloseCode = 0;
    quint64 m_pingCounter = 0;
    quint64 m_nextSendId = 0;
};

class IWebSocketFactory {
public:
    virtual ~IWebSocketFactory() = default;
    virtual IWebSocket* create() = 0;
};

class QtWebSocket final : public IWebSocket {
    Q_OBJECT
public:
    QtWebSocket();
    ~QtWebSocket() override;

    void open(const QUrl& url, const Headers& headers) override;
    quint64 sendTracked(const QString& text) override;
    void close(int code) override;
    void cancel() override;
    bool isOpen() const override;

protected:
    void sendPingFrame(quint64 id) override;

private:
    void flush();
    void fail(const QString& description);
    void finishAll(const QString& error);
    void finishLater(quint64 id, const QString& error);

    std::unique_ptr<QWebSocket> m_socket;
    QList<QPair<quint64, QString>> m_queue;
    bool m_done = false; // failed, closed or cancelled
};

class QtWebSocketFactory final : public IWebSocketFactory {
public:
    IWebSocket* create() override { return new QtWebSocket(); }
};
