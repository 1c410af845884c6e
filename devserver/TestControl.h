#pragma once

#include "DevServerState.h"
#include "Router.h"

#include <QMutex>

#include <functional>

namespace devserver {

// A reply the server gives instead of its own for matching requests.
struct ScriptedReply {
    QByteArray method; // empty: any method
    QString path; // as sent, without the query
    HttpReply reply; // with `held`: the route answers, later
    int times = 1; // how many requests it answers; -1 for all
};

// Test-only control: scripted failures, a log of the requests received (bodies
// cut, bearer tokens masked), and sessions on demand. Exists only when the
// server is started with it.
class TestControl {
public:
    static constexpr qsizetype kLogLimit = 1000;
    // Bytes of a request body the log keeps.
    static constexpr qsizetype kLoggedBodyLimit = 64 * 1024;

    void script(ScriptedReply scripted);
    // The scripted reply for this request, if any (used up as it is taken).
    std::optional<HttpReply> take(const HttpRequest& request);

    // Keeps a held reply's answer until release(path).
    void hold(const QString& path, std::function<void()> answer);
    // Answers the replies held for the path, oldest first; how many.
    int release(const QString& path);
    int heldCount(const QString& path) const;

    void record(const HttpRequest& request);
    QList<HttpRequest> requests() const;
    // The last request received for the path, if any.
    std::optional<HttpRequest> lastRequest(const QString& path) const;
    void reset();

    // Ends a user's open sockets (everyone's for an empty id): with that close
    // code, or by a TCP abort for 0. Answers how many.
    int dropSockets(const QString& userId, int closeCode = 0) const;
    // Set by the server that owns the sockets.
    std::function<int(const QString& userId, int closeCode)> socketDropper;

    // POST /__test/script ({"hold": true} holds the route's own reply),
    // POST /__test/release {"path"} -> {"released"}, GET /__test/requests, POST /__test/reset,
    // POST /__test/session {"userId"} -> {"token"} (also set as the cookie),
    // POST /__test/sessions/clear -> {"ended"}: every session gone, their
    // sockets closed (1008),
    // POST /__test/sockets/drop {"userId"?, "closeCode"?} -> {"dropped"},
    // POST /__test/avatar/keep-address {"keep"}: a new avatar replaces the
    // picture behind the current address.
    void addRoutes(Router& router, DevServerState& state);

private:
    mutable QMutex m_mutex;
    QList<ScriptedReply> m_scripts;
    QList<HttpRequest> m_requests;
    QList<std::pair<QString, std::function<void()>>> m_held;
};

} // namespace devserver
