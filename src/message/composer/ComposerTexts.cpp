/*
 * Turns message and member data into the short strings and addresses shown above the composer. The
 * functions are stateless and work only on their arguments, so a caller must ask again when the
 * data changes. The typing sentence is built from names that are looked up one id at a time, first
 * in the conversation and then in the workspace. The reply functions each read one message, and
 * the address they pick is checked for loading separately.
 */
#include "ComposerTexts.h"

#include "model/Conversation.h"

namespace ComposerTexts {

namespace {

// The cut is at the first @, so an address without one comes back whole.
QString nameOrLocalPart(const User& user)
{
    if (user.name)
        return *user.name;
    return user.email.section(QLatin1Char('@'), 0, 0);
}

} // namespace

std::optional<QString> typingName(const QString& userId, const Conversation& conversation,
                                  const QList<OrganizationMember>& workspaceMembers)
{
    if (const auto& members = conversation.members()) {
        for (const User& user : *members) {
            if (user.id == userId)
                return nameOrLocalPart(user);
        }
    }
    // Reached when the conversation has no member list or the list lacks this id.
    for (const OrganizationMember& member : workspaceMembers) {
        if (member.userId != userId)
            continue;
        // The first entry with this id settles the search, so one without user data ends it with
        // no name.
        if (!member.user)
            return std::nullopt;
        return nameOrLocalPart(*member.user);
    }
    return std::nullopt;
}

QString typingText(const QStringList& userIds, const Conversation* conversation,
                   const QList<OrganizationMember>& workspaceMembers)
{
    // Used for direct conversations, for a null conversation, and when no id resolves to a name.
    const QString nobody = QStringLiteral("TYPING...");
    if (!conversation || !conversation->isGroupOrChannel())
        return nobody;
    QStringList names;
    for (const QString& id : userIds) {
        if (const auto name = typingName(id, *conversation, workspaceMembers))
            names.append(*name);
    }
    // Ids without a name were dropped, so the wording follows the names found: three ids with one
    // known name give the singular form, two known names give "Ann, Bob ARE TYPING...".
    if (names.isEmpty())
        return nobody;
    if (names.size() == 1)
        return names.first() + QStringLiteral(" IS TYPING...");
    return names.join(QStringLiteral(", ")) + QStringLiteral(" ARE TYPING...");
}

QString replyAuthorName(const Message& message)
{
    if (!message.author)
        return QStringLiteral("Unknown");
    // Unlike the typing line, this falls back to the whole e-mail address.
    return message.author->name ? *message.author->name : message.author->email;
}

std::optional<QUrl> replyThumbnailURL(const Message& message)
{
    if (!message.attachments)
        return std::nullopt;
    for (const Attachment& a : *message.attachments) {
        if (a.type != AttachmentType::image)
            continue;
        if (a.thumbnailUrl) {
            const QUrl thumbnail(*a.thumbnailUrl, QUrl::StrictMode);
            if (thumbnail.isValid() && !thumbnail.isEmpty())
                return thumbnail;
        }
        const QUrl full(a.url, QUrl::StrictMode);
        if (full.isValid() && !full.isEmpty())
            return full;
        // The first image alone decides. When neither of its addresses parses, later images are
        // not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

QString replyPreviewSymbol(const Message& message)
{
    if (!message.content.isEmpty() || !message.attachments || message.attachments->isEmpty())
        return QString();
    // Only the first attachment counts, and any type but video gets the photo symbol.
    return message.attachments->first().type == AttachmentType::video ? QStringLiteral("video.fill")
                                                                      : QStringLiteral("photo.fill");
}

bool isLoadableThumbnail(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // The host is required too, so a relative path or a web scheme without a host is refused.
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

} // namespace ComposerTexts
