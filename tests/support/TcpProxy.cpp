/*
 * Pairs each accepted client with its own upstream socket and relays bytes both ways between them.
 * A Link stays in m_links from onConnection() until cut() or the destructor frees it. The signal
 * handlers hold it as a raw pointer, so both ends are disconnected from the proxy before it is
 * deleted.
 */
#include "TcpProxy.h"

TcpProxy::TcpProxy(quint16 targetPort)
    : m_targetPort(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TcpProxy::onConnection);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("proxy did not start");
    m_port = m_server.serverPort();
}

TcpProxy::~TcpProxy()
{
    for (Link* link : std::as_const(m_links)) {
        for (QTcpSocket* end : { link->client.data(), link->upstream.data() }) {
            if (end) {
                // Deleting a connected socket emits disconnected, which would run cut() and change
                // m_links under this loop.
                end->disconnect(this);
                delete end;
            }
        }
        delete link;
    }
}

void TcpProxy::onConnection()
{
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        auto* link = new Link { client, new QTcpSocket(this), {}, false };
        m_links.append(link);
        connect(client, &QTcpSocket::readyRead, this, [this, link, client] { relay(link, client); });
        connect(link->upstream, &QTcpSocket::readyRead, this, [this, link] { relay(link, link->upstream); });
        connect(link->upstream, &QTcpSocket::connected, this,
                [link] { link->upstream->write(std::exchange(link->pending, {})); });
        // Either end going closes the other, unless the link plays dead.
        for (QTcpSocket* end : { client, link->upstream.data() }) {
            connect(end, &QTcpSocket::disconnected, this, [this, link] {
                if (!link->stalled)
                    cut(link);
            });
        }
        link->upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }
}

void TcpProxy::relay(Link* link, QTcpSocket* from)
{
    // Reads even when stalled, so the bytes are drained and dropped.
    const QByteArray data = from->readAll();
    if (link->stalled)
        return;
    QTcpSocket* to = from == link->client ? link->upstream.data() : link->client.data();
    if (!to)
        return;
    // Only the upstream can still be connecting; its connected handler writes what gathered here
    // first, which keeps the order.
    if (to == link->upstream && to->state() != QAbstractSocket::ConnectedState)
        link->pending += data;
    else
        to->write(data);
}

void TcpProxy::cut(Link* link)
{
    // Compares the pointer only, so a second cut of the same link stops before touching freed
    // memory.
    if (!m_links.removeOne(link))
        return;
    for (QTcpSocket* end : { link->client.data(), link->upstream.data() }) {
        if (end) {
            end->disconnect(this);
            end->abort();
            // Deferred because cut() may be running inside this socket's own disconnected signal.
            end->deleteLater();
        }
    }
    delete link;
}

void TcpProxy::stall()
{
    for (Link* link : std::as_const(m_links))
        link->stalled = true;
}

void TcpProxy::setDown(bool down)
{
    if (!down) {
        if (!m_server.isListening() && !m_server.listen(QHostAddress::LocalHost, m_port))
            qFatal("proxy could not listen again");
        return;
    }
    m_server.close();
    // Iterates a copy, since cut() removes from m_links.
    const QList<Link*> links = m_links;
    for (Link* link : links)
        cut(link);
}
