#pragma once

#include "DevServerState.h"
#include "Router.h"

#include <variant>

namespace devserver {

// Sign-in by magic link, get-session and sign-out, the outbox page and the
// web callback page.
void addAuthRoutes(Router& router, DevServerState& state);
// The workspace routes and "organization.members".
void addOrganizationRoutes(Router& router, DevServerState& state);
// The workspace the body's "organizationId" names, when the caller belongs
// to it; else the refusal (400, 404 or 403).
std::variant<const DevOrganization*, HttpReply> organizationOfBody(DevServerState& state, const HttpRequest& request,
                                                                   const DevSession& session);
// More people and two workspaces with their members and invitations, over
// the people of the demo seed.
void seedWorkspaces(DevServerState& state);
// A few seeded people count as present in their workspaces without a socket.
void seedPresence(DevServerState& state);
// Toni, present in both demo workspaces, with a direct message from Ada
// and from Ben: the member whose calls the server answers.
void seedAnsweringMember(DevServerState& state);

// The session of the bearer token, else of the session cookie.
std::optional<DevSession> sessionOfRequest(DevServerState& state, const HttpRequest& request);

// The refusal of a state-changing request that carries cookies without an
// "Origin" (or "Referer") of this server or its web base: a page of another
// site must not act with the browser's session. Nothing when it may go on.
std::optional<HttpReply> refusedByOriginCheck(const DevServerState& state, const HttpRequest& request);

} // namespace devserver
