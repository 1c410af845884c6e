#pragma once

#include "model/Message.h"
#include "model/Organization.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class Conversation;

// The texts and addresses of the lines above the composer.
namespace ComposerTexts {

// A conversation member's name, else a workspace member's; an e-mail's
// local part stands in for a missing name.
std::optional<QString> typingName(const QString& userId, const Conversation& conversation,
                                  const QList<OrganizationMember>& workspaceMembers);
// "TYPING...", or the names with " IS TYPING..." or " ARE TYPING...".
QString typingText(const QStringList& userIds, const Conversation* conversation,
                   const QList<OrganizationMember>& workspaceMembers);

QString replyAuthorName(const Message& message);
// The first image's thumbnail address when it parses, else its address.
std::optional<QUrl> replyThumbnailURL(const Message& message);
// "video.fill" or "photo.fill" before an attachment-only preview, else empty.
QString replyPreviewSymbol(const Message& message);
// The thumbnail comes from another user: only web addresses are loaded.
bool isLoadableThumbnail(const QUrl& url);

} // namespace ComposerTexts
