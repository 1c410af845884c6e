/*
 * Declares the row's object for QML, with two inputs, the conversation and the current call, and
 * read-only values derived from them. The properties fall into two groups: those notified by
 * changed() depend on the conversation, those notified by callChanged() on the call. A new
 * property must name the signal of the state it reads, or its bindings will not update.
 */
#pragma once

#include "model/Conversation.h"
#include "session/Call.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// One row's view of the shared conversation: QML cannot read its optional
// fields, so this follows its signals and hands the row plain values. The
// current call comes in as the call repository's value.
class ConversationRowPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Conversation* conversation READ conversation WRITE setConversation NOTIFY changed)
    Q_PROPERTY(QVariant currentCall READ currentCall WRITE setCurrentCall NOTIFY callChanged)
    Q_PROPERTY(QString conversationId READ conversationId NOTIFY changed)
    Q_PROPERTY(int variant READ variant NOTIFY changed)
    Q_PROPERTY(bool isGroup READ isGroup NOTIFY changed)
    Q_PROPERTY(bool isDirectMessage READ isDirectMessage NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(bool isPinned READ isPinned NOTIFY changed)
    Q_PROPERTY(qint64 unreadCount READ unreadCount NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QString previewText READ previewText NOTIFY changed)
    Q_PROPERTY(QString channelSecondLine READ channelSecondLine NOTIFY changed)
    Q_PROPERTY(bool showsMegaphone READ showsMegaphone NOTIFY changed)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)
    // Channel rows tell a screen reader nothing of their selection.
    Q_PROPERTY(bool hasSelectedTrait READ hasSelectedTrait NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(QVariant avatarGradient READ avatarGradient NOTIFY changed)
    Q_PROPERTY(QString channelIcon READ channelIcon NOTIFY changed)
    Q_PROPERTY(QString pinMenuText READ pinMenuText NOTIFY changed)
    Q_PROPERTY(QString pinMenuIcon READ pinMenuIcon NOTIFY changed)
    Q_PROPERTY(bool hasActiveCall READ hasActiveCall NOTIFY callChanged)
    Q_PROPERTY(QString callState READ callState NOTIFY callChanged)
    Q_PROPERTY(QString callSymbol READ callSymbol NOTIFY callChanged)
    Q_PROPERTY(QString callShortText READ callShortText NOTIFY callChanged)
    Q_PROPERTY(QString callLongText READ callLongText NOTIFY callChanged)

public:
    // QML sees these as the plain numbers 0, 1 and 2 that variant() returns, so the order must
    // stay in step with kit::rowVariant.
    enum Variant { ConversationVariant, ChannelVariant, ClientChannelVariant };
    Q_ENUM(Variant)

    explicit ConversationRowPresenter(QObject* parent = nullptr);
    // Keeps the shared record alive as long as the row needs it.
    void setSharedConversation(ConversationPtr conversation);

    // Null when none was set, and also once the conversation has been destroyed.
    Conversation* conversation() const { return m_conversation; }
    // Takes no ownership: whoever sets a plain pointer keeps the object alive.
    void setConversation(Conversation* conversation);
    QVariant currentCall() const;
    void setCurrentCall(const QVariant& call);
    // The typed way in for C++ callers; setCurrentCall() unwraps its variant and ends here too. An
    // empty optional clears the call.
    void setCall(std::optional<Call> call);

    QString conversationId() const;
    int variant() const;
    bool isGroup() const;
    bool isDirectMessage() const;
    QString displayName() const;
    bool isPinned() const;
    qint64 unreadCount() const;
    QString badgeText() const;
    QString previewText() const;
    QString channelSecondLine() const;
    bool showsMegaphone() const;
    QString accessibilityLabel() const;
    // Also true without a conversation, as variant() then falls back to ConversationVariant.
    bool hasSelectedTrait() const { return variant() == ConversationVariant; }
    QString avatarUrl() const;
    QVariant avatarGradient() const;
    QString channelIcon() const;
    QString pinMenuText() const;
    QString pinMenuIcon() const;
    Q_INVOKABLE bool showsCloseEntry(bool hasOnClose) const;

    // The call matched to this row, whereas currentCall() returns the one handed in, whichever
    // conversation it belongs to.
    const std::optional<Call>& activeCall() const { return m_activeCall; }
    bool hasActiveCall() const { return m_activeCall.has_value(); }
    QString callState() const;
    QString callSymbol() const;
    QString callShortText() const;
    QString callLongText() const;

Q_SIGNALS:
    void changed();
    void callChanged();

private:
    // To be run after any change to m_call or to what the match reads from the conversation, since
    // m_activeCall is not worked out on read.
    void refreshCall();

    // Clears itself when the object is destroyed, which is why the getters test it each time.
    QPointer<Conversation> m_conversation;
    // Set only through setSharedConversation(); empty when the conversation came as a plain
    // pointer. When set, it holds the same object as m_conversation.
    ConversationPtr m_shared;
    std::optional<Call> m_call;
    // Result of the last refreshCall(), kept to tell whether a new result differs.
    std::optional<Call> m_activeCall;
};
