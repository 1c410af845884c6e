/*
 * Drives the menu shown for one message: its quick reactions, the rows the user may choose from,
 * and who has read it. The message and the user's rights are fixed at construction, and rows are
 * worked out from them on request. Choices are not carried out here; each goes out as a signal,
 * followed by dismiss. Read receipts are fetched once after start, and close, which the destructor
 * also calls, stops the fetch and keeps a late answer from changing anything.
 */
#include "chat/MessageActionMenuModel.h"

#include "api/APIClient.h"
#include "api/ConversationService.h"
#include "chat/MessageClipboard.h"
#include "model/ClientError.h"
#include "model/CustomEmoji.h"
#include "model/Log.h"
#include "session/EmojiRegistryStore.h"

#include <QSet>
#include <QVariantMap>

namespace {

void logMessageActionMenuModel(const QString& text) { Log::line(QLatin1StringView("[MessageActionMenu]"), text); }

// The pointers are to string literals, so nothing here needs freeing.
struct RowLook {
    const char* label;
    const char* icon;
    bool isDestructive;
};

RowLook lookOf(MessageActionMenuModel::Action action)
{
    using A = MessageActionMenuModel::Action;
    switch (action) {
    case A::Reply:
        return { "Reply", "arrowshape.turn.up.left", false };
    case A::Copy:
        return { "Copy", "doc.on.doc", false };
    case A::CopyImage:
        return { "Copy Image", "photo.on.rectangle", false };
    case A::Edit:
        return { "Edit", "pencil", false };
    // Leaves the switch so that the return below serves both this case and the function's end;
    // with no default, a compiler can still warn about an action added later.
    case A::Delete:
        break;
    }
    return { "Delete", "trash", true };
}

} // namespace

// Shown until the user has recent emoji of their own. The list is built on the first call and
// shared afterwards.
const QStringList& MessageActionMenuModel::defaultQuickReactions()
{
    static const QStringList list { QStringLiteral("\U0001F44D"), QStringLiteral("\u2764\uFE0F"),
                                    QStringLiteral("\U0001F602"), QStringLiteral("\U0001F389"),
                                    QStringLiteral("\U0001F62E"), QStringLiteral("\U0001F622"),
                                    QStringLiteral("\U0001F64F") };
    return list;
}

MessageActionMenuModel::MessageActionMenuModel(Message message, bool isFromCurrentUser, bool isChannelAdmin,
                                               bool isGroupOrChannel, APIClient* api, EmojiRegistryStore* store,
                                               QObject* parent)
    : QObject(parent)
    , m_message(std::move(message))
    , m_isFromCurrentUser(isFromCurrentUser)
    , m_isChannelAdmin(isChannelAdmin)
    , m_isGroupOrChannel(isGroupOrChannel)
    , m_api(api)
    , m_store(store)
    , m_now([] { return QDateTime::currentDateTimeUtc(); })
{
    // The parameter named store hides the method, so this-> is needed to reach the one that falls
    // back to the shared registry. Connecting through it means the fallback's changes are followed
    // too.
    connect(&this->store(), &EmojiRegistryStore::recentUnicodeChanged, this,
            &MessageActionMenuModel::quickReactionsChanged);
}

MessageActionMenuModel::~MessageActionMenuModel() { close(); }

// Without a store of its own the model uses the shared registry; the other methods go through here
// instead of reading m_store.
EmojiRegistryStore& MessageActionMenuModel::store() const { return m_store ? *m_store : EmojiRegistryStore::shared(); }

QStringList MessageActionMenuModel::quickReactions() const { return quickReactionsFrom(store().recentUnicode()); }

// Keeps the order of the recents and stops at the button limit. With room for all, the recents a,
// empty, a, b give a, b.
QStringList MessageActionMenuModel::quickReactionsFrom(const QStringList& recentUnicode)
{
    if (recentUnicode.isEmpty())
        return defaultQuickReactions();
    // The buttons are keyed by the emoji itself, so each may show once.
    QStringList list;
    QSet<QString> seen;
    for (const QString& emoji : recentUnicode) {
        if (list.size() == kQuickReactionCount)
            break;
        if (!emoji.isEmpty() && !seen.contains(emoji)) {
            seen.insert(emoji);
            list.append(emoji);
        }
    }
    return list;
}

bool MessageActionMenuModel::hasCopyableImage(const Message& message)
{
    return MessageClipboard::firstCopyableImage(message).has_value();
}

// Reply and Copy are always there, and the order of appending is the order shown. An administrator
// gets Delete on another user's message but not Edit, which is the sender's alone.
QList<MessageActionMenuModel::Action> MessageActionMenuModel::rowsFor(const Message& message, bool isFromCurrentUser,
                                                                      bool isChannelAdmin)
{
    // A message already deleted, or one whose source is VOICE, can be neither edited nor deleted,
    // whoever asks.
    const bool editable = !message.deletedAt && message.source != QLatin1StringView("VOICE");
    QList<Action> rows { Action::Reply, Action::Copy };
    if (hasCopyableImage(message))
        rows.append(Action::CopyImage);
    if (isFromCurrentUser && editable)
        rows.append(Action::Edit);
    if ((isFromCurrentUser || isChannelAdmin) && editable)
        rows.append(Action::Delete);
    return rows;
}

QList<MessageActionMenuModel::Action> MessageActionMenuModel::rows() const
{
    return rowsFor(m_message, m_isFromCurrentUser, m_isChannelAdmin);
}

QVariantList MessageActionMenuModel::rowEntries() const
{
    QVariantList list;
    for (const Action action : rows()) {
        const RowLook look = lookOf(action);
        // The action travels as a plain int so that QML can read it from the map and hand it back
        // to trigger.
        list.append(QVariantMap { { QStringLiteral("action"), QVariant::fromValue(int(action)) },
                                  { QStringLiteral("label"), QString::fromLatin1(look.label) },
                                  { QStringLiteral("icon"), QString::fromLatin1(look.icon) },
                                  { QStringLiteral("isDestructive"), look.isDestructive } });
    }
    return list;
}

QString MessageActionMenuModel::readerName(const ReadReceipt& receipt)
{
    // A name that is present is used even if empty; only a missing one falls back to the email,
    // where "ann@host" gives "ann".
    if (receipt.name)
        return *receipt.name;
    // Empty pieces do not count, so only an address of at signs alone (or
    // none) has no part to show.
    const QStringList parts = receipt.email.split(QLatin1Char('@'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QStringLiteral("Unknown") : parts.first();
}

// Whole units, rounded down: 59 seconds give "now", 3599 give "59m" and 90000 give "1d". A read
// time ahead of the local clock makes s negative and also gives "now".
QString MessageActionMenuModel::relativeReadTime(const QDateTime& readAt, const QDateTime& now)
{
    const qint64 s = readAt.msecsTo(now) / 1000;
    if (s < 60)
        return QStringLiteral("now");
    if (s < 3600)
        return QString::number(s / 60) + u'm';
    if (s < 86400)
        return QString::number(s / 3600) + u'h';
    return QString::number(s / 86400) + u'd';
}

QString MessageActionMenuModel::readTimeText(const QDateTime& readAt) const
{
    // Asks m_now at each call, so the text is right only for the moment it was made.
    return relativeReadTime(readAt, m_now());
}

QVariantList MessageActionMenuModel::readerEntries() const
{
    QVariantList list;
    for (const ReadReceipt& r : m_readReceipts) {
        // A missing picture or gradient becomes an empty string, so QML finds a string under each
        // of those keys.
        list.append(QVariantMap { { QStringLiteral("userId"), r.userId },
                                  { QStringLiteral("name"), readerName(r) },
                                  { QStringLiteral("image"), r.image.value_or(QString()) },
                                  { QStringLiteral("avatarGradient"), r.avatarGradient.value_or(QString()) },
                                  { QStringLiteral("readAt"), r.readAt } });
    }
    return list;
}

// ---- Controls ----

void MessageActionMenuModel::chooseQuickReaction(const QString& emoji)
{
    Q_EMIT reaction(emoji);
    Q_EMIT dismiss();
}

void MessageActionMenuModel::openPicker() { setShowFullPicker(true); }

void MessageActionMenuModel::closePicker() { setShowFullPicker(false); }

void MessageActionMenuModel::pickUnicode(const QString& emoji)
{
    // The choice goes out before dismiss, so the receiver has it while the menu is still up, and
    // the picker's own state is reset in between.
    Q_EMIT reaction(emoji);
    setShowFullPicker(false);
    Q_EMIT dismiss();
}

void MessageActionMenuModel::pickCustom(const QString& customEmojiId)
{
    Q_EMIT customReaction(customEmojiId);
    setShowFullPicker(false);
    Q_EMIT dismiss();
}

void MessageActionMenuModel::pickCustomEmoji(const QVariant& emoji)
{
    // The type must match exactly; a variant holding anything else is ignored, with no conversion
    // tried.
    if (emoji.metaType() == QMetaType::fromType<CustomEmoji>())
        pickCustom(emoji.value<CustomEmoji>().id);
}

void MessageActionMenuModel::trigger(Action action)
{
    switch (action) {
    case Action::Reply:
        Q_EMIT reply();
        break;
    case Action::Copy:
        Q_EMIT copy();
        break;
    case Action::CopyImage:
        Q_EMIT copyImage();
        break;
    case Action::Edit:
        Q_EMIT edit();
        break;
    case Action::Delete:
        Q_EMIT deleteMessage();
        break;
    }
    // Reached from each case, so the menu goes away whichever row was chosen.
    Q_EMIT dismiss();
}

void MessageActionMenuModel::setShowFullPicker(bool show)
{
    if (m_showFullPicker == show)
        return;
    m_showFullPicker = show;
    Q_EMIT showFullPickerChanged();
}

void MessageActionMenuModel::setIsLoadingReceipts(bool loading)
{
    if (m_isLoadingReceipts == loading)
        return;
    m_isLoadingReceipts = loading;
    Q_EMIT isLoadingReceiptsChanged();
}

// ---- Readers ----

void MessageActionMenuModel::start()
{
    // Fetches at most once, and not after close. A call that stops here leaves m_started unset, so
    // a later one may still succeed.
    if (m_started || m_closed || !showsReadBy() || !m_api)
        return;
    m_started = true;
    // Held as a member because the request goes on after this function returns.
    m_service = std::make_unique<ConversationService>(*m_api);
    setIsLoadingReceipts(true);
    loadReadReceipts(m_stop.get_token());
}

void MessageActionMenuModel::close()
{
    if (m_closed)
        return;
    // Set before the stop is requested, because stop callbacks run inside request_stop and a fetch
    // resumed there must already see the menu as closed.
    m_closed = true;
    m_stop.request_stop();
}

QCoro::Task<void> MessageActionMenuModel::loadReadReceipts(std::stop_token stop)
{
    // The model may be destroyed during the wait, so self is tested before any member is touched.
    const QPointer<MessageActionMenuModel> self(this);
    // The service reads its client before the first wait only.
    QCoro::Task<QList<ReadReceipt>> request = m_service->fetchReadBy(m_message.id, stop);
    QString failure;
    try {
        QList<ReadReceipt> receipts = co_await std::move(request);
        if (!self || m_closed)
            co_return;
        // The receipts are in place before loading ends, so the view does not pass through a
        // moment of neither.
        m_readReceipts = std::move(receipts);
        Q_EMIT readReceiptsChanged();
        setIsLoadingReceipts(false);
        co_return;
    } catch (const ClientError& e) {
        failure = e.errorDescription();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    logMessageActionMenuModel(QStringLiteral("Failed to fetch read receipts: ") + failure);
    // After close or destruction a failure is logged and nothing else. Otherwise loading ends with
    // the list left as it was.
    if (self && !m_closed)
        setIsLoadingReceipts(false);
}
