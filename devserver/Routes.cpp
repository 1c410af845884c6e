/*
 * Gives the route code its shared helpers: random ids, small HTML replies, a loopback check, the
 * session wrapper and the reading of uploads. addProcedures builds each route through
 * authenticated, so a procedure runs only once a session was found. The wrapped handlers keep a
 * reference to the state, which must therefore outlive the router.
 */
#include "Routes.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QUrl>

namespace devserver {

QString randomBase64Url(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // Each byte is drawn from the system generator, 0 to 255. Sixteen bytes give 22 characters, as
    // the two padding signs are left off.
    for (char& c : raw)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray htmlPage(const QString& title, const QString& bodyHtml)
{
    // Only the title is escaped. bodyHtml goes in as markup, so a caller must escape the values it
    // puts there.
    return (QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + title.toHtmlEscaped()
            + QStringLiteral("</title></head><body>") + bodyHtml + QStringLiteral("</body></html>"))
        .toUtf8();
}

HttpReply privatePage(QByteArray html)
{
    return HttpReply::bytes(200, std::move(html), QByteArrayLiteral("text/html; charset=utf-8"))
        .withHeader("Cache-Control", "no-store")
        .withHeader("Referrer-Policy", "no-referrer");
}

bool fromThisMachine(const HttpRequest& request)
{
    if (!request.remoteAddress.isLoopback())
        return false;
    // Parsing the header as a URL takes off the port and the IPv6 brackets, so "localhost:8080"
    // and "[::1]:8080" both pass. Without the header there is no host to match, and the answer is
    // false.
    const QUrl host(QStringLiteral("http://") + QString::fromLatin1(request.header("Host")));
    return host.isValid() && (host.host() == QLatin1StringView("localhost") || QHostAddress(host.host()).isLoopback());
}

Router::Handler authenticated(DevServerState& state, AuthedHandler handler)
{
    return [&state, handler = std::move(handler)](const HttpRequest& request, const RouteParams& params) {
        const QByteArray token = request.bearerToken();
        const std::optional<DevSession> session = token.isEmpty() ? std::nullopt : state.session(token);
        if (!session)
            return HttpReply::error(401, QStringLiteral("Unauthorized"));
        HttpReply reply = handler(request, params, *session);
        // Renewed by the token of the session found, since the client may have sent the signed
        // cookie value instead. Error replies of the handler get the cookie too.
        return reply.withHeader(QByteArrayLiteral("Set-Cookie"), state.renewSession(session->token.toLatin1()));
    };
}

void addProcedures(Router& router, DevServerState& state,
                   std::initializer_list<std::pair<const char*, ProcedureHandler>> procedures)
{
    for (const auto& [path, handler] : procedures) {
        router.add("POST", QLatin1StringView(path),
                   authenticated(state,
                                 [&state, handler = handler](const HttpRequest& r, const RouteParams&,
                                                             const DevSession& s) { return handler(state, r, s); }));
    }
}

std::variant<UploadForm, HttpReply> readUploadForm(const HttpRequest& request, QByteArrayView partName,
                                                   qsizetype maxBytes)
{
    std::optional<QList<FormPart>> parts = parseMultipart(request.header("Content-Type"), request.body);
    // A body that does not parse ends in the same 400 as a missing part.
    const FormPart* part = parts ? findPart(*parts, partName) : nullptr;
    if (!part || part->data.isEmpty())
        return HttpReply::error(400,
                                QStringLiteral("Expected a multipart part \"%1\"").arg(QLatin1StringView(partName)));
    if (part->data.size() > maxBytes)
        return HttpReply::error(413, QStringLiteral("File too large"));
    // Worked out before the move, while part still points into the list. An index also stays right
    // when the form itself is copied or moved.
    const qsizetype index = part - parts->constData();
    return UploadForm { std::move(*parts), index };
}

} // namespace devserver
