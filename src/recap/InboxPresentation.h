#pragma once

#include "api/RecapRecords.h"
#include "recap/RecapRowsModel.h"

#include <QString>

#include <functional>

// What the action inbox shows, decided without a window.
namespace inbox {

// Which card stands in for the sections.
enum class Card {
    none, // the sections (or, while loading over empty lists, nothing)
    allClear, // nothing waits and no load runs
    loadFailed, // the first load failed: an empty inbox would be a lie
};

// The symbol for a conversation kind; the exact, case-sensitive text.
QString conversationGlyph(const QString& conversationType);
// A conversation's unread badge shows from 2 on.
bool showsUnreadBadge(qint64 unreadCount);
Card card(const AgentInbox& inbox, bool isLoading, bool hasFailedWithoutInbox);
QString cardSymbol(Card card);
QString cardText(Card card);

// Whether a conversation, by its id, is named after the channel mark "#":
// public and private channels are; groups, direct messages and client
// channels have no mark of their own.
using ChannelMarked = std::function<bool(const QString& conversationId)>;
// "IN #general" for a marked conversation, "IN Launch crew" for the rest.
QString inConversation(const QString& name, bool marked);

// Display rows of each list, keyed by the record's id.
QList<RecapRowsModel::Row> awaitingReplyRows(const QList<AgentInboxConversation>& list);
QList<RecapRowsModel::Row> mentionRows(const QList<AgentInboxMention>& list);
QList<RecapRowsModel::Row> threadRows(const QList<AgentInboxThread>& list);
QList<RecapRowsModel::Row> decisionRows(const QList<AgentInboxDecision>& list, const ChannelMarked& marked);

// Role names of the four row kinds, one set for all.
QList<QByteArray> rowRoles();

} // namespace inbox
