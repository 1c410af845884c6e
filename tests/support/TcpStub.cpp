/*
 * Serves scripted raw HTTP replies on a loopback port, one per complete request, in the order
 * queued. Bytes gather in a buffer per connection until complete() accepts them; the raw request
 * is then recorded, and lastHeaders() and lastBody() parse the newest one on demand. With no reply
 * queued the answer is a 500, while an empty queued reply leaves the client waiting on an open
 * connection.
 */
#include "TcpStub.h"

#include <QTcpSocket>

namespace {

// The request is complete once its headers and Content-Length bytes are in.
bool complete(const QByteArray& data)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    qint64 length = 0;
    for (const QByteArray& line : data.left(end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // trimmed() also drops the carriage return that splitting at the newline leaves.
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // With the blank line found at 40 and a Content-Length of 5, 49 bytes are needed: 40 + 4 + 5.
    // Without that header the length stays 0.
    return data.size() >= end + 4 + length;
}

} // namespace

TcpStub::TcpStub()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &TcpStub::onConnection);
}

QUrl TcpStub::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

void TcpStub::enqueue(QByteArray rawReply) { m_replies.append(std::move(rawReply)); }

QByteArray TcpStub::reply(int status, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

void TcpStub::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!complete(*buffer))
                return;
            m_requests.append(*buffer);
            buffer->clear();
            const QByteArray answer = m_replies.isEmpty() ? reply(500, "no scripted reply") : m_replies.takeFirst();
            if (!answer.isEmpty()) {
                socket->write(answer);
                // Closes only after the pending reply bytes are written.
                socket->disconnectFromHost();
            }
        });
    }
}

QList<QPair<QByteArray, QByteArray>> TcpStub::lastHeaders() const
{
    QList<QPair<QByteArray, QByteArray>> out;
    if (m_requests.isEmpty())
        return out;
    const QByteArray& raw = m_requests.last();
    const QList<QByteArray> lines = raw.left(raw.indexOf("\r\n\r\n")).split('\n');
    // Starts at 1 to skip the request line, whose target may contain a colon.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            out.append({ lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed() });
    }
    return out;
}

QByteArray TcpStub::lastBody() const
{
    if (m_requests.isEmpty())
        return {};
    const QByteArray& raw = m_requests.last();
    // The separator is there, since only requests that passed complete() are recorded.
    return raw.mid(raw.indexOf("\r\n\r\n") + 4);
}

quint16 TcpStub::closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    // The port was free a moment ago, so connecting to it is refused unless something else takes
    // it meanwhile.
    probe.close();
    return port;
}
