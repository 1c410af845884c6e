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
    // Counting boundaries instead of code units keeps a combined character whole. For an e with a
    // combining accent followed by "ab", a count of 2 finds boundaries at 2 and 3 and keeps three
    // code units.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int n = 0; n < count; ++n) {
        const qsizetype next = finder.toNextBoundary();
        // No boundary is left, so the text is shorter than the limit and is returned whole; an
        // empty text ends here too.
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

Attachment optimisticAttachment(const StagedAttachment& staged)
{
    Attachment a;
    // For an uploaded file this is the id sendMessage caches the thumbnail under, so the pending
    // row's picture can be found by its attachment id.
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

// Builds the short quote shown above a reply from the message at hand, without asking the server.
// The content is cut to a fixed number of whole characters, and the author's name falls back to
// the email.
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
                // Only the first image gives the picture. Its full address serves when it has no
                // thumbnail, and videos are passed over.
                reply.thumbnailUrl = a.thumbnailUrl.value_or(a.url);
                break;
            }
        }
    }
    return reply;
}

// Shows the message at once, empties the composer and leaves the sending to runSend. Everything
// the task needs is copied into a SendJob, because the composer may be in use again before the
// send ends.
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
    // Files alone are enough to send. With no text and every file still uploading, nothing happens
    // and the composer keeps its state.
    if (content.isEmpty() && uploadedIds.isEmpty())
        return;

    const QString channelId = m_conversation->id();
    // This one id ties together the row, the pending record and the job; the fallback and the
    // failure path both find the row by it.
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
    // The id is marked as new before its row goes in, so the row is never in the list unmarked.
    ids.insert(tempId);
    setNewlyAddedMessageIds(std::move(ids));
    // A splice at the end that replaces nothing, so the message is appended.
    spliceMessages(m_messages.size(), 0, m);
    rebuildMessageLayout();
    m_appState->conversationRepository().applyOptimisticSidebarUpdate(channelId, m, false,
                                                                      QStringLiteral("local_send"));
    for (const StagedAttachmentPtr& a : std::as_const(sent)) {
        if (a->thumbnail())
            thumbnailCache().insert(*a->uploadedId(), *a->thumbnail());
    }

    // Must be filled before the composer is cleared below: it takes the quoted message and the
    // sent files with it, and withdrawFailedSend gives them back from here.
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
    PendingMessages& pending = m_appState->pendingMessages();
    // Registered before the task starts, because changes made to the row are held under this id
    // and runSend ends by confirming or withdrawing it.
    pending.begin(channelId, tempId);
    s.sendTyping(channelId, false);
    runSend(QPointer<ChatViewModel>(this), QPointer<WebSocketService>(&s), QPointer<PendingMessages>(&pending),
            m_conversationService, std::move(job));
}

// Tries the socket, then the procedure call, and undoes the row if both fail. It can outlive the
// screen, so it takes guarded pointers and tests each one after a wait, while the shared pointer
// keeps the service alive for the whole task.
QCoro::Task<void> ChatViewModel::runSend(QPointer<ChatViewModel> self, QPointer<WebSocketService> sockets,
                                         QPointer<PendingMessages> pending,
                                         std::shared_ptr<ConversationService> service, SendJob job)
{
    // A reply to a message still pending names it by the server's id, once
    // known; the server knows nothing of the temporary one.
    bool waited = false;
    if (job.replyToId && pending) {
        const QString answered = *job.replyToId;
        // Asked before the wait, because afterwards the answered message is no longer pending and
        // the answer would be lost.
        waited = pending->isPending(answered);
        job.replyToId = co_await pending->serverIdOf(answered);
        if (!job.replyToId)
            chatLog(QStringLiteral("Reply sent without its quote: ") + answered + QStringLiteral(" was not sent"));
    }
    // Gives an empty list when the shared state is gone. The references point at the coroutine's
    // own parameters, which live as long as its frame.
    const auto withdraw = [&pending, &job]() { return pending ? pending->withdraw(job.tempId) : QList<HeldAction>(); };
    QString failure;
    if (sockets) {
        try {
            co_await sockets->sendMessage(job.conversationId, job.content, job.tempId, job.replyToId,
                                          job.attachmentIds);
            // The socket took the message, so the row stays optimistic here; there is no reply to
            // put in its place as there is on the fallback path.
            co_return;
        } catch (...) {
            // A handler cannot contain co_await, so it only keeps the text and the fallback runs
            // after it.
            failure = describeError(std::current_exception());
        }
    } else {
        failure = QStringLiteral("no socket service");
    }
    chatLog(QStringLiteral("WebSocket send failed, trying API fallback: ") + failure);
    // A send that waited for the message it answers was the user's word
    // while the screen was open: it goes even when the screen has gone.
    if (!self && !waited) {
        // The screen is gone, so there is no composer to give the text back to; only the pending
        // record is cleared.
        withdraw();
        co_return;
    }

    std::optional<QList<QString>> ids;
    if (job.attachmentIds)
        ids = QList<QString>(job.attachmentIds->cbegin(), job.attachmentIds->cend());
    std::optional<Message> reply;
    try {
        reply = co_await service->sendMessage(job.conversationId, job.content, job.replyToId, ids);
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (reply) {
        // Copied first, since the reply is moved away before confirm needs its id.
        const QString serverId = reply->id;
        if (self)
            self->applyFallbackReply(job, std::move(*reply));
        // The changes held for it go out even when the screen has gone.
        if (pending)
            pending->confirm(job.tempId, serverId);
        co_return;
    }
    chatLog(QStringLiteral("API fallback also failed: ") + failure);
    // Taken even without a screen, so that no held change stays behind for a message that will not
    // be sent.
    const QList<HeldAction> held = withdraw();
    if (self)
        self->withdrawFailedSend(job, held);
}

// Puts the server's reply where the pending row was, keeping what the reply lacks, and then
// carries the rest of the state over to the new id.
void ChatViewModel::applyFallbackReply(const SendJob& job, Message reply)
{
    const qsizetype i = indexOfId(job.tempId);
    // The echo came first: it already took the entry's place.
    if (i < 0)
        return;
    // A reference into the list, good only until replaceMessage below, so everything needed from
    // the old entry is read before that.
    const Message& pending = m_messages.at(i);
    // The reply has neither files nor quote: the pending entry's stay, with
    // their local pictures, until the server's copy with addresses comes.
    if (!reply.attachments)
        reply.attachments = pending.attachments;
    if (!reply.replyTo)
        reply.replyTo = pending.replyTo;
    // The row keeps its identity on screen although its id changes. A row shown as T1 that becomes
    // S9 is still found by currentIdOf("T1"), which gives S9.
    reply._displayId = pending.displayId();
    prepareIncoming(reply);
    const QString serverId = reply.id;
    replaceMessage(i, std::move(reply));
    rebuildMessageLayout();
    // Comes after the replacement, because confirmPending looks the row up by its server id.
    confirmPending(job.tempId, serverId);
}

// Undoes a send that failed both ways: the row and its cached pictures go, the sidebar is
// reconciled, and the text, quote and files return to the composer.
void ChatViewModel::withdrawFailedSend(const SendJob& job, const QList<HeldAction>& held)
{
    // The attachment ids are read from the row, so this has to happen before the row is removed.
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

    // The message as the user last left it: edited, or deleted. Reactions
    // go with it; there is nothing left to react to.
    QString content = job.content;
    bool deleted = false;
    // The last edit wins: held edits "a" and then "b" leave "b". A deletion counts wherever it
    // stands among them.
    for (const HeldAction& change : held) {
        if (change.kind == HeldAction::Kind::edit)
            content = change.content;
        deleted = deleted || change.kind == HeldAction::Kind::deletion;
    }
    if (m_editingMessageId == job.tempId) {
        // The composer already holds its newest form.
        setEditingMessageId(std::nullopt);
        // Emptied so that the same text is not put in front of itself below.
        content.clear();
    }
    // A message the user deleted gives nothing back, neither its text nor its quote nor its files.
    if (deleted)
        return;
    // What the user wrote comes back: before anything written since.
    if (m_inputText.isEmpty())
        setInputText(content);
    else if (!content.isEmpty())
        setInputText(content + QLatin1Char('\n') + m_inputText);
    // A quote chosen since the send is kept over the old one.
    if (!m_replyingTo && job.replyingTo)
        setReplyingTo(job.replyingTo);
    if (!job.staged.isEmpty()) {
        // The failed send's files come first, then those staged since, without doubles: sent A and
        // B with B and C staged now gives A, B, C.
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
    Q_EMIT sendFailed();
    // Not cancelled by a later failure: it clears whatever shows then.
    const QPointer<ChatViewModel> self(this);
    // The guarded pointer is needed because the clock may call back after the view model has gone.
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
    // An edit to nothing is not sent, and the editor stays open.
    if (content.isEmpty())
        return;
    // The message may have been confirmed since editing began, and the server knows only its new
    // id.
    const QString target = currentIdOf(*m_editingMessageId);
    // A pending message's edit is held with it, and needs no connection yet.
    if (isPending(target)) {
        holdChange(target, { .kind = HeldAction::Kind::edit, .content = content });
    } else if (m_appState) {
        WebSocketService& s = m_appState->webSocketService();
        // Without a connection the edit would be dropped: keep it for another try.
        if (!s.chatSocket(m_conversation->id())) {
            showSendError();
            return;
        }
        s.editMessage(m_conversation->id(), target, content);
        m_editsAsked.insert(target);
    }
    setEditingMessageId(std::nullopt);
    setInputText(QString());
}

// Only asks for the deletion; the row is not removed here. For a pending message the wish is held
// until the send is confirmed or fails.
void ChatViewModel::deleteMessage(const QString& messageId)
{
    if (!m_appState)
        return;
    const QString target = currentIdOf(messageId);
    if (isPending(target)) {
        holdChange(target, { .kind = HeldAction::Kind::deletion });
        return;
    }
    m_deletionsAsked.insert(target);
    m_appState->webSocketService().deleteMessage(m_conversation->id(), target);
}

// Changes are held in the shared state, not in this view model, so runSend can still release them
// once the screen has gone.
void ChatViewModel::holdChange(const QString& tempId, HeldAction change)
{
    if (m_appState)
        m_appState->pendingMessages().hold(tempId, std::move(change));
}

// An id that is not in the list counts as not pending, so its changes go straight to the server.
bool ChatViewModel::isPending(const QString& id) const
{
    const qsizetype i = indexOfId(id);
    return i >= 0 && m_messages.at(i).isOptimistic;
}

// An id still in the list is returned as it is; otherwise the row that was first shown under it
// gives its present id. One that matches neither comes back unchanged, and callers check for it
// themselves.
QString ChatViewModel::currentIdOf(const QString& id) const
{
    if (indexOfId(id) >= 0)
        return id;
    for (const Message& m : m_messages) {
        if (m._displayId == id)
            return m.id;
    }
    return id;
}

// Moves what still names the temporary id over to the server's: the edit under way, the quote
// being answered and the held changes. The confirmed row should already be in the list; without it
// only the edit and the held changes move.
void ChatViewModel::confirmPending(const QString& tempId, const QString& serverId)
{
    if (tempId == serverId)
        return;
    if (m_editingMessageId == tempId)
        setEditingMessageId(serverId);
    const qsizetype index = indexOfId(serverId);
    // The quote takes the confirmed message itself, so the next reply carries the server's id.
    if (m_replyingTo && m_replyingTo->id == tempId && index >= 0)
        setReplyingTo(m_messages.at(index));
    if (index >= 0 && m_messages.at(index).replyToId)
        Q_EMIT replyConfirmed();
    if (!m_appState)
        return;
    // The shared state sends what was held; the server's copy came without
    // the reactions, so the user's choices stay in view here.
    const QList<HeldAction> held = m_appState->pendingMessages().confirm(tempId, serverId);
    const std::optional<User>& me = m_appState->currentUser();
    if (!me || index < 0)
        return;
    for (const HeldAction& action : held) {
        // Edits and deletions are not drawn here; only reactions are put back on the row.
        if (action.kind != HeldAction::Kind::reaction)
            continue;
        const std::optional<QString> customId
            = action.customEmoji ? std::optional<QString>(action.customEmoji->id) : std::nullopt;
        applyReactionChange(index, action.emoji, customId, action.customEmoji, me->id, me->name.value_or(me->email),
                            action.remove);
    }
}
