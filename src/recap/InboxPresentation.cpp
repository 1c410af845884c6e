/*
 * Turns the action inbox's records into display rows and picks the card that replaces them when
 * there are none. The four row builders share one role set: each starts from row(), which fills
 * every role with an empty string, and then overwrites the roles its kind uses. The card choice
 * runs separately, from the inbox and the two load flags, and its result is passed on to
 * cardSymbol and cardText. inConversation also serves the briefing's key threads, so both places
 * word a conversation alike.
 */
#include "recap/InboxPresentation.h"

#include "model/LocalizedText.h"

namespace inbox {

namespace {

constexpr const char* kContext = "RecapView";

// Every role is present in every row: the delegates require them all.
RecapRowsModel::Row row(const QString& id, const QString& conversationId)
{
    RecapRowsModel::Row r;
    // Reads the names from rowRoles, so a role added there is filled here without further change.
    for (const QByteArray& role : rowRoles())
        r.insert(QString::fromLatin1(role), QString());
    // Has to follow the loop, which would otherwise blank the id again; insert replaces the value
    // already under a key.
    r.insert(QStringLiteral("id"), id);
    r.insert(QStringLiteral("conversationId"), conversationId);
    return r;
}

} // namespace

QString conversationGlyph(const QString& conversationType)
{
    // The order of these tests does not matter, since each matches one exact text. Anything else,
    // "dm" and an empty type included, gets the number sign.
    if (conversationType == QLatin1StringView("DM"))
        return QStringLiteral("person.fill");
    if (conversationType == QLatin1StringView("GROUP"))
        return QStringLiteral("person.2.fill");
    if (conversationType == QLatin1StringView("CLIENT"))
        return QStringLiteral("person.crop.rectangle");
    return QStringLiteral("number");
}

bool showsUnreadBadge(qint64 unreadCount) { return unreadCount >= 2; }

Card card(const AgentInbox& inbox, bool isLoading, bool hasFailedWithoutInbox)
{
    // Tested before the failure flag: rows still held outrank a failed load, and a load in
    // progress over an empty inbox must not yet claim that all is clear.
    if (isLoading || !inbox.isEmpty())
        return Card::none;
    return hasFailedWithoutInbox ? Card::loadFailed : Card::allClear;
}

QString cardSymbol(Card card)
{
    // Has no default, so compilers that check enum switches can point here when a Card value is
    // added. Card::none ends in the empty string below.
    switch (card) {
    case Card::allClear:
        return QStringLiteral("checkmark.seal.fill");
    case Card::loadFailed:
        return QStringLiteral("exclamationmark.triangle");
    case Card::none:
        break;
    }
    return {};
}

QString cardText(Card card)
{
    switch (card) {
    case Card::allClear:
        return text::localized(kContext, "All clear. Nothing waiting on you right now.");
    case Card::loadFailed:
        return text::localized(kContext, "Couldn't load your inbox.");
    case Card::none:
        break;
    }
    return {};
}

QList<QByteArray> rowRoles()
{
    // The order sets the role numbers in RecapRowsModel, counted up from Qt::UserRole + 1: "id"
    // comes first, "conversationId" second.
    return { "id", "conversationId", "glyph", "title", "badge", "author", "detail", "footer" };
}

QList<RecapRowsModel::Row> awaitingReplyRows(const QList<AgentInboxConversation>& list)
{
    QList<RecapRowsModel::Row> rows;
    rows.reserve(list.size());
    for (const AgentInboxConversation& c : list) {
        RecapRowsModel::Row r = row(c.id(), c.conversationId);
        r.insert(QStringLiteral("glyph"), conversationGlyph(c.conversationType));
        r.insert(QStringLiteral("title"), c.conversationName);
        // The empty string stands for no badge: a count of 1 gives "", a count of 2 gives "2".
        r.insert(QStringLiteral("badge"),
                 showsUnreadBadge(c.unreadCount) ? text::localized(kContext, "%lld", { c.unreadCount }) : QString());
        r.insert(QStringLiteral("detail"),
                 text::localized(kContext, "%@: %@", { c.lastMessageAuthorName, c.lastMessagePreview }));
        rows.append(std::move(r));
    }
    return rows;
}

QList<RecapRowsModel::Row> mentionRows(const QList<AgentInboxMention>& list)
{
    QList<RecapRowsModel::Row> rows;
    rows.reserve(list.size());
    for (const AgentInboxMention& m : list) {
        RecapRowsModel::Row r = row(m.id(), m.conversationId);
        r.insert(QStringLiteral("glyph"), text::localized(kContext, "@"));
        r.insert(QStringLiteral("title"), m.conversationName);
        // Only mentions fill "author"; their badge and footer keep the empty strings from row().
        r.insert(QStringLiteral("author"), m.authorName.toUpper());
        r.insert(QStringLiteral("detail"), m.preview);
        rows.append(std::move(r));
    }
    return rows;
}

QList<RecapRowsModel::Row> threadRows(const QList<AgentInboxThread>& list)
{
    QList<RecapRowsModel::Row> rows;
    rows.reserve(list.size());
    for (const AgentInboxThread& t : list) {
        RecapRowsModel::Row r = row(t.id(), t.conversationId);
        r.insert(QStringLiteral("glyph"), QStringLiteral("bubble.left.and.bubble.right"));
        r.insert(QStringLiteral("title"), t.conversationName);
        // No threshold here, unlike the unread badge: a single new reply already reads "+1 new".
        r.insert(QStringLiteral("badge"), text::localized(kContext, "+%lld new", { t.newReplyCount }));
        r.insert(QStringLiteral("detail"), t.subject);
        r.insert(QStringLiteral("footer"), text::localized(kContext, "Last: %@", { t.lastReplyAuthorName }));
        rows.append(std::move(r));
    }
    return rows;
}

QString inConversation(const QString& name, bool marked)
{
    // The "#" is part of the translated text rather than joined to the name, so a translation can
    // place it. The name must come without one.
    return marked ? text::localized(kContext, "IN #%@", { name }) : text::localized(kContext, "IN %@", { name });
}

QList<RecapRowsModel::Row> decisionRows(const QList<AgentInboxDecision>& list, const ChannelMarked& marked)
{
    QList<RecapRowsModel::Row> rows;
    rows.reserve(list.size());
    for (const AgentInboxDecision& d : list) {
        RecapRowsModel::Row r = row(d.id(), d.conversationId);
        r.insert(QStringLiteral("glyph"), QStringLiteral("exclamationmark.triangle.fill"));
        r.insert(QStringLiteral("title"), d.subject);
        r.insert(QStringLiteral("detail"), d.aiSummary);
        // The id answers whether the channel is marked; the name is only what gets shown. `marked`
        // must be callable if the list has entries.
        r.insert(QStringLiteral("footer"), inConversation(d.conversationName, marked(d.conversationId)));
        rows.append(std::move(r));
    }
    return rows;
}

} // namespace inbox
