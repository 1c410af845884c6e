#pragma once

#include "realtime/WebSocket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

// A socket the test drives by hand: it records what the service sends and
// delivers whatever the test hands it. Its handshake completes on the next
// turn of the event loop unless the test holds it back.
class FakeWebSocket final : public IWebSocket {
    Q_OBJECT
public:
    void open(const QUrl& u, const Headers& h) override
    {
        url = u;
        headers = h;
        if (handshakeOnOpen)
            QTimer::singleShot(0, this, &FakeWebSocket::handshake);
    }
    quint64 sendTracked(const QString& text) override
    {
        const quint64 id = nextSendId();
        sent.append(text);
        const QString error = sendError;
        QTimer::singleShot(0, this, [this, id, error] { Q_EMIT sendFinished(id, error); });
        return id;
    }
    void close(int code) override { closeCode = code; }
    void cancel() override { cancelled = true; }
    bool isOpen() const override { return opened && closeCode == 0 && !cancelled; }

    void handshake()
    {
        if (opened || closeCode != 0 || cancelled)
            return;
        opened = true;
        Q_EMIT connected();
    }
    QJsonObject sentEnvelope(int i) const { return QJsonDocument::fromJson(sent.at(i).toUtf8()).object(); }
    void deliver(const QString& text) { Q_EMIT textReceived(text); }
    void fail(const QString& why = QStringLiteral("lost")) { Q_EMIT failed(why); }
    // The server's close frame with that code.
    void closedByPeer(int code)
    {
        setPeerCloseCode(code);
        Q_EMIT failed(QStringLiteral("Socket closed (%1)").arg(code));
    }

    QUrl url;
    Headers headers;
    QStringList sent;
    QString sendError;
    int closeCode = 0;
    bool cancelled = false;
    bool opened = false;
    bool handshakeOnOpen = true;
    // Off: pings go out and no pong comes, as over a half-open connection.
    bool answerPings = true;
    int pings = 0;

protected:
    void sendPingFrame(quint64 id) override
    {
        ++pings;
        if (answerPings)
            Q_EMIT pongReceived(id);
    }
};

class FakeWebSocketFactory final : public IWebSocketFactory {
public:
    IWebSocket* create() override
    {
        auto* socket = new FakeWebSocket();
        socket->handshakeOnOpen = handshakeOnOpen;
        created.append(socket);
        return socket;
    }
    FakeWebSocket* last() const { return created.isEmpty() ? nullptr : created.last().data(); }
    QList<QPointer<FakeWebSocket>> created;
    bool handshakeOnOpen = true;
};
