/*
 * Keeps the chat state that outlasts a single screen and empties it when the session resets. The
 * thumbnails sit in a second static object behind a mutex, so reset() clears them through
 * LocalThumbnails::shared(). follow() ties the reset to an app state's signal.
 */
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
    // A view model keeps the count it began with, and its storeInCache() does nothing once the two
    // differ, so an old screen cannot refill the emptied cache.
    ++m_session;
    m_messageCache.clear();
    m_spareMessages = QList<Message>();
    m_spareLag.reset();
    LocalThumbnails::shared().clear();
    m_lastKnownCurrentUserId.reset();
}

void ChatSharedState::takeChatEvents(const QObject* service, QList<QMetaObject::Connection> connections)
{
    QList<QMetaObject::Connection>& held = m_chatEvents[service];
    for (const QMetaObject::Connection& c : std::as_const(held))
        QObject::disconnect(c);
    held = std::move(connections);
}

LocalThumbnails& LocalThumbnails::shared()
{
    static LocalThumbnails thumbnails;
    return thumbnails;
}

void LocalThumbnails::insert(const QString& attachmentId, const QImage& image)
{
    const QMutexLocker held(&m_lock);
    m_images.insert(attachmentId, image);
}

void LocalThumbnails::remove(const QString& attachmentId)
{
    const QMutexLocker held(&m_lock);
    m_images.remove(attachmentId);
}

void LocalThumbnails::clear()
{
    const QMutexLocker held(&m_lock);
    m_images.clear();
}

QImage LocalThumbnails::value(const QString& attachmentId) const
{
    const QMutexLocker held(&m_lock);
    // An unknown id gives a null image; a found one is returned by value, so it outlives the lock.
    return m_images.value(attachmentId);
}

bool LocalThumbnails::contains(const QString& attachmentId) const
{
    const QMutexLocker held(&m_lock);
    return m_images.contains(attachmentId);
}

bool LocalThumbnails::isEmpty() const
{
    const QMutexLocker held(&m_lock);
    return m_images.isEmpty();
}
