/*
 * Turns each workspace operation into one awaited request and converts the decoded reply into
 * model records. An operation reads m_api once, before it suspends, and afterwards uses only its
 * own frame and static functions, so a service destroyed meanwhile is not touched again.
 * Parameters are taken by value because the coroutine frame then owns them across the wait.
 * Nothing is caught here: a failure of the client reaches whoever awaits the task.
 */
#include "OrganizationService.h"

namespace {

// The route must already end in "organizationId=" or the like, as the escaped id is simply
// appended to it.
QString queryPath(const char* route, const QString& organizationId)
{
    return QLatin1StringView(route) + APIClient::escape(organizationId);
}

} // namespace

QCoro::Task<QList<Organization>> OrganizationService::listOrganizations()
{
    const auto list
        = co_await m_api->request<QList<ListResponse>>(HTTPMethod::GET, QStringLiteral("api/auth/organization/list"));
    QList<Organization> out;
    out.reserve(list.size());
    for (const ListResponse& r : list)
        out.append(toOrganization(r));
    co_return out;
}

QCoro::Task<Organization> OrganizationService::getFullOrganization(QString organizationId)
{
    const auto r = co_await m_api->request<OrgResponse>(
        HTTPMethod::GET, queryPath("api/auth/organization/get-full-organization?organizationId=", organizationId));
    co_return toOrganization(r);
}

QCoro::Task<void> OrganizationService::setActiveOrganization(QString organizationId)
{
    // Named bodies: GCC 12 destroys a temporary in a co_await operand twice.
    std::optional<SetActiveRequest> body = SetActiveRequest { std::move(organizationId) };
    co_await m_api->request<EmptyResponse, SetActiveRequest>(
        HTTPMethod::POST, QStringLiteral("api/auth/organization/set-active"), std::move(body));
}

QCoro::Task<Organization> OrganizationService::createOrganization(QString name, std::optional<QString> slug)
{
    // Only an absent slug is derived; an empty one that the caller passes is sent as it is.
    std::optional<CreateRequest> body = CreateRequest { name, slug ? *slug : deriveSlug(name) };
    const auto r = co_await m_api->request<CreateResponse, CreateRequest>(
        HTTPMethod::POST, QStringLiteral("api/auth/organization/create"), std::move(body));
    co_return toOrganization(r);
}

QCoro::Task<QList<OrganizationMember>> OrganizationService::fetchMembers(QString organizationId)
{
    std::optional<Input> input = Input { std::move(organizationId) };
    const auto r = co_await m_api->rpc<Response, Input>(QStringLiteral("organization.members"), std::move(input));
    co_return toMembers(r);
}

QCoro::Task<QList<PendingInvitation>> OrganizationService::fetchPendingInvitations(QString organizationId,
                                                                                   std::stop_token stop)
{
    // Left empty; it is passed only because the stop token comes later in the parameter list.
    QHash<QString, QString> noHeaders;
    const auto list = co_await m_api->request<QList<InvitationResponse>>(
        HTTPMethod::GET, queryPath("api/auth/organization/list-invitations?organizationId=", organizationId),
        std::move(noHeaders), true, std::move(stop));
    co_return toPendingInvitations(list);
}

QString OrganizationService::deriveSlug(const QString& name)
{
    QString lowered = name.toLower();
    lowered.replace(QLatin1Char(' '), QLatin1Char('-'));
    QString slug;
    slug.reserve(lowered.size());
    // Filters after the spaces are replaced, so "Acme & Co" becomes "acme-&-co" and then
    // "acme--co": hyphens are not merged. Letters outside a-z are dropped, not transliterated, so
    // "Café 2" gives "caf-2".
    for (QChar c : std::as_const(lowered)) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-')
            slug.append(c);
    }
    return slug;
}

MemberRole OrganizationService::roleFromText(const QString& text)
{
    // The fallback keeps one unknown role from failing a whole list of members or invitations.
    return rec::parseRaw<MemberRole>(text).value_or(MemberRole::member);
}

Organization OrganizationService::toOrganization(const OrgResponse& r)
{
    // Filled by position: id and name are both strings, so swapping them would still compile and
    // mix up the values.
    return Organization { r.id, r.name, r.slug, r.logo, r.createdAt };
}

QList<OrganizationMember> OrganizationService::toMembers(const Response& r)
{
    QList<OrganizationMember> out;
    out.reserve(r.members.size());
    for (const MemberResponse& m : r.members) {
        // A member record is built around a full User, so an entry without one is skipped and the
        // result can be shorter than the reply.
        if (!m.user)
            continue;
        const MemberResponse::UserResponse& u = *m.user;
        User user {
            .id = u.id, .email = u.email, .name = u.name, .image = u.image, .avatarGradient = u.avatarGradient
        };
        // With no status in the reply the User keeps its default; a text that parseRaw does not
        // know assigns an empty result instead of failing.
        if (u.status)
            user.status = rec::parseRaw<UserStatus>(*u.status);
        out.append(OrganizationMember { m.id, m.userId, m.organizationId, roleFromText(m.role), std::move(user) });
    }
    return out;
}

QList<PendingInvitation> OrganizationService::toPendingInvitations(const QList<InvitationResponse>& list)
{
    QList<PendingInvitation> out;
    for (const InvitationResponse& i : list) {
        // The comparison is case-sensitive, so "Pending" would be left out as well.
        if (i.status != QLatin1StringView("pending"))
            continue;
        out.append(PendingInvitation { i.id, i.email, roleFromText(i.role), i.status, i.organizationId, i.expiresAt,
                                       i.createdAt });
    }
    return out;
}
