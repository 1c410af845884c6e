#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

// A loopback HTTP peer with byte-level control: each complete request gets
// the next scripted reply, written exactly as given; every request is kept
// as it arrived on the wire.
class TcpStub : public QObject {
    Q_OBJECT
public:
    TcpStub();

    QUrl url() const;

    // Written as-is to answer the next request; an empty array never answers.
    void enqueue(QByteArray rawReply);
    // A whole HTTP/1.1 reply with Content-Length and "Connection: close".
    static QByteArray reply(int status, const QByteArray& body,
                            const QList<QPair<QByteArray, QByteArray>>& headers = {});

    QList<QByteArray> requests() const { return m_requests; }
    // Header lines of the last request (name lower-cased, value trimmed).
    QList<QPair<QByteArray, QByteArray>> lastHeaders() const;
    QByteArray lastBody() const;

    // A loopback port with nothing listening on it.
    static quint16 closedPort();

private:
    void onConnection();

    QTcpServer m_server;
    QList<QByteArray> m_replies;
    QList<QByteArray> m_requests;
};
