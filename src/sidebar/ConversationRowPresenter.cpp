/*
 * Follows one conversation and one call, and answers the row's getters from them. Conversation
 * signals are passed on as changed(), while every input that can alter the row's call runs through
 * refreshCall(), which emits callChanged() only when the result differs. The getters read the
 * conversation live and fall back to empty, zero or false without one; the call texts read the
 * cached m_activeCall.
 */
#include "sidebar/ConversationRowPresenter.h"

#include "model/LocalizedText.h"
#include "sidebar/RowRules.h"

ConversationRowPresenter::ConversationRowPresenter(QObject* parent)
    : QObject(parent)
{
}

void ConversationRowPresenter::setSharedConversation(ConversationPtr conversation)
{
    // Stored first, because setConversation() drops m_shared when it holds another object than the
    // one being set.
    m_shared = conversation;
    setConversation(conversation.get());
}

void ConversationRowPresenter::setConversation(Conversation* conversation)
{
    if (m_conversation == conversation)
        return;
    // Cuts every connection from the old conversation to this row, so its later changes no longer
    // refresh a row that shows another one. A conversation already destroyed reads as null here
    // and is skipped.
    if (m_conversation)
        disconnect(m_conversation, nullptr, this, nullptr);
    m_conversation = conversation;
    // A plain pointer set from outside carries no ownership. Keeping the old shared record would
    // hold a conversation alive that the row no longer shows.
    if (m_shared.get() != conversation)
        m_shared.reset();
    if (conversation) {
        // Every observed field the row shows.
        for (auto signal :
             { &Conversation::otherUserChanged, &Conversation::lastMessageChanged, &Conversation::unreadCountChanged,
               &Conversation::isPinnedChanged, &Conversation::nameChanged, &Conversation::iconChanged,
               &Conversation::imageChanged, &Conversation::displayNameChanged }) {
            // Signal to signal: any one of these makes QML read all properties notified by
            // changed() again. A getter that reads a further conversation field needs that field's
            // signal in this list.
            connect(conversation, signal, this, &ConversationRowPresenter::changed);
        }
        // The call is matched against the conversation, so a new other user means matching again,
        // even though m_call is the same.
        connect(conversation, &Conversation::otherUserChanged, this, &ConversationRowPresenter::refreshCall);
    }
    Q_EMIT changed();
    refreshCall();
}

QVariant ConversationRowPresenter::currentCall() const { return m_call ? QVariant::fromValue(*m_call) : QVariant(); }

void ConversationRowPresenter::setCurrentCall(const QVariant& call)
{
    // An invalid variant, or one that holds no Call, clears the current call.
    setCall(call.canConvert<Call>() && call.isValid() ? std::optional<Call>(call.value<Call>()) : std::nullopt);
}

void ConversationRowPresenter::setCall(std::optional<Call> call)
{
    m_call = std::move(call);
    refreshCall();
}

void ConversationRowPresenter::refreshCall()
{
    // m_call is whatever call is current; only activeCallFor() decides whether it belongs to this
    // row. Without a conversation no call does.
    std::optional<Call> active = m_conversation ? kit::activeCallFor(*m_conversation, m_call) : std::nullopt;
    if (active == m_activeCall)
        return;
    m_activeCall = std::move(active);
    Q_EMIT callChanged();
}

QString ConversationRowPresenter::conversationId() const { return m_conversation ? m_conversation->id() : QString(); }

int ConversationRowPresenter::variant() const
{
    // The cast relies on kit::rowVariant's values having the same numbers as the Variant enum.
    return m_conversation ? int(kit::rowVariant(m_conversation->type())) : ConversationVariant;
}

bool ConversationRowPresenter::isGroup() const
{
    return m_conversation && m_conversation->type() == ChannelType::group;
}
bool ConversationRowPresenter::isDirectMessage() const
{
    return m_conversation && m_conversation->type() == ChannelType::dm;
}
QString ConversationRowPresenter::displayName() const
{
    return m_conversation ? m_conversation->displayName() : QString();
}
bool ConversationRowPresenter::isPinned() const { return m_conversation && m_conversation->isPinned(); }
qint64 ConversationRowPresenter::unreadCount() const { return m_conversation ? m_conversation->unreadCount() : 0; }
QString ConversationRowPresenter::badgeText() const { return kit::badgeText(unreadCount()); }

QString ConversationRowPresenter::previewText() const
{
    if (!m_conversation)
        return {};
    // A new group has nothing to preview yet: its size says what it is.
    if (isGroup())
        return channelSecondLine();
    // An absent preview line becomes an empty string, as QML gets no optional.
    return kit::previewLine(m_conversation->lastMessage()).value_or(QString());
}

QString ConversationRowPresenter::channelSecondLine() const
{
    if (!m_conversation)
        return {};
    return kit::channelSecondLine(m_conversation->lastMessage(), m_conversation->memberCount()).value_or(QString());
}

bool ConversationRowPresenter::showsMegaphone() const
{
    return m_conversation && kit::showsMegaphone(m_conversation->postingMode());
}

QString ConversationRowPresenter::accessibilityLabel() const
{
    if (!m_conversation)
        return {};
    return kit::accessibilityLabel(m_conversation->type(), m_conversation->displayName(), unreadCount());
}

QString ConversationRowPresenter::avatarUrl() const
{
    if (!m_conversation)
        return {};
    // A group has its own image. Every other type uses the other user's, and gives an empty string
    // when there is no other user or no image.
    if (m_conversation->type() == ChannelType::group)
        return m_conversation->image().value_or(QString());
    const auto& other = m_conversation->otherUser();
    return other ? other->image.value_or(QString()) : QString();
}

QVariant ConversationRowPresenter::avatarGradient() const
{
    // Each link may be missing: conversation, other user, gradient. An invalid QVariant stands for
    // all three cases.
    if (!m_conversation || !m_conversation->otherUser() || !m_conversation->otherUser()->avatarGradient)
        return {};
    return *m_conversation->otherUser()->avatarGradient;
}

QString ConversationRowPresenter::channelIcon() const
{
    return m_conversation ? m_conversation->icon().value_or(QString()) : QString();
}

QString ConversationRowPresenter::pinMenuText() const
{
    return isPinned() ? text::localized("Sidebar", "Unpin") : text::localized("Sidebar", "Pin");
}

QString ConversationRowPresenter::pinMenuIcon() const
{
    return isPinned() ? QStringLiteral("pin.slash") : QStringLiteral("pin");
}

bool ConversationRowPresenter::showsCloseEntry(bool hasOnClose) const
{
    return m_conversation && kit::showsCloseEntry(m_conversation->type(), hasOnClose);
}

QString ConversationRowPresenter::callState() const
{
    // Read from m_activeCall, not m_call, so a call that belongs to another row leaves this text
    // empty.
    return m_activeCall ? rec::rawValue(m_activeCall->state) : QString();
}
QString ConversationRowPresenter::callSymbol() const
{
    return m_activeCall ? kit::callSymbol(m_activeCall->state) : QString();
}
QString ConversationRowPresenter::callShortText() const
{
    return m_activeCall ? kit::callShortText(*m_activeCall) : QString();
}
QString ConversationRowPresenter::callLongText() const
{
    return m_activeCall ? kit::callLongText(*m_activeCall) : QString();
}
