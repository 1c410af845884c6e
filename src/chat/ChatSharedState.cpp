#include "ChatSharedState.h"

#include "session/AppState.h"

ChatSharedState& ChatSharedState::instance()
{
    static ChatSharedState* state = new ChatSharedState;
    return *state;
}

void ChatSharedState::follow(AppState* state)
{
    if (state)
        connect(state, &AppState::sessionReset, this, &ChatSharedState::reset, Qt::UniqueConnection);
}

void ChatSharedState::reset()
{
    ++m_session;
    m_messageCache.clear();
    m_spareMessages = QList<Message>();
    m_spareLag.reset();
    m_thumbnailCache.clear();
    m_lastKnownCurrentUserId.reset();
}

void ChatSharedState::takeChatEvents(const QObject* service, QList<QMetaObject::Connection> connections)
{
    QList<QMetaObject::Connection>& held = m_chatEvents[service];
    for (const QMetaObject::Connection& c : std::as_const(held))
        QObject::disconnect(c);
    held = std::move(connections);
}
