/*
 * Decides what the sidebar lists and in which order, where a keyboard switch lands, and when
 * billing makes things read-only. Each function works from its arguments alone, leaves them
 * unchanged and returns a new value, so callers have to call again when the data changes. An empty
 * optional means there is nothing to act on.
 */
#include "sidebar/SidebarRules.h"

#include "model/DateRule.h"

#include <QSet>

#include <algorithm>

namespace sidebar {

namespace {

// Times 10, none and 20 sort as 20, 10, none. Equal or missing times fall back to the id, which
// keeps the order the same on each recompute, since std::sort is not stable.
bool newerFirst(const ConversationPtr& a, const ConversationPtr& b)
{
    // A missing time is the distant past.
    const auto& ta = a->updatedAt();
    const auto& tb = b->updatedAt();
    if (ta.has_value() != tb.has_value())
        return ta.has_value();
    if (ta && *ta != *tb)
        return *ta > *tb;
    return a->id() < b->id();
}

} // namespace

Sections computeSections(const QList<ConversationPtr>& conversations)
{
    Sections s;
    for (const ConversationPtr& c : conversations) {
        if (c->isSelfChat()) {
            // Just the first self chat is kept; a further one appears in no section.
            if (!s.savedMessages)
                s.savedMessages = c;
            continue;
        }
        // A pin outranks the type, so a pinned client channel is listed with the pins and not
        // among the clients.
        if (c->isPinned())
            s.pinned.append(c);
        else if (c->type() == ChannelType::clientChannel)
            s.clients.append(c);
        else
            s.unpinned.append(c);
    }
    std::sort(s.pinned.begin(), s.pinned.end(), [](const ConversationPtr& a, const ConversationPtr& b) {
        // A pin without a position sorts as position 0.
        const qint64 pa = a->pinPosition().value_or(0);
        const qint64 pb = b->pinPosition().value_or(0);
        return pa != pb ? pa < pb : a->id() < b->id();
    });
    std::sort(s.clients.begin(), s.clients.end(), newerFirst);
    std::sort(s.unpinned.begin(), s.unpinned.end(), newerFirst);
    return s;
}

// Self chats come first; the others keep the order they were given in.
QList<ConversationPtr> switchingList(const QList<ConversationPtr>& conversations)
{
    QList<ConversationPtr> list;
    list.reserve(conversations.size());
    for (const ConversationPtr& c : conversations) {
        if (c->isSelfChat())
            list.append(c);
    }
    for (const ConversationPtr& c : conversations) {
        if (!c->isSelfChat())
            list.append(c);
    }
    return list;
}

std::optional<qsizetype> switchTarget(const QList<ConversationPtr>& switching, const std::optional<QString>& selectedId,
                                      const QString& direction)
{
    if (switching.isEmpty())
        return std::nullopt;
    if (!selectedId)
        return 0;
    const auto it = std::find_if(switching.begin(), switching.end(),
                                 [&](const ConversationPtr& c) { return c->id() == *selectedId; });
    if (it == switching.end())
        return 0;
    const qsizetype i = it - switching.begin();
    const qsizetype last = switching.size() - 1;
    // Any direction other than "up" goes down, and both ends wrap: of three entries, up from 0
    // gives 2 and down from 2 gives 0.
    if (direction == u"up")
        return i == 0 ? last : i - 1;
    return i == last ? 0 : i + 1;
}

bool billingReadOnly(bool enabled, const std::optional<QString>& status, const std::optional<QString>& graceEnd,
                     const QDateTime& now)
{
    if (!enabled || !status)
        return false;
    if (*status == u"unpaid")
        return true;
    if (*status != u"past_due")
        return false;
    // A past due account stays writable just while a readable grace end has not passed. A missing
    // or unparsable end counts as over; an end equal to `now` does not.
    if (!graceEnd)
        return true;
    const std::optional<QDateTime> end = DateRule::parse(*graceEnd);
    return !end || *end < now;
}

std::optional<QUrl> billingPageUrl(const QString& webBaseURL)
{
    const QUrl url(webBaseURL + QStringLiteral("/dashboard/org/billing"), QUrl::StrictMode);
    // An empty base leaves a bare path, which is a valid relative URL, so the scheme is checked as
    // well.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

QList<OrganizationMember> listedMembers(const QList<OrganizationMember>& members,
                                        const std::optional<QString>& currentUserId)
{
    QList<OrganizationMember> listed;
    listed.reserve(members.size());
    for (const OrganizationMember& m : members) {
        if (!currentUserId || m.userId != *currentUserId)
            listed.append(m);
    }
    return listed;
}

QList<PendingInvitation> listedInvitations(const QList<PendingInvitation>& invitations,
                                           const QList<OrganizationMember>& members)
{
    // Takes the full member list: one already filtered by listedMembers() lacks the current user's
    // address and would let an invitation to it through. Addresses have to match exactly.
    QSet<QString> emails;
    emails.reserve(members.size());
    for (const OrganizationMember& m : members) {
        if (m.user)
            emails.insert(m.user->email);
    }
    QList<PendingInvitation> listed;
    for (const PendingInvitation& invitation : invitations) {
        if (!emails.contains(invitation.email))
            listed.append(invitation);
    }
    return listed;
}

std::optional<QStringList> reorderPinned(const QStringList& pinnedIds, const QString& draggedId,
                                         const QString& targetId)
{
    if (draggedId == targetId)
        return std::nullopt;
    const qsizetype source = pinnedIds.indexOf(draggedId);
    const qsizetype target = pinnedIds.indexOf(targetId);
    if (source < 0 || target < 0)
        return std::nullopt;
    QStringList reordered = pinnedIds;
    // The dragged id takes the target's index. In a, b, c, dropping a on c gives b, c, a, and
    // dropping c on a gives c, a, b.
    reordered.move(source, target);
    return reordered;
}

} // namespace sidebar
