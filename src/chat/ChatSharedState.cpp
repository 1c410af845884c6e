#include "ChatSharedState.h"

#include "app/AppState.h"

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
    m_thumbnailCache.clear();
    m_lastKnownCurrentUserId.reset();
}
