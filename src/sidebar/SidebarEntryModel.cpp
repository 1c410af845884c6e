/*
 * Holds one entry's conversation id and the current pinned order, and turns a drop onto that entry
 * into a reorderPins signal.
 */
#include "sidebar/SidebarEntryModel.h"

#include "sidebar/SidebarRules.h"

SidebarEntryModel::SidebarEntryModel(QObject* parent)
    : QObject(parent)
{
}

void SidebarEntryModel::setConversationId(const QString& id)
{
    if (m_conversationId == id)
        return;
    m_conversationId = id;
    Q_EMIT conversationIdChanged();
}

void SidebarEntryModel::setPinnedIds(const QStringList& ids)
{
    if (m_pinnedIds == ids)
        return;
    m_pinnedIds = ids;
    Q_EMIT pinnedIdsChanged();
}

bool SidebarEntryModel::handleDrop(const QStringList& texts)
{
    // An empty drop is refused before first() is called, which needs a non-empty list.
    if (texts.isEmpty())
        return false;
    // No result means there is no new order to ask for, so the drop is refused and nothing is
    // emitted.
    const std::optional<QStringList> reordered = sidebar::reorderPinned(m_pinnedIds, texts.first(), m_conversationId);
    if (!reordered)
        return false;
    Q_EMIT reorderPins(*reordered);
    return true;
}
