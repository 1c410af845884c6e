/*
 * Answers the organization routes of the development server out of the lists in state.workspaces.
 * addOrganizationRoutes() wraps each API handler in authenticated(), which supplies the session
 * the handler works for. Handlers for a single organization take its id from the query or the body
 * and put it through memberOf(); the Checked result holds either the organization or the refusal,
 * which is sent on unchanged. Only set-active and create write to the state, and both do so after
 * their last check.
 */
#include "AuthRoutes.h"

#include "JsonInput.h"
#include "Routes.h"

#include "model/Record.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>

namespace devserver {

namespace {

QJsonObject organizationJson(const DevOrganization& o)
{
    QJsonObject json { { QStringLiteral("id"), o.id },
                       { QStringLiteral("name"), o.name },
                       { QStringLiteral("slug"), o.slug },
                       { QStringLiteral("createdAt"), rec::encode(o.createdAt) } };
    // Without a logo the key is absent, not null.
    if (o.logo)
        json.insert(QStringLiteral("logo"), *o.logo);
    return json;
}

QJsonArray membersJson(DevServerState& state, const QString& organizationId)
{
    QJsonArray list;
    // Members come out in the order of the memberships list, which holds those of all
    // organizations together.
    for (const DevMembership& m : state.workspaces.memberships) {
        if (m.organizationId != organizationId)
            continue;
        QJsonObject member { { QStringLiteral("id"), m.id },
                             { QStringLiteral("userId"), m.userId },
                             { QStringLiteral("organizationId"), m.organizationId },
                             { QStringLiteral("role"), m.role } };
        // A membership whose user is not found is still listed, just without "user".
        if (const User* u = state.user(m.userId)) {
            QJsonObject user = rec::encode(*u).toObject();
            // The encoded user carries more than this answer gives out, so these two members are
            // taken away again. A field newly added to the encoding of User would show up here
            // unless it is removed too.
            user.remove(QStringLiteral("handle"));
            user.remove(QStringLiteral("createdAt"));
            // Overwrites whatever the encoding put under "image" with the result of
            // state.absolute().
            if (u->image)
                user.insert(QStringLiteral("image"), state.absolute(*u->image));
            member.insert(QStringLiteral("user"), user);
        }
        list.append(member);
    }
    return list;
}

std::optional<QString> queryId(const HttpRequest& request)
{
    // Decoded in full, so an id sent with percent escapes still equals the stored one. An absent
    // and an empty value both become nothing, which memberOf() answers with its 400.
    const QString id = request.query.queryItemValue(QStringLiteral("organizationId"), QUrl::FullyDecoded);
    return id.isEmpty() ? std::nullopt : std::optional(id);
}

// The body's "organizationId", or the refusal of the body.
std::variant<std::optional<QString>, HttpReply> bodyId(const HttpRequest& request)
{
    auto body = jsonObjectBody(request);
    // Two failures are kept apart: an unreadable body is refused here, while a readable one
    // without a usable id goes on as an empty optional for memberOf() to refuse.
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    return requiredString(std::get<QJsonObject>(body), QLatin1StringView("organizationId"));
}

Checked memberOfBody(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    auto id = bodyId(request);
    if (auto* refused = std::get_if<HttpReply>(&id))
        return *refused;
    // From here an id from the body meets the same checks, in the same order, as one from the
    // query.
    return memberOf(state, std::get<std::optional<QString>>(id), session);
}

HttpReply list(DevServerState& state, const HttpRequest&, const DevSession& session)
{
    QJsonArray out;
    for (const DevOrganization& o : state.workspaces.organizations) {
        // Organizations the user does not belong to are left out silently; a user with none gets
        // an empty array and a 200.
        if (state.workspaces.isMember(o.id, session.userId))
            out.append(organizationJson(o));
    }
    return HttpReply::json(200, out);
}

HttpReply fullOrganization(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    const Checked org = memberOf(state, queryId(request), session);
    if (auto* refused = std::get_if<HttpReply>(&org))
        return *refused;
    QJsonObject json = organizationJson(*std::get<const DevOrganization*>(org));
    // Takes the id back out of the JSON just built, so "id" must stay in organizationJson() for
    // the members to be found.
    json.insert(QStringLiteral("members"), membersJson(state, json.value(QStringLiteral("id")).toString()));
    return HttpReply::json(200, json);
}

HttpReply setActive(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    const Checked org = memberOfBody(state, request, session);
    if (auto* refused = std::get_if<HttpReply>(&org))
        return *refused;
    const DevOrganization* o = std::get<const DevOrganization*>(org);
    // Keyed by the session's token and not by the user, so two sessions of one user can have
    // different active organizations.
    state.workspaces.activeBySession.insert(session.token, o->id);
    return HttpReply::json(200, organizationJson(*o));
}

HttpReply create(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    auto body = jsonObjectBody(request);
    if (auto* refused = std::get_if<HttpReply>(&body))
        return *refused;
    const QJsonObject& o = std::get<QJsonObject>(body);
    const std::optional<QString> name = requiredString(o, QLatin1StringView("name"));
    const std::optional<QString> slug = requiredString(o, QLatin1StringView("slug"));
    // The trimmed test catches a name such as "   ", which requiredString() lets through.
    if (!name || name->trimmed().isEmpty() || !slug)
        return HttpReply::error(400, QStringLiteral("A name and a slug are required"));
    // Measured as it will be stored, without outer blanks: 80 letters between two spaces still
    // fit.
    if (name->trimmed().size() > kMaxNameLength)
        return HttpReply::error(400, QStringLiteral("A name is at most %1 characters").arg(kMaxNameLength));
    // Static, so the pattern is set up on the first call and reused. "my-team" passes; "My Team"
    // fails on its capitals and its space.
    static const QRegularExpression slugRule(QStringLiteral("^[a-z0-9-]{1,64}$"));
    if (!slugRule.match(*slug).hasMatch())
        return HttpReply::error(400, QStringLiteral("A slug is 1 to 64 of a-z, 0-9 and -"));
    // The last check before anything is written, so a refused request leaves neither an
    // organization nor a membership behind.
    if (state.workspaces.slugTaken(*slug))
        return HttpReply::error(400, QStringLiteral("This slug is already taken"));

    // Id128 gives 32 hex digits without braces or dashes, of which 12 are kept. The organization
    // and its first membership share them, told apart by the "org_" and "mem_" prefixes.
    const QString suffix = QUuid::createUuid().toString(QUuid::Id128).left(12);
    DevOrganization org { QStringLiteral("org_") + suffix, name->trimmed(), *slug, std::nullopt,
                          QDateTime::currentDateTimeUtc() };
    // Stores a copy, leaving the local one for the membership and the reply. Growing the list can
    // move its elements, so a pointer to an organization must not be held across this.
    state.workspaces.organizations.append(org);
    // Makes the creator the first member. Without this entry the members list would be empty, and
    // "owner" is one of the two roles that invitations() lets through.
    state.workspaces.memberships.append(
        { QStringLiteral("mem_") + suffix, session.userId, org.id, QStringLiteral("owner") });
    return HttpReply::json(200, organizationJson(org));
}

HttpReply invitations(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    const Checked org = memberOf(state, queryId(request), session);
    if (auto* refused = std::get_if<HttpReply>(&org))
        return *refused;
    // memberOf() has shown that the caller belongs to the organization, but not in which role; the
    // loop below finds that out.
    const QString id = std::get<const DevOrganization*>(org)->id;
    // As the default roles have it: owners and admins may invite, and only
    // they see the invitations.
    for (const DevMembership& m : std::as_const(state.workspaces.memberships)) {
        // Looks only at the caller's own membership here: "member" gets the 403, while "owner" and
        // "admin" fall through to the list. This refusal carries "message" and "code", not the
        // "error" that HttpReply::error() writes.
        if (m.organizationId == id && m.userId == session.userId && m.role != QLatin1StringView("owner")
            && m.role != QLatin1StringView("admin"))
            return HttpReply::json(
                403,
                QJsonObject { { QStringLiteral("message"),
                                QStringLiteral("You are not allowed to list invitations for this organization") },
                              { QStringLiteral("code"), QStringLiteral("YOU_ARE_NOT_ALLOWED_TO_LIST_INVITATIONS") } });
    }
    QJsonArray out;
    for (const DevInvitation& i : state.workspaces.invitations) {
        // Filtered by organization alone; invitations of every status are sent, and the client
        // tells them apart by "status".
        if (i.organizationId != id)
            continue;
        out.append(QJsonObject { { QStringLiteral("id"), i.id },
                                 { QStringLiteral("email"), i.email },
                                 { QStringLiteral("role"), i.role },
                                 { QStringLiteral("status"), i.status },
                                 { QStringLiteral("expiresAt"), rec::encode(i.expiresAt) },
                                 { QStringLiteral("createdAt"), rec::encode(i.createdAt) },
                                 { QStringLiteral("organizationId"), i.organizationId } });
    }
    return HttpReply::json(200, out);
}

HttpReply members(DevServerState& state, const HttpRequest& request, const DevSession& session)
{
    // The id comes from the body here, unlike in fullOrganization(), but both build their entries
    // with membersJson(), so a change there shows in both answers.
    const Checked org = memberOfBody(state, request, session);
    if (auto* refused = std::get_if<HttpReply>(&org))
        return *refused;
    return HttpReply::json(
        200,
        QJsonObject { { QStringLiteral("members"), membersJson(state, std::get<const DevOrganization*>(org)->id) } });
}

} // namespace

std::variant<const DevOrganization*, HttpReply> organizationOfBody(DevServerState& state, const HttpRequest& request,
                                                                   const DevSession& session)
{
    // Lends the check, which is local to this file, to callers outside it, so their refusals match
    // the ones given here.
    return memberOfBody(state, request, session);
}

void addOrganizationRoutes(Router& router, DevServerState& state)
{
    using Handler = HttpReply (*)(DevServerState&, const HttpRequest&, const DevSession&);
    // The registered function keeps a reference to state and lives on in the router, so state must
    // outlive the router's last request. The handler is a plain function pointer and is copied.
    const auto on = [&router, &state](QByteArray method, const char* path, Handler handler) {
        router.add(
            std::move(method), QLatin1StringView(path),
            authenticated(state, [&state, handler](const HttpRequest& r, const RouteParams&, const DevSession& s) {
                return handler(state, r, s);
            }));
    };
    on("GET", "/api/auth/organization/list", list);
    on("GET", "/api/auth/organization/get-full-organization", fullOrganization);
    on("POST", "/api/auth/organization/set-active", setActive);
    on("POST", "/api/auth/organization/create", create);
    on("GET", "/api/auth/organization/list-invitations", invitations);
    // A POST, although it changes nothing, because members() reads the id from a JSON body.
    on("POST", "/api/rpc/organization/members", members);

    // Where the client's billing button leads in a local run; a browser
    // brings no token, and the page names no workspace.
    router.add("GET", QLatin1StringView("/dashboard/org/billing"), [](const HttpRequest&, const RouteParams&) {
        return privatePage(htmlPage(QStringLiteral("Billing"),
                                    QStringLiteral("<h1>Billing</h1><p>This development server takes no payments. "
                                                   "Workspace billing is managed here on the real service.</p>")));
    });
}

Checked memberOf(DevServerState& state, const std::optional<QString>& organizationId, const DevSession& session)
{
    // The order decides the answer: no id gives 400, an unknown one 404, and a known one without
    // membership 403. The lookup needs the id, and the membership test needs the organization
    // found.
    if (!organizationId)
        return HttpReply::error(400, QStringLiteral("An organizationId is required"));
    const DevOrganization* org = state.workspaces.organization(*organizationId);
    if (!org)
        return HttpReply::error(404, QStringLiteral("Organization not found"));
    if (!state.workspaces.isMember(org->id, session.userId))
        return HttpReply::error(403, QStringLiteral("You are not a member of this organization"));
    // The pointer is borrowed from the state, not owned; callers read what they need from it
    // before the organizations change.
    return org;
}

} // namespace devserver
