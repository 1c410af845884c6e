/*
 * Stands in for the socket and its factory with no network behind them. Calls from the service are
 * recorded in public fields, and the test plays the server through deliver and fail. A send is
 * reported finished only from the event loop, while a ping is answered at once, inside the call.
 */
#pragma once

#include "realtime/WebSocket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

// A socket the test drives by hand: it records what the service sends and
// delivers whatever the test hands it.
class FakeWebSocket final : public IWebSocket {
    Q_OBJECT
public:
    void open(const QUrl& u, const Headers& h) override
    {
        url = u;
        headers = h;
    }
    quint64 sendTracked(const QString& text) override
    {
        const quint64 id = nextSendId();
        sent.append(text);
        // Taken at the time of the call, so changing sendError later affects only later sends.
        const QString error = sendError;
        // Deferred so that the caller has the id before sendFinished names it. With this as
        // context, the report is dropped if the socket is deleted first.
        QTimer::singleShot(0, this, [this, id, error] { Q_EMIT sendFinished(id, error); });
        return id;
    }
    void close(int code) override { closeCode = code; }
    void cancel() override { cancelled = true; }
    bool isOpen() const override { return closeCode == 0 && !cancelled; }

    QJsonObject sentEnvelope(int i) const { return QJsonDocument::fromJson(sent.at(i).toUtf8()).object(); }
    void deliver(const QString& text) { Q_EMIT textReceived(text); }
    void fail(const QString& why = QStringLiteral("lost")) { Q_EMIT failed(why); }

    QUrl url;
    Headers headers;
    QStringList sent;
    QString sendError;
    int closeCode = 0;
    bool cancelled = false;

protected:
    void sendPingFrame(quint64 id) override { Q_EMIT pongReceived(id); }
};

class FakeWebSocketFactory final : public IWebSocketFactory {
public:
    IWebSocket* create() override
    {
        auto* socket = new FakeWebSocket();
        created.append(socket);
        return socket;
    }
    // Null both when nothing was created and when the newest socket has been deleted, as the list
    // holds QPointers and does not own the sockets.
    FakeWebSocket* last() const { return created.isEmpty() ? nullptr : created.last().data(); }
    QList<QPointer<FakeWebSocket>> created;
};
