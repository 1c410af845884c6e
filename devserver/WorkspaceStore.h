/*
 * Holds organizations, their members, invitations and each session's active workspace in plain
 * lists and a hash, and answers lookups by scanning them. The records refer to one another by id
 * only, and nothing here checks that an id exists or is unique, so code that adds or removes
 * records must keep them consistent. There is no locking.
 */
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace devserver {

struct DevOrganization {
    QString id;
    QString name;
    QString slug;
    std::optional<QString> logo;
    QDateTime createdAt;
};

struct DevMembership {
    QString id;
    QString userId;
    QString organizationId;
    QString role; // "owner", "admin" or "member"
};

struct DevInvitation {
    QString id;
    QString email;
    QString role;
    QString status;
    QString organizationId;
    QDateTime expiresAt;
    QDateTime createdAt;
};

struct WorkspaceStore {
    QList<DevOrganization> organizations;
    QList<DevMembership> memberships;
    QList<DevInvitation> invitations;
    // The active workspace of each session, by session token.
    QHash<QString, QString> activeBySession;

    const DevOrganization* organization(const QString& id) const
    {
        // The pointer leads into the list, so use it before organizations is changed again.
        for (const DevOrganization& o : organizations) {
            if (o.id == id)
                return &o;
        }
        return nullptr;
    }
    bool slugTaken(const QString& slug) const
    {
        for (const DevOrganization& o : organizations) {
            // The comparison is exact: "Acme" and "acme" count as different slugs.
            if (o.slug == slug)
                return true;
        }
        return false;
    }
    bool isMember(const QString& organizationId, const QString& userId) const
    {
        for (const DevMembership& m : memberships) {
            if (m.organizationId == organizationId && m.userId == userId)
                return true;
        }
        return false;
    }
    // The caller's role in the workspace; empty when not a member.
    QString roleOf(const QString& organizationId, const QString& userId) const
    {
        // The first matching record decides, should a user have two in one workspace.
        for (const DevMembership& m : memberships) {
            if (m.organizationId == organizationId && m.userId == userId)
                return m.role;
        }
        return QString();
    }
    bool isAdmin(const QString& organizationId, const QString& userId) const
    {
        // Someone outside the workspace has an empty role and so is no admin.
        const QString role = roleOf(organizationId, userId);
        return role == QLatin1StringView("owner") || role == QLatin1StringView("admin");
    }
};

} // namespace devserver
