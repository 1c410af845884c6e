/*
 * Tries the routes in the order they were added and runs the first whose pattern and method both
 * fit. Patterns are cut at slashes when added and the request path once per call, so matching
 * compares two lists piece by piece.
 */
#include "Router.h"

#include <QUrl>

namespace devserver {

void Router::add(QByteArray method, QString pattern, Handler handler)
{
    m_routes.append({ std::move(method), pattern.split(QLatin1Char('/')), std::move(handler) });
}

std::optional<RouteParams> Router::match(const Route& route, const QStringList& pathSegments)
{
    // A trailing slash adds an empty segment and so makes another path: "/a/" has three pieces,
    // "/a" has two.
    if (route.segments.size() != pathSegments.size())
        return std::nullopt;
    RouteParams params;
    for (qsizetype i = 0; i < pathSegments.size(); ++i) {
        const QString& want = route.segments.at(i);
        const QString& have = pathSegments.at(i);
        if (want.startsWith(QLatin1Char(':'))) {
            if (have.isEmpty())
                return std::nullopt;
            params.insert(want.mid(1), QUrl::fromPercentEncoding(have.toUtf8()));
        } else if (want != have) {
            return std::nullopt;
        }
    }
    return params;
}

HttpReply Router::route(const HttpRequest& request) const
{
    const QStringList segments = request.path.split(QLatin1Char('/'));
    bool pathKnown = false;
    for (const Route& route : m_routes) {
        const std::optional<RouteParams> params = match(route, segments);
        if (!params)
            continue;
        if (route.method == request.method)
            return route.handler(request, *params);
        // The search goes on, since the same path may be registered again under the method asked
        // for.
        pathKnown = true;
    }
    return pathKnown ? HttpReply::error(405, QStringLiteral("Method not allowed"))
                     : HttpReply::error(404, QStringLiteral("Not found"));
}

} // namespace devserver
