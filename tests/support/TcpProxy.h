#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback TCP relay in front of a local server, for faults the server
// itself would never show. stall() turns the open connections into black
// holes: they stay open and swallow everything in both directions, so each
// end waits for the other forever (a half-open connection). setDown(true)
// cuts every connection and refuses new ones until setDown(false) listens
// again on the same port, as a server that went away and came back.
class TcpProxy : public QObject {
    Q_OBJECT
public:
    explicit TcpProxy(quint16 targetPort);
    ~TcpProxy() override;

    quint16 port() const { return m_port; }

    void stall();
    void setDown(bool down);

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray pending; // client bytes before the upstream is connected
        bool stalled = false;
    };

    void onConnection();
    void relay(Link* link, QTcpSocket* from);
    void cut(Link* link);

    QTcpServer m_server;
    quint16 m_targetPort;
    quint16 m_port = 0;
    QList<Link*> m_links;
};
