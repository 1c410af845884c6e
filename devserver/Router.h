#pragma once

#include "HttpTypes.h"

#include <functional>

namespace devserver {

// Method + path pattern to handler. Patterns are literal segments and
// ":name" captures ("/api/channel/:id/image").
class Router {
public:
    using Handler = std::function<HttpReply(const HttpRequest&, const RouteParams&)>;

    void add(QByteArray method, QString pattern, Handler handler);

    // 404 when no pattern matches the path, 405 when only the method differs.
    HttpReply route(const HttpRequest& request) const;

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };
    static std::optional<RouteParams> match(const Route& route, const QStringList& pathSegments);

    QList<Route> m_routes;
};

} // namespace devserver
