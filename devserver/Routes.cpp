#include "Routes.h"

namespace devserver {

Router::Handler authenticated(DevServerState& state, AuthedHandler handler)
{
    return [&state, handler = std::move(handler)](const HttpRequest& request, const RouteParams& params) {
        const QByteArray token = request.bearerToken();
        const std::optional<DevSession> session = token.isEmpty() ? std::nullopt : state.session(token);
        if (!session)
            return HttpReply::error(401, QStringLiteral("Unauthorized"));
        HttpReply reply = handler(request, params, *session);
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
    const FormPart* part = parts ? findPart(*parts, partName) : nullptr;
    if (!part || part->data.isEmpty())
        return HttpReply::error(400,
                                QStringLiteral("Expected a multipart part \"%1\"").arg(QLatin1StringView(partName)));
    if (part->data.size() > maxBytes)
        return HttpReply::error(413, QStringLiteral("File too large"));
    const qsizetype index = part - parts->constData();
    return UploadForm { std::move(*parts), index };
}

} // namespace devserver
