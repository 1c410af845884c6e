#pragma once

#include "SendButtonModel.h"

#include "platform/Clock.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AutocompletePick;

// The composer bar's rules, for ChatInput.qml: when Return sends, the
// typing reports with their stop after the last edit, the prompt's pulse,
// the shortcode being typed and the emoji put into the text.
//
// `text` is the bar's side of the chat's input text: the field's edits come
// in through userEdited(), and a text set by anyone else (a send clearing it,
// an emoji, a committed suggestion) goes through setText() and reports
// nothing.
class ChatInputController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool canSend READ canSend WRITE setCanSend NOTIFY canSendChanged)
    Q_PROPERTY(bool hasAttachments READ hasAttachments WRITE setHasAttachments NOTIFY hasAttachmentsChanged)
    Q_PROPERTY(bool isUploadingAttachments READ isUploadingAttachments WRITE setIsUploadingAttachments NOTIFY
                   isUploadingAttachmentsChanged)
    Q_PROPERTY(QString conversationId READ conversationId WRITE setConversationId NOTIFY conversationIdChanged)
    Q_PROPERTY(bool isSendEnabled READ isSendEnabled NOTIFY isSendEnabledChanged)
    Q_PROPERTY(bool isFocused READ isFocused WRITE setIsFocused NOTIFY isFocusedChanged)
    Q_PROPERTY(double chevronScale READ chevronScale NOTIFY chevronScaleChanged)
    Q_PROPERTY(bool showEmojiPicker READ showEmojiPicker WRITE setShowEmojiPicker NOTIFY showEmojiPickerChanged)
    Q_PROPERTY(QString shortcodeQuery READ shortcodeQuery NOTIFY shortcodeQueryChanged)
    Q_PROPERTY(SendButtonModel* sendButton READ sendButton CONSTANT)
    // A process-wide real clock when none is set.
    Q_PROPERTY(QObject* clock READ clockObject WRITE setClockObject NOTIFY clockChanged)

public:
    static constexpr qint64 kTypingStopDelayMs = 2000;
    static constexpr qint64 kChevronReturnMs = 150;
    static constexpr double kChevronPulseScale = 1.3;

    explicit ChatInputController(QObject* parent = nullptr);
    ~ChatInputController() override;

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    bool canSend() const { return m_canSend; }
    void setCanSend(bool canSend);
    bool hasAttachments() const { return m_hasAttachments; }
    void setHasAttachments(bool has);
    bool isUploadingAttachments() const { return m_isUploading; }
    void setIsUploadingAttachments(bool uploading);
    const QString& conversationId() const { return m_conversationId; }
    void setConversationId(const QString& id);
    // Untrimmed: a text of spaces counts.
    bool isSendEnabled() const { return m_canSend || !m_text.isEmpty(); }
    bool isFocused() const { return m_isFocused; }
    void setIsFocused(bool focused);
    double chevronScale() const { return m_chevronScale; }
    bool showEmojiPicker() const { return m_showEmojiPicker; }
    void setShowEmojiPicker(bool show);
    const QString& shortcodeQuery() const { return m_shortcodeQuery; }
    SendButtonModel* sendButton() const { return m_sendButton; }
    Clock& clock() const;
    QObject* clockObject() const { return m_clock; }
    void setClockObject(QObject* clock) { setClock(qobject_cast<Clock*>(clock)); }
    void setClock(Clock* clock);

    // Called with every report, and also by a stop still pending after the
    // bar has gone, for the owner that must hear it then.
    void setOnTypingChange(std::function<void(bool)> action) { m_onTypingChange = std::move(action); }
    bool hasPendingTypingStop() const { return m_typingTimer && !m_typingTimer->isCancelled(); }

    // Return in the field.
    Q_INVOKABLE void submit();
    // An edit made in the field: writes the text, reports typing and pulses
    // the prompt.
    Q_INVOKABLE void userEdited(const QString& text);
    void handleTextChange();
    void pulseChevron();
    void updateShortcodeQuery(const QString& text);
    void commitAutocomplete(const AutocompletePick& pick);
    // The replacement of a pick: the emoji, or ":shortcode:".
    Q_INVOKABLE void commitAutocomplete(const QString& replacement);
    Q_INVOKABLE void insertPickedEmoji(const QString& emoji);
    void insertPickedCustomEmoji(const QString& shortcode);
    // The picker's CustomEmoji; anything else is ignored.
    Q_INVOKABLE void insertPickedCustomEmoji(const QVariant& emoji);
    Q_INVOKABLE void toggleEmojiPicker() { setShowEmojiPicker(!m_showEmojiPicker); }

Q_SIGNALS:
    void textChanged();
    void canSendChanged();
    void hasAttachmentsChanged();
    void isUploadingAttachmentsChanged();
    void conversationIdChanged();
    void isSendEnabledChanged();
    void isFocusedChanged();
    void chevronScaleChanged();
    void showEmojiPickerChanged();
    void shortcodeQueryChanged();
    void clockChanged();
    // Sends, or submits the edit: the chat screen decides.
    void send();
    void typingChange(bool isTyping);
    void attachTap();
    void fileDrop(const QUrl& url);
    void pasteImage(const QImage& image);

private:
    void report(bool isTyping);
    void setChevronScale(double scale);
    void setShortcodeQuery(const QString& query);
    void updateSendEnabled(bool before);

    QString m_text;
    bool m_canSend = false;
    bool m_hasAttachments = false;
    bool m_isUploading = false;
    QString m_conversationId;
    bool m_isFocused = false;
    double m_chevronScale = 1.0;
    bool m_showEmojiPicker = false;
    QString m_shortcodeQuery;
    SendButtonModel* m_sendButton;
    QPointer<Clock> m_clock;
    std::optional<TaskHandle> m_typingTimer;
    std::function<void(bool)> m_onTypingChange;
};
