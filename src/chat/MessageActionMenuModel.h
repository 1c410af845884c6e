#pragma once

#include "api/ConversationResults.h"
#include "model/Message.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <stop_token>

class APIClient;
class ConversationService;
class EmojiRegistryStore;

// What a message's action menu shows and what each of its controls reports:
// the quick reactions, the action rows by message and rights, the full
// picker's state and the readers of the user's own message in a group or
// channel. One per opening; every choice is a signal, then `dismiss`. Main
// thread only.
class MessageActionMenuModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat screen for each opening")
    Q_PROPERTY(QString messageId READ messageId CONSTANT)
    Q_PROPERTY(bool isFromCurrentUser READ isFromCurrentUser CONSTANT)
    Q_PROPERTY(QStringList quickReactions READ quickReactions NOTIFY quickReactionsChanged)
    // Each {action, label, icon, isDestructive}, in the menu's order.
    Q_PROPERTY(QVariantList rows READ rowEntries CONSTANT)
    Q_PROPERTY(bool showsReadBy READ showsReadBy CONSTANT)
    Q_PROPERTY(bool showFullPicker READ showFullPicker NOTIFY showFullPickerChanged)
    Q_PROPERTY(bool isLoadingReceipts READ isLoadingReceipts NOTIFY isLoadingReceiptsChanged)
    // Each {userId, name, image, avatarGradient, readAt}, in the server's order.
    Q_PROPERTY(QVariantList readers READ readerEntries NOTIFY readReceiptsChanged)

public:
    enum class Action { Reply, Copy, CopyImage, Edit, Delete };
    Q_ENUM(Action)

    static const QStringList& defaultQuickReactions();
    static constexpr qsizetype kQuickReactionCount = 7;

    // The registry store is the process-wide one when none is given; the
    // readers are asked through `api`, none without it.
    MessageActionMenuModel(Message message, bool isFromCurrentUser, bool isChannelAdmin, bool isGroupOrChannel,
                           APIClient* api, EmojiRegistryStore* store = nullptr, QObject* parent = nullptr);
    // Aborts a read-by request still under way.
    ~MessageActionMenuModel() override;

    const Message& message() const { return m_message; }
    QString messageId() const { return m_message.id; }
    bool isFromCurrentUser() const { return m_isFromCurrentUser; }
    QStringList quickReactions() const;
    QList<Action> rows() const;
    QVariantList rowEntries() const;
    bool showsReadBy() const { return m_isFromCurrentUser && m_isGroupOrChannel; }
    bool showFullPicker() const { return m_showFullPicker; }
    bool isLoadingReceipts() const { return m_isLoadingReceipts; }
    const QList<ReadReceipt>& readReceipts() const { return m_readReceipts; }
    QVariantList readerEntries() const;
    bool isClosed() const { return m_closed; }

    // Wall time for the readers' times; tests give their own.
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }

    static QStringList quickReactionsFrom(const QStringList& recentUnicode);
    static bool hasCopyableImage(const Message& message);
    static QList<Action> rowsFor(const Message& message, bool isFromCurrentUser, bool isChannelAdmin);
    static QString readerName(const ReadReceipt& receipt);
    static QString relativeReadTime(const QDateTime& readAt, const QDateTime& now);

    // ---- Controls ----
    Q_INVOKABLE void chooseQuickReaction(const QString& emoji);
    Q_INVOKABLE void openPicker();
    Q_INVOKABLE void closePicker();
    // The picker has recorded the pick as recent already.
    Q_INVOKABLE void pickUnicode(const QString& emoji);
    Q_INVOKABLE void pickCustom(const QString& customEmojiId);
    // The picker hands its CustomEmoji record; anything else is ignored.
    Q_INVOKABLE void pickCustomEmoji(const QVariant& emoji);
    Q_INVOKABLE void trigger(MessageActionMenuModel::Action action);
    // Computed as the row is drawn; not refreshed while the menu is open.
    Q_INVOKABLE QString readTimeText(const QDateTime& readAt) const;

    // Starts the read-by request, for the user's own group or channel
    // message only; once per opening.
    void start();
    // The menu has gone: the request is aborted and nothing it brings shows.
    void close();

Q_SIGNALS:
    void reaction(const QString& emoji);
    void customReaction(const QString& customEmojiId);
    void reply();
    void copy();
    void copyImage();
    void edit();
    void deleteMessage();
    void dismiss();

    void quickReactionsChanged();
    void showFullPickerChanged();
    void isLoadingReceiptsChanged();
    void readReceiptsChanged();

private:
    QCoro::Task<void> loadReadReceipts(std::stop_token stop);
    void setShowFullPicker(bool show);
    void setIsLoadingReceipts(bool loading);
    EmojiRegistryStore& store() const;

    const Message m_message;
    const bool m_isFromCurrentUser;
    const bool m_isChannelAdmin;
    const bool m_isGroupOrChannel;
    QPointer<APIClient> m_api;
    QPointer<EmojiRegistryStore> m_store;
    // Fresh for each menu.
    std::unique_ptr<ConversationService> m_service;
    std::function<QDateTime()> m_now;
    std::stop_source m_stop;
    bool m_started = false;
    bool m_closed = false;
    bool m_showFullPicker = false;
    bool m_isLoadingReceipts = false;
    QList<ReadReceipt> m_readReceipts;
};
