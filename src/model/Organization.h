/*
 * Defines the records for an organization, its members and its open invitations, as plain values
 * without QML properties. Each lists its members in a fields() table, which rec walks to read and
 * write JSON, compare and hash. Members and invitations name their organization by id and share
 * the MemberRole texts.
 */
#pragma once

#include "User.h"

enum class MemberRole { owner, admin, member };

template <> struct rec::EnumTraits<MemberRole> {
    static constexpr std::string_view name = "MemberRole";
    // Matching is exact, so "Owner" is refused. The size must equal the number of rows: a spare
    // entry would pair owner with an empty text, and an empty string would then parse as owner.
    static constexpr std::array<std::pair<MemberRole, std::string_view>, 3> table { {
        { MemberRole::owner, "owner" },
        { MemberRole::admin, "admin" },
        { MemberRole::member, "member" },
    } };
};

struct Organization {
    QString id;
    QString name;
    std::optional<QString> slug;
    std::optional<QString> logo;
    // May be absent, but a date that is present and cannot be parsed fails the record.
    std::optional<QDateTime> createdAt;

    static constexpr const char* kTypeName = "Organization";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &Organization::id),
            req("name", &Organization::name, kMaxNameText),
            opt("slug", &Organization::slug),
            opt("logo", &Organization::logo),
            opt("createdAt", &Organization::createdAt),
        };
        return table;
    }

    friend bool operator==(const Organization& a, const Organization& b) { return rec::equal(a, b); }
    friend size_t qHash(const Organization& o, size_t seed = 0) { return rec::hash(o, seed); }
};

struct OrganizationMember {
    QString id {};
    QString userId {};
    QString organizationId {};
    // The default holds only for a member built in code. When decoding, the role is required, and
    // an unlisted one fails the member and any list that contains it.
    MemberRole role = MemberRole::member;
    // Present only when the reply embeds the user; otherwise userId is the sole link to them.
    std::optional<User> user {};

    static constexpr const char* kTypeName = "OrganizationMember";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &OrganizationMember::id),
            req("userId", &OrganizationMember::userId),
            req("organizationId", &OrganizationMember::organizationId),
            req("role", &OrganizationMember::role),
            opt("user", &OrganizationMember::user),
        };
        return table;
    }

    friend bool operator==(const OrganizationMember& a, const OrganizationMember& b) { return rec::equal(a, b); }
    friend size_t qHash(const OrganizationMember& m, size_t seed = 0) { return rec::hash(m, seed); }
};

struct PendingInvitation {
    QString id;
    QString email;
    MemberRole role = MemberRole::member;
    // The server's own word for the state ("pending", ...); any text.
    QString status;
    QString organizationId;
    QDateTime expiresAt;
    QDateTime createdAt;

    // The part of the address before the first "@".
    QString displayName() const { return email.section(QLatin1Char('@'), 0, 0); }

    static constexpr const char* kTypeName = "PendingInvitation";
    // Both dates are required, so an invitation without an expiry does not decode. Unlike the
    // role, the status is plain text, so a new word from the server passes; the email is cut at
    // its bound.
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &PendingInvitation::id),
            req("email", &PendingInvitation::email, rec::kMaxEmailText),
            req("role", &PendingInvitation::role),
            req("status", &PendingInvitation::status),
            req("organizationId", &PendingInvitation::organizationId),
            req("expiresAt", &PendingInvitation::expiresAt),
            req("createdAt", &PendingInvitation::createdAt),
        };
        return table;
    }

    friend bool operator==(const PendingInvitation& a, const PendingInvitation& b) { return rec::equal(a, b); }
    friend size_t qHash(const PendingInvitation& p, size_t seed = 0) { return rec::hash(p, seed); }
};
