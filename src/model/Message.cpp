/*
 * Derives a message's one-line preview and fills in the thumbnail of its reply quote. Both lookups
 * first check that there is a quote without a thumbnail, find the replied-to message by id, and
 * leave the choice of picture to applyReplyThumbnail.
 */
#include "Message.h"

QString Message::previewText() const
{
    if (!content.isEmpty())
        return content;
    if (!attachments || attachments->isEmpty())
        return QString();
    qsizetype photos = 0;
    qsizetype videos = 0;
    // Whatever is not an image counts as a video: two images and one video give "2 Photos, 1
    // Videos".
    for (const Attachment& a : *attachments)
        (a.type == AttachmentType::image ? photos : videos)++;
    if (videos == 0)
        return photos == 1 ? QStringLiteral("Photo") : QString::number(photos) + QStringLiteral(" Photos");
    if (photos == 0)
        return videos == 1 ? QStringLiteral("Video") : QString::number(videos) + QStringLiteral(" Videos");
    // The mixed form is always plural, even for one of each.
    return QStringLiteral("%1 Photos, %2 Videos").arg(photos).arg(videos);
}

// Dereferences replyTo, so callers check it first. Without an image the thumbnail stays absent.
void Message::applyReplyThumbnail(const Message& repliedTo)
{
    if (!repliedTo.attachments)
        return;
    for (const Attachment& a : *repliedTo.attachments) {
        if (a.type != AttachmentType::image)
            continue;
        replyTo->thumbnailUrl = a.thumbnailUrl ? *a.thumbnailUrl : a.url;
        return;
    }
}

void Message::fillReplyThumbnail(const QHash<QString, Message>& messagesById)
{
    if (!replyTo || replyTo->thumbnailUrl || messagesById.isEmpty())
        return;
    const auto it = messagesById.constFind(replyTo->id);
    if (it != messagesById.constEnd())
        applyReplyThumbnail(it.value());
}

void Message::fillReplyThumbnail(const QList<Message>& messages)
{
    if (!replyTo || replyTo->thumbnailUrl || messages.isEmpty())
        return;
    for (const Message& m : messages) {
        // The first match ends the search, even when it holds no image.
        if (m.id == replyTo->id) {
            applyReplyThumbnail(m);
            return;
        }
    }
}
