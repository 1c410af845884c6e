#pragma once

#include "DevServerState.h"
#include "MultipartParser.h"
#include "Router.h"

#include <variant>

namespace devserver {

// The handler of a route that needs a signed-in caller.
using AuthedHandler = std::function<HttpReply(const HttpRequest&, const RouteParams&, const DevSession&)>;

// 401 without a live bearer session (the token, or the signed cookie value);
// otherwise runs the handler and renews the session cookie on its reply.
Router::Handler authenticated(DevServerState& state, AuthedHandler handler);

// A remote procedure over the state, for a signed-in caller.
using ProcedureHandler = HttpReply (*)(DevServerState&, const HttpRequest&, const DevSession&);
// Each path as an authenticated POST route.
void addProcedures(Router& router, DevServerState& state,
                   std::initializer_list<std::pair<const char*, ProcedureHandler>> procedures);

// A random id of that many bytes, base64url without padding.
QString randomBase64Url(int bytes);

// A small HTML page, served uncached and without a referrer.
QByteArray htmlPage(const QString& title, const QString& bodyHtml);
HttpReply privatePage(QByteArray html);
// Pages that act for whoever opens them: loopback callers naming a loopback
// host only, so a page of another site cannot reach them through DNS
// rebinding.
bool fromThisMachine(const HttpRequest& request);

// Largest avatar or channel picture taken: what a camera makes at full size.
inline constexpr qsizetype kMaxPictureBytes = 50 * 1024 * 1024;

// A multipart request with its one required, non-empty file part.
struct UploadForm {
    QList<FormPart> parts;
    qsizetype fileIndex = 0;
    const FormPart& file() const { return parts.at(fileIndex); }
};
// The form, or the refusal: 400 when the part is missing or empty, 413 when
// it is larger than `maxBytes`.
std::variant<UploadForm, HttpReply> readUploadForm(const HttpRequest& request, QByteArrayView partName,
                                                   qsizetype maxBytes);

// The workspace a caller names, when the caller belongs to it: 400 without
// an id, 404 for an unknown workspace, 403 for one the caller is not in.
using Checked = std::variant<const DevOrganization*, HttpReply>;
Checked memberOf(DevServerState& state, const std::optional<QString>& organizationId, const DevSession& session);

// One function per area; each issue that adds client calls adds its own.
void addAccountRoutes(Router& router, DevServerState& state);
void addUploadRoutes(Router& router, DevServerState& state);
void addReleaseNotesRoutes(Router& router, DevServerState& state);
// "feedback.submit" and the loopback-only /dev/feedback pages.
void addFeedbackRoutes(Router& router, DevServerState& state);
// Push devices, notification preferences, the billing procedures and the
// checkout and portal pages they hand out.
void addAccountRpcRoutes(Router& router, DevServerState& state);
// A billing state for each seeded workspace, with two more workspaces so
// that every state the client reads is there.
void seedBilling(DevServerState& state);

} // namespace devserver
