/*
 * Holds the wire records of the workspace routes together with the operations that send and
 * receive them. A record has a type name and a table that ties JSON keys to its members, and it
 * serves as a reply or body type in the client's templated calls. An operation fills a request
 * record where it needs one, awaits the reply record and gives it to a static mapper, which can
 * also be called without a service. Roles and user statuses stay plain text in the records and are
 * turned into enums only by the mappers, where an unknown value can be tolerated.
 */
#pragma once

#include "api/APIClient.h"
#include "model/Organization.h"

#include <QCoro/QCoroTask>

// Client of the server's workspace routes. Keeps no state: each call is one
// request whose reply is mapped into the shared records.
class OrganizationService final {
public:
    // The full record and the creation reply carry the same five fields.
    struct OrgResponse {
        QString id;
        QString name;
        std::optional<QString> slug;
        std::optional<QString> logo;
        QDateTime createdAt;

        static constexpr const char* kTypeName = "OrgResponse";
        // Builds the table on the first call and returns the same one from then on. Members held
        // in std::optional are listed with opt and the others with req; a new member needs an
        // entry here as well, or it is not tied to any key.
        static const auto& fields()
        {
            using namespace rec;
            static const auto table = rec::FieldTable {
                req("id", &OrgResponse::id),
                req("name", &OrgResponse::name),
                opt("slug", &OrgResponse::slug),
                opt("logo", &OrgResponse::logo),
                req("createdAt", &OrgResponse::createdAt),
            };
            return table;
        }
    };
    // Inherits the five members and their table unchanged and replaces only the type name, so a
    // key added to OrgResponse is expected in the creation reply too.
    struct CreateResponse : OrgResponse {
        static constexpr const char* kTypeName = "CreateResponse";
    };
    struct ListResponse : OrgResponse {
        // Read from the list reply but not passed on: toOrganization takes the base record and
        // sees only its five fields.
        std::optional<QString> metadata;

        static constexpr const char* kTypeName = "ListResponse";
        static const auto& fields()
        {
            using namespace rec;
            // Pointers to the base's members work on a derived object too, so the inherited table
            // can be joined with the one extra key instead of being repeated.
            static const auto table
                = rec::joinFields(OrgResponse::fields(), rec::FieldTable { opt("metadata", &ListResponse::metadata) });
            return table;
        }
    };

    struct SetActiveRequest {
        QString organizationId;

        static constexpr const char* kTypeName = "SetActiveRequest";
        static const auto& fields()
        {
            static const auto table = rec::FieldTable { rec::req("organizationId", &SetActiveRequest::organizationId) };
            return table;
        }
    };
    // Body of the organization.members procedure; fetchMembers sends it through rpc() rather than
    // as a query path.
    struct Input {
        QString organizationId;

        static constexpr const char* kTypeName = "Input";
        static const auto& fields()
        {
            static const auto table = rec::FieldTable { rec::req("organizationId", &Input::organizationId) };
            return table;
        }
    };
    struct CreateRequest {
        QString name;
        // Not optional, unlike the parameter of createOrganization, which settles on a slug before
        // it fills this record.
        QString slug;

        static constexpr const char* kTypeName = "CreateRequest";
        static const auto& fields()
        {
            static const auto table
                = rec::FieldTable { rec::req("name", &CreateRequest::name), rec::req("slug", &CreateRequest::slug) };
            return table;
        }
    };

    struct MemberResponse {
        struct UserResponse {
            QString id;
            std::optional<QString> name;
            QString email;
            std::optional<QString> image;
            std::optional<QString> avatarGradient;
            // Kept as text so that toMembers, not the decoding of the reply, decides what an
            // unknown status means.
            std::optional<QString> status;

            static constexpr const char* kTypeName = "UserResponse";
            static const auto& fields()
            {
                using namespace rec;
                static const auto table = rec::FieldTable {
                    req("id", &UserResponse::id),
                    opt("name", &UserResponse::name),
                    req("email", &UserResponse::email),
                    opt("image", &UserResponse::image),
                    opt("avatarGradient", &UserResponse::avatarGradient),
                    opt("status", &UserResponse::status),
                };
                return table;
            }
        };

        QString id;
        QString userId;
        QString organizationId;
        QString role;
        // Optional so that a member whose user is absent does not spoil the rest of the list;
        // toMembers then drops that entry.
        std::optional<UserResponse> user;

        static constexpr const char* kTypeName = "MemberResponse";
        static const auto& fields()
        {
            using namespace rec;
            static const auto table = rec::FieldTable {
                req("id", &MemberResponse::id),
                req("userId", &MemberResponse::userId),
                req("organizationId", &MemberResponse::organizationId),
                req("role", &MemberResponse::role),
                opt("user", &MemberResponse::user),
            };
            return table;
        }
    };
    // The list sits under a "members" key in this reply, whereas the organization and invitation
    // lists are requested as bare arrays.
    struct Response {
        QList<MemberResponse> members;

        static constexpr const char* kTypeName = "Response";
        static const auto& fields()
        {
            static const auto table = rec::FieldTable { rec::req("members", &Response::members) };
            return table;
        }
    };

    struct InvitationResponse {
        QString id;
        QString email;
        QString role;
        // Needed for filtering: toPendingInvitations compares it and then copies it into the
        // result, where it can only be "pending".
        QString status;
        QDateTime expiresAt;
        QDateTime createdAt;
        QString organizationId;

        static constexpr const char* kTypeName = "InvitationResponse";
        static const auto& fields()
        {
            using namespace rec;
            static const auto table = rec::FieldTable {
                req("id", &InvitationResponse::id),
                req("email", &InvitationResponse::email),
                req("role", &InvitationResponse::role),
                req("status", &InvitationResponse::status),
                req("expiresAt", &InvitationResponse::expiresAt),
                req("createdAt", &InvitationResponse::createdAt),
                req("organizationId", &InvitationResponse::organizationId),
            };
            return table;
        }
    };

    // The client is borrowed, not owned, so it must outlive the service and its running calls.
    // Without an argument the shared client is used; passing another one directs every operation
    // of this instance to it.
    explicit OrganizationService(APIClient& api = APIClient::shared())
        : m_api(&api)
    {
    }

    QCoro::Task<QList<Organization>> listOrganizations();
    QCoro::Task<Organization> getFullOrganization(QString organizationId);
    QCoro::Task<void> setActiveOrganization(QString organizationId);
    // Without a slug one is derived from the name (see deriveSlug).
    QCoro::Task<Organization> createOrganization(QString name, std::optional<QString> slug = std::nullopt);
    // Can return fewer members than the server sent, so its size is not a reliable head count.
    QCoro::Task<QList<OrganizationMember>> fetchMembers(QString organizationId);
    // A stop aborts the request, which then fails as cancelled.
    QCoro::Task<QList<PendingInvitation>> fetchPendingInvitations(QString organizationId, std::stop_token stop = {});

    // Lower-cased, spaces to "-", then everything but a-z, 0-9 and "-" removed.
    static QString deriveSlug(const QString& name);
    // Any text other than the three exact role names reads as member.
    static MemberRole roleFromText(const QString& text);

    // Accepts the list and creation replies too, as both derive from OrgResponse.
    static Organization toOrganization(const OrgResponse& r);
    // Members without a user are left out.
    static QList<OrganizationMember> toMembers(const Response& r);
    // Only invitations whose status is exactly "pending".
    static QList<PendingInvitation> toPendingInvitations(const QList<InvitationResponse>& list);

    APIClient& api() const { return *m_api; }

private:
    // Set from a reference and so not null; being a pointer, it leaves the service assignable,
    // which a reference member would not.
    APIClient* m_api;
};
