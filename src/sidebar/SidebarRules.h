#pragma once

#include "model/Conversation.h"
#include "model/Organization.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The decisions of the main window and its sidebar, without a window.
namespace sidebar {

struct Sections {
    QList<ConversationPtr> pinned;
    QList<ConversationPtr> clients;
    QList<ConversationPtr> unpinned;
    ConversationPtr savedMessages;
};

// Pinned by position (missing counts 0), unpinned client channels and the
// rest newest first (missing counts as the distant past); ties by id. Self
// chats go to none of the lists; the first is the saved messages.
Sections computeSections(const QList<ConversationPtr>& conversations);

// The keyboard's order: the self chats, then the others, in list order.
QList<ConversationPtr> switchingList(const QList<ConversationPtr>& conversations);
// Where "switchChat" goes: none for an empty list; the first without a
// selection or when it is gone; "up" back, anything else forward, wrapping.
std::optional<qsizetype> switchTarget(const QList<ConversationPtr>& switching, const std::optional<QString>& selectedId,
                                      const QString& direction);

bool billingReadOnly(bool enabled, const std::optional<QString>& status, const std::optional<QString>& graceEnd,
                     const QDateTime& now);
// The base taken as it is, with the billing page's path after it; none
// when that is no address.
std::optional<QUrl> billingPageUrl(const QString& webBaseURL);

// Every member but the current user (all of them without one).
QList<OrganizationMember> listedMembers(const QList<OrganizationMember>& members,
                                        const std::optional<QString>& currentUserId);
// The invitations no member's user e-mail equals exactly.
QList<PendingInvitation> listedInvitations(const QList<PendingInvitation>& invitations,
                                           const QList<OrganizationMember>& members);

// The pinned order after dropping `draggedId` on `targetId`: the dragged id
// takes the target's place and the ids between shift towards its old one.
// None for a row dropped on itself or either id not pinned.
std::optional<QStringList> reorderPinned(const QStringList& pinnedIds, const QString& draggedId,
                                         const QString& targetId);

} // namespace sidebar
