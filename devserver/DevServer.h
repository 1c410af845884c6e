#pragma once

#include "CallSwitchboard.h"
#include "Conversations.h"
#include "DevServerState.h"
#include "Router.h"
#include "TestControl.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <memory>

namespace devserver {

class HttpFrontend;
class SocketHub;

// What one HTTP connection may hold of the server.
struct HttpLimits {
    // From a head's first byte to its end.
    int headTimeoutMs = 10000;
    // The longest wait for the next byte of a body: a slow link that keeps
    // sending takes as long as it needs.
    int bodyTimeoutMs = 30000;
    // A connection with no request for this long, its first included, is closed.
    int idleTimeoutMs = 30000;
    // Open HTTP connections from one peer address: above what an office
    // behind one address holds. Sockets count against their person instead.
    int maxConnectionsPerPeer = 4096;
    // Connections of one peer address that have not finished their first
    // head; a newer one closes the oldest.
    int maxUnheadedPerPeer = 32;
};

// The local development server: in memory, on loopback only.
class DevServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool testControl = false; // the /__test/ routes and request log
        bool seedDemo = true;
        bool logRequests = false; // one "[DevServer]" line per request
        bool autoVerify = false; // a magic-link request signs in at once
        ConversationSeedSizes seedSizes {};
        CallSettings calls {};
        // "recap.chat" answers after this long (a model at work).
        int recapChatDelayMs = 0;
        // Billing off for the whole deployment.
        bool billingDisabled = false;
        // A few seeded people count as present without a socket.
        bool seededPresence = false;
        // Toni, whose calls the server answers (the media room's side of it
        // is the media server's: see linkCallsToMedia).
        bool answeringMember = false;
        HttpLimits http {};
    };

    // Raises the soft limit of open files to the hard one; answers the limit
    // now in force (0 when it cannot be read).
    static quint64 raiseOpenFileLimit();

    DevServer();
    explicit DevServer(Options options, QObject* parent = nullptr);
    ~DevServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one. Answers the port, or 0.
    quint16 listen(quint16 port = 0);
    // Tests: stops listening and cuts every connection, sockets included,
    // keeping all state, as a server that went away; listen(port) again
    // brings it back on the same port.
    void stop();
    QUrl baseUrl() const;

    DevServerState& state() { return m_state; }
    Router& router() { return m_router; }
    // Null unless started with test control.
    TestControl* control() { return m_control.get(); }
    CallSwitchboard& calls();

    // The reply, or one whose work runs off this thread (HttpReply::afterWork).
    HttpReply handle(const HttpRequest& request);
    // The finished reply, its work waited for: for callers without a socket.
    HttpReply handleAndWait(const HttpRequest& request);
    // The chat and presence sockets, for tests.
    SocketHub& sockets();

private:
    Options m_options;
    DevServerState m_state;
    Router m_router;
    std::unique_ptr<TestControl> m_control;
    std::unique_ptr<HttpFrontend> m_frontend;
    QPointer<QTcpServer> m_listener;
    quint16 m_port = 0;
};

} // namespace devserver
