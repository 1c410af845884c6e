/*
 * Turns member, role and channel values into the words and choices a group panel shows, as free
 * functions that keep no state. Role tests compare exact strings or enum values, name lookups step
 * from name to e-mail to a fallback word, and the texts go through one translation context.
 */
#include "GroupInfoRules.h"

#include <QCoreApplication>

namespace GroupInfoRules {

namespace {

constexpr const char* kContext = "GroupInfoPanel";

QString tr(const char* key) { return QCoreApplication::translate(kContext, key); }

bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

} // namespace

QString roleBadge(const QString& role)
{
    // The match is case-sensitive, so "Admin" gets no badge.
    if (role == QLatin1StringView("admin") || role == QLatin1StringView("owner"))
        return role.toUpper();
    return QString();
}

TrailingControl trailingControl(bool canRemove, bool isRemoving, bool hovered)
{
    // The right to remove is tested first, then a running removal, then hover: a row that is being
    // removed shows the spinner whether hovered or not.
    if (!canRemove)
        return TrailingControl::none;
    if (isRemoving)
        return TrailingControl::spinner;
    return hovered ? TrailingControl::removeButton : TrailingControl::none;
}

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // "  a b" plus a tab has size 6: begin stops at 2, end at 5, and three characters remain. In a
    // blank text begin meets end and the result is empty.
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString foldForSearch(const QString& text)
{
    // Decomposing must come before the filter: it splits "É" into "E" and an accent, the accent is
    // dropped, and folding gives "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}

QString memberDisplayName(const ChannelMember& member)
{
    if (!member.user)
        return tr("Unknown");
    // Only an absent name falls back to the e-mail; an empty one is returned as it is.
    if (member.user->name)
        return *member.user->name;
    return member.user->email;
}

QString removeTitle(const std::optional<ChannelMember>& member)
{
    if (!member)
        return tr("Remove member?");
    QString who;
    if (!member->user)
        who = tr("this member");
    else
        who = member->user->name ? *member->user->name : member->user->email;
    return tr("Remove ") + who + u'?';
}

QString addedNotice(const ChannelMember& member)
{
    if (!member.user)
        return tr("Member added");
    return (member.user->name ? *member.user->name : member.user->email) + tr(" added");
}

QString savedNotice(const QString& name) { return tr("Saved as %1").arg(name); }

QString deleteTitle(ChannelType type)
{
    return type == ChannelType::group ? tr("Delete this group?") : tr("Delete this channel?");
}

QString deleteMessage(ChannelType type)
{
    return type == ChannelType::group ? tr("This will archive the group for everyone. This cannot be undone.")
                                      : tr("This will archive the channel for everyone. This cannot be undone.");
}

QString deleteButtonText(ChannelType type)
{
    return type == ChannelType::group ? tr("DELETE GROUP") : tr("DELETE CHANNEL");
}

// Any other type counts as deletable, and the delete texts above word whatever is not a group as a
// channel.
bool isDeletable(ChannelType type) { return type != ChannelType::dm && type != ChannelType::selfChat; }

bool isManagerRole(const QString& channelRole)
{
    return channelRole == QLatin1StringView("admin") || channelRole == QLatin1StringView("owner");
}

bool isWorkspaceAdminRole(MemberRole role) { return role == MemberRole::owner || role == MemberRole::admin; }

} // namespace GroupInfoRules
