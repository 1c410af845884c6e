// Sending with an optimistic entry and a procedure fallback, and edits.
#include "ChatViewModel.h"

#include "api/ConversationService.h"
#include "chat/ChatLog.h"
#include "model/ClientError.h"
#include "realtime/WebSocketService.h"
#include "session/AppState.h"
#include "session/ConversationRepository.h"

#include <QTextBoundaryFinder>
#include <QUuid>

namespace {

// The first `count` user-perceived characters of `text`.
QString leadingGraphemes(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int n = 0; n < count; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

Attachment optimisticAttachment(const StagedAttachment& staged)
{
    Attachment a;
    a.id = staged.uploadedId().value_or(staged.id());
    a.type = staged.isVideo() ? AttachmentType::video : AttachmentType::image;
    a.filename = staged.filename();
    a.mimeType = staged.mimeType();
    a.size = staged.fileData().size();
    a.width = staged.width();
    a.height = staged.height();
    return a;
}

} // namespace

ReplyInfo ChatViewModel::replyPreview(const Message& r)
{
    ReplyInfo reply;
    reply.id = r.id;
    reply.content = leadingGraphemes(r.content, kReplyPreviewLength);
    reply.authorId = r.authorId;
    reply.authorName = r.author ? r.author->name.value_or(r.author->email) : QStringLiteral("Unknown");
    if (r.attachments) {
        for (const Attachment& a : *r.attachments) {
            if (a.type == AttachmentType::image) {
                reply.thumbnailUrl = a.thumbnailUrl.value_or(a.url);
                break;
            }
        }
    }
    return reply;
}

void ChatViewModel::sendMessage()
{
    if (!m_appState || !m_appState->currentUser())
        return;
    const User user = *m_appState->currentUser();
    const QString content = m_inputText.trimmed();
    // Only what has finished uploading goes; the rest stays staged.
    QList<StagedAttachmentPtr> sent;
    QList<StagedAttachmentPtr> kept;
    QStringList uploadedIds;
    for (const StagedAttachmentPtr& a : std::as_const(m_stagedAttachments)) {
        if (a->uploadedId()) {
            sent.append(a);
            uploadedIds.append(*a->uploadedId());
        } else {
            kept.append(a);
        }
    }
    if (content.isEmpty() && uploadedIds.isEmpty())
        return;

    const QString channelId = m_conversation->id();
    const QString tempId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    Message m;
    m.id = tempId;
    m.content = content;
    m.channelId = channelId;
    m.authorId = user.id;
    m.author = user;
    m.createdAt = QDateTime::currentDateTimeUtc();
    m.isOptimistic = true;
    if (m_replyingTo) {
        m.replyToId = m_replyingTo->id;
        m.replyTo = replyPreview(*m_replyingTo);
    }
    if (!sent.isEmpty()) {
        QList<Attachment> attachments;
        for (const StagedAttachmentPtr& a : std::as_const(sent))
            attachments.append(optimisticAttachment(*a));
        m.attachments = std::move(attachments);
    }
    prepareIncoming(m);

    QSet<QString> ids = m_newlyAddedMessageIds;
    ids.insert(tempId);
    setNewlyAddedMessageIds(std::move(ids));
    spliceMessages(m_messages.size(), 0, m);
    rebuildMessageLayout();
    m_appState->conversationRepository().applyOptimisticSidebarUpdate(channelId, m, false,
                                                                      QStringLiteral("local_send"));
    for (const StagedAttachmentPtr& a : std::as_const(sent)) {
        if (a->thumbnail())
            thumbnailCache().insert(*a->uploadedId(), *a->thumbnail());
    }

    SendJob job { channelId,
                  content,
                  tempId,
                  m.replyToId,
                  uploadedIds.isEmpty() ? std::nullopt : std::optional<QStringList>(uploadedIds),
                  m_replyingTo,
                  sent };
    setInputText(QString());
    setReplyingTo(std::nullopt);
    setStagedAttachments(std::move(kept));
    restartNewMessageCleanup();
    // The task writes its frame before its first wait: the typing stop goes first.
    WebSocketService& s = m_appState->webSocketService();
    s.sendTyping(channelId, false);
    runSend(QPointer<ChatViewModel>(this), QPointer<WebSocketService>(&s), m_conversationService, std::move(job));
}

QCoro::Task<void> ChatViewModel::runSend(QPointer<ChatViewModel> self, QPointer<WebSocketService> sockets,
                                         std::shared_ptr<ConversationService> service, SendJob job)
{
    QString failure;
    if (sockets) {
        try {
            co_await sockets->sendMessage(job.conversationId, job.content, job.tempId, job.replyToId,
                                          job.attachmentIds);
            co_return;
        } catch (...) {
            failure = describeError(std::current_exception());
        }
    } else {
        failure = QStringLiteral("no socket service");
    }
    chatLog(QStringLiteral("WebSocket send failed, trying API fallback: ") + failure);
    if (!self)
        co_return;

    std::optional<QList<QString>> ids;
    if (job.attachmentIds)
        ids = QList<QString>(job.attachmentIds->cbegin(), job.attachmentIds->cend());
    std::optional<Message> reply;
    try {
        reply = co_await service->sendMessage(job.conversationId, job.content, job.replyToId, ids);
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!self)
        co_return;
    if (reply) {
        self->applyFallbackReply(job, std::move(*reply));
        co_return;
    }
    chatLog(QStringLiteral("API fallback also failed: ") + failure);
    self->withdrawFailedSend(job);
}

void ChatViewModel::applyFallbackReply(const SendJob& job, Message reply)
{
    const qsizetype i = indexOfId(job.tempId);
    // The echo came first: it already took the entry's place.
    if (i < 0)
        return;
    const Message& pending = m_messages.at(i);
    // The reply has neither files nor quote: the pending entry's stay, with
    // their local pictures, until the server's copy with addresses comes.
    if (!reply.attachments)
        reply.attachments = pending.attachments;
    if (!reply.replyTo)
        reply.replyTo = pending.replyTo;
    reply._displayId = pending.displayId();
    prepareIncoming(reply);
    replaceMessage(i, std::move(reply));
    rebuildMessageLayout();
}

void ChatViewModel::withdrawFailedSend(const SendJob& job)
{
    for (const Message& m : std::as_const(m_messages)) {
        if (m.id == job.tempId && m.attachments) {
            for (const Attachment& a : *m.attachments)
                thumbnailCache().remove(a.id);
        }
    }
    removeMessagesWithId(job.tempId);
    rebuildMessageLayout();
    showSendError();
    if (m_appState)
        m_appState->conversationRepository().scheduleSidebarReconcile({ job.conversationId },
                                                                      QStringLiteral("send_failed"), 0);

    // What the user wrote comes back: before anything written since.
    if (m_inputText.isEmpty())
        setInputText(job.content);
    else if (!job.content.isEmpty())
        setInputText(job.content + QLatin1Char('\n') + m_inputText);
    if (!m_replyingTo && job.replyingTo)
        setReplyingTo(job.replyingTo);
    if (!job.staged.isEmpty()) {
        QList<StagedAttachmentPtr> staged = job.staged;
        for (const StagedAttachmentPtr& a : std::as_const(m_stagedAttachments)) {
            if (!staged.contains(a))
                staged.append(a);
        }
        setStagedAttachments(std::move(staged));
    }
}

void ChatViewModel::showSendError()
{
    setSendError(sendFailedText());
    // Not cancelled by a later failure: it clears whatever shows then.
    const QPointer<ChatViewModel> self(this);
    m_clock.schedule(kSendErrorMs, TaskHandle(), [self](bool) {
        if (self)
            self->setSendError(std::nullopt);
    });
}

void ChatViewModel::submitEdit()
{
    if (!m_editingMessageId)
        return;
    const QString content = m_inputText.trimmed();
    if (content.isEmpty())
        return;
    if (m_appState) {
        WebSocketService& s = m_appState->webSocketService();
        // Without a connection the edit would be dropped: keep it for another try.
        if (!s.chatSocket(m_conversation->id())) {
            showSendError();
            return;
        }
        s.editMessage(m_conversation->id(), *m_editingMessageId, content);
    }
    setEditingMessageId(std::nullopt);
    setInputText(QString());
}
