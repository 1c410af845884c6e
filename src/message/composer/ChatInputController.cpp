/*
 * Holds the state of the composer bar and turns edits, picks and Return into signals. The setters
 * return early on an equal value, so a binding that writes the same value back ends there. Text
 * from any source passes through setText(), which also refreshes the send state and the shortcode
 * query; only userEdited() adds the typing report and the pulse. Delayed steps run on clock() and
 * hold the controller by QPointer, because they may fire after it is gone.
 */
#include "ChatInputController.h"

#include "platform/SystemClock.h"
#include "session/ShortcodeAutocomplete.h"

namespace {

// The bar's waits must outlive any one bar (a pending typing stop still
// runs after it has gone), so the fallback clock is never destroyed.
Clock& processClock()
{
    static Clock* const clock = new SystemClock;
    return *clock;
}

} // namespace

ChatInputController::ChatInputController(QObject* parent)
    : QObject(parent)
    , m_sendButton(new SendButtonModel(this))
{
    connect(m_sendButton, &SendButtonModel::action, this, &ChatInputController::send);
    // The button learns of a change only through this signal, so whatever isSendEnabled() reads
    // must be changed with updateSendEnabled() after it.
    connect(this, &ChatInputController::isSendEnabledChanged, this,
            [this] { m_sendButton->setIsEnabled(isSendEnabled()); });
}

// The pending typing stop is left to run, as the owner expects.
ChatInputController::~ChatInputController() = default;

// The QPointer clears itself when a set clock is destroyed, and the fallback then takes over.
Clock& ChatInputController::clock() const { return m_clock ? *m_clock : processClock(); }

void ChatInputController::setClock(Clock* clock)
{
    if (m_clock == clock)
        return;
    m_clock = clock;
    Q_EMIT clockChanged();
}

// Callers read `before` ahead of their write. With canSend already true, a first typed letter
// leaves the result true and nothing is emitted.
void ChatInputController::updateSendEnabled(bool before)
{
    if (before != isSendEnabled())
        Q_EMIT isSendEnabledChanged();
}

void ChatInputController::setText(const QString& text)
{
    if (m_text == text)
        return;
    const bool before = isSendEnabled();
    m_text = text;
    Q_EMIT textChanged();
    updateSendEnabled(before);
    // Passes m_text, not the argument: a handler of textChanged may have set another text by now,
    // and the query must match the current one.
    updateShortcodeQuery(m_text);
}

void ChatInputController::setCanSend(bool canSend)
{
    if (m_canSend == canSend)
        return;
    const bool before = isSendEnabled();
    m_canSend = canSend;
    Q_EMIT canSendChanged();
    updateSendEnabled(before);
}

void ChatInputController::setHasAttachments(bool has)
{
    if (m_hasAttachments == has)
        return;
    m_hasAttachments = has;
    Q_EMIT hasAttachmentsChanged();
}

void ChatInputController::setIsUploadingAttachments(bool uploading)
{
    if (m_isUploading == uploading)
        return;
    m_isUploading = uploading;
    Q_EMIT isUploadingAttachmentsChanged();
}

void ChatInputController::setConversationId(const QString& id)
{
    if (m_conversationId == id)
        return;
    m_conversationId = id;
    Q_EMIT conversationIdChanged();
}

void ChatInputController::setIsFocused(bool focused)
{
    if (m_isFocused == focused)
        return;
    m_isFocused = focused;
    Q_EMIT isFocusedChanged();
}

void ChatInputController::setShowEmojiPicker(bool show)
{
    if (m_showEmojiPicker == show)
        return;
    m_showEmojiPicker = show;
    Q_EMIT showEmojiPickerChanged();
}

void ChatInputController::setChevronScale(double scale)
{
    if (m_chevronScale == scale)
        return;
    m_chevronScale = scale;
    Q_EMIT chevronScaleChanged();
}

void ChatInputController::setShortcodeQuery(const QString& query)
{
    if (m_shortcodeQuery == query)
        return;
    m_shortcodeQuery = query;
    Q_EMIT shortcodeQueryChanged();
}

void ChatInputController::submit()
{
    if (!m_canSend && m_text.isEmpty())
        return;
    // Set ahead of the signal, so the pulse is already on when the handlers of send() run.
    m_sendButton->setSendPulse(true);
    Q_EMIT send();
}

void ChatInputController::userEdited(const QString& text)
{
    // The text must be stored first, since handleTextChange() reads m_text to choose between a
    // start and a stop.
    setText(text);
    handleTextChange();
    pulseChevron();
}

void ChatInputController::report(bool isTyping)
{
    if (m_onTypingChange)
        m_onTypingChange(isTyping);
    Q_EMIT typingChange(isTyping);
}

void ChatInputController::handleTextChange()
{
    // A new edit replaces the wait, so the stop counts from the last one: edits at 0 and 1500 ms
    // give a stop at 3500 ms, not at 2000.
    if (m_typingTimer)
        m_typingTimer->cancel();
    // An emptied field reports its stop at once and needs no wait.
    if (m_text.isEmpty()) {
        report(false);
        return;
    }
    report(true);
    const TaskHandle timer;
    m_typingTimer = timer;
    // The owner's action is captured by value, so it can run without the controller, while the
    // signal needs the object and is skipped once that is gone. Replacing the action later does
    // not affect a wait already scheduled.
    clock().schedule(kTypingStopDelayMs, timer, [self = QPointer(this), action = m_onTypingChange](bool cancelled) {
        if (cancelled)
            return;
        if (action)
            action(false);
        if (self)
            Q_EMIT self->typingChange(false);
    });
}

void ChatInputController::pulseChevron()
{
    setChevronScale(kChevronPulseScale);
    // A later pulse does not cancel this return: with edits at 0 and 100 ms the scale is back to
    // 1.0 at 150 ms, and the second return at 250 ms changes nothing.
    clock().schedule(kChevronReturnMs, TaskHandle(), [self = QPointer(this)](bool) {
        if (self)
            self->setChevronScale(1.0);
    });
}

void ChatInputController::updateShortcodeQuery(const QString& text)
{
    // The end of the text stands in for the cursor, whose real position is not known here.
    const auto token = ShortcodeAutocomplete::queryBeforeCursor(text, text.size());
    setShortcodeQuery(token ? token->query : QString());
}

void ChatInputController::commitAutocomplete(const AutocompletePick& pick) { commitAutocomplete(pick.replacement()); }

void ChatInputController::commitAutocomplete(const QString& replacement)
{
    // Searched again in the current text, so that start and length fit the string being changed.
    // Without a token the pick is dropped.
    const auto token = ShortcodeAutocomplete::queryBeforeCursor(m_text, m_text.size());
    if (!token)
        return;
    QString next = m_text;
    next.replace(token->start, token->length, replacement);
    // Needed when the replacement equals the typed token: setText() then returns early and would
    // leave the old query standing.
    setShortcodeQuery(QString());
    setText(next);
}

void ChatInputController::insertPickedEmoji(const QString& emoji)
{
    setText(m_text + emoji);
    setShowEmojiPicker(false);
}

void ChatInputController::insertPickedCustomEmoji(const QString& shortcode)
{
    setText(m_text + QLatin1Char(':') + shortcode + QLatin1Char(':'));
    setShowEmojiPicker(false);
}

void ChatInputController::insertPickedCustomEmoji(const QVariant& emoji)
{
    if (emoji.metaType() == QMetaType::fromType<CustomEmoji>())
        insertPickedCustomEmoji(emoji.value<CustomEmoji>().shortcode);
}
