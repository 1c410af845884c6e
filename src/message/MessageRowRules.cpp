/*
 * Turns the flags and author map of one chat row into the values its delegate draws from. The
 * invokable overload only packs its arguments into a MessageRowInput, with the author passed
 * through qmlFields(), so both entry points follow the same stateless rules.
 */
#include "MessageRowRules.h"

#include "model/QmlValue.h"

MessageRowDecision MessageRowRules::decide(const MessageRowInput& in)
{
    MessageRowDecision d;
    d.showDateSeparator = in.showDateSeparator;
    // The divider brings its own space, and the list's first row needs none.
    d.topSpacing = in.isFirstInGroup && in.messageIndex > 0 && !in.showDateSeparator ? kRunSpacing : 0;
    // In a run of three rows from another group member, all three get the column but only the last
    // one the avatar, so their bubbles stay aligned.
    d.hasAvatarColumn = in.isGroupChat && !in.isFromCurrentUser;
    d.showsAvatar = d.hasAvatarColumn && in.isLastInGroup;
    if (d.showsAvatar) {
        // The e-mail address only for a name the author has none of.
        const QVariant name = in.author.value(QStringLiteral("name"));
        // An empty string still counts as a name; only a missing or null one gives way.
        d.avatarName
            = name.isValid() && !name.isNull() ? name.toString() : in.author.value(QStringLiteral("email")).toString();
        d.avatarImageUrl = in.author.value(QStringLiteral("image")).toString();
        d.avatarGradient = in.author.value(QStringLiteral("avatarGradient")).toString();
    }
    d.isLastOwnMessage = in.isLastInGroup;
    d.showTimestamp = true;
    return d;
}

MessageRowDecision MessageRowRules::decide(bool isFromCurrentUser, bool isFirstInGroup, bool isLastInGroup,
                                           bool showDateSeparator, int messageIndex, bool isGroupChat,
                                           const QVariant& author) const
{
    return decide(MessageRowInput { isFromCurrentUser, isFirstInGroup, isLastInGroup, showDateSeparator, messageIndex,
                                    isGroupChat, qmlFields(author) });
}
