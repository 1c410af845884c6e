#pragma once

#include "model/CustomEmoji.h"
#include "model/Message.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

class WebSocketService;

// The messages this session has sent that the server has not confirmed yet,
// with the changes the user made to them meanwhile. They outlive the chat
// screen that sent them: the server knows a message only by its own id, so
// a change waits here for it, and goes out once it is known whether or not
// the screen is still open. A screen's chat connection is kept open after
// the screen while one of its sends waits for its echo.
class PendingMessages final : public QObject {
    Q_OBJECT

public:
    // A change to a pending message, in the order the user made them.
    struct Change {
        enum class Kind { edit, deletion, reaction };
        Kind kind = Kind::edit;
        QString content {};
        std::optional<QString> emoji {};
        std::optional<CustomEmoji> customEmoji {};
        bool remove = false;
    };

    // The longest a chat connection stays open for a screen that has gone.
    static constexpr qint64 kLingerMs = 15000;
    // The longest an own connection, opened to send changes, may take.
    static constexpr qint64 kConnectMs = 10000;

    PendingMessages(WebSocketService& sockets, Clock& clock, QObject* parent = nullptr);
    ~PendingMessages() override;

    // A chat screen takes and lets go of its conversation's connection
    // through here, so that one closing with sends still out leaves the
    // connection open for their echoes.
    void openChat(const QObject* screen, const QString& conversationId, const QString& userId,
                  const std::optional<QString>& userName);
    void closeChat(const QObject* screen, const QString& conversationId);
    // A screen that ends without closing its connection.
    void forgetScreen(const QObject* screen, const QString& conversationId);

    void begin(const QString& conversationId, const QString& tempId);
    bool isPending(const QString& tempId) const { return m_sends.contains(tempId); }
    void hold(const QString& tempId, Change change);
    // The server's id for the send: the held changes go out now under it,
    // and are returned; nothing when it was confirmed before.
    QList<Change> confirm(const QString& tempId, const QString& serverId);
    // The send failed: what was held for it, which goes nowhere.
    QList<Change> withdraw(const QString& tempId);
    // The server's id of a message sent in this session as `id`: `id`
    // itself when it was never pending, none when its send failed. Waits
    // while it is pending.
    QCoro::Task<std::optional<QString>> serverIdOf(QString id);

    // Emptied with the session.
    void reset();

Q_SIGNALS:
    // A send left the pending state: with the server's id, or none when it failed.
    void settled(const QString& tempId, const std::optional<QString>& serverId);

private:
    struct Send {
        QString conversationId;
        QList<Change> changes;
        // Its screen has gone: its echo is heard here.
        bool detached = false;
    };

    void handleEcho(const QString& conversationId, const Message& message, const std::optional<QString>& tempId);
    void sendChanges(const QString& conversationId, const QString& serverId, const QList<Change>& changes);
    QCoro::Task<void> sendOverOwnConnection(QString conversationId, QString serverId, QList<Change> changes);
    bool hasSendsIn(const QString& conversationId) const;
    // Closes a connection no screen holds once nothing waits on it.
    // Opened here (by a gone screen or for changes) and waited on by nothing.
    void closeIfUnused(const QString& conversationId, bool openedHere = false);
    void detachSendsIn(const QString& conversationId);

    WebSocketService& m_sockets;
    Clock& m_clock;
    QHash<QString, Send> m_sends;
    // Temporary id to the server's, for replies written before the echo.
    QHash<QString, QString> m_confirmed;
    QSet<QString> m_failed;
    QHash<QString, QSet<const QObject*>> m_screens;
    struct ChatUser {
        QString userId;
        std::optional<QString> userName;
    };
    // Who the screen of each conversation connected as, for connections opened here.
    QHash<QString, ChatUser> m_chatUsers;
    // Connections kept for a gone screen or opened here, until nothing waits.
    QHash<QString, TaskHandle> m_lingering;
    // Connections changes are being sent over, each with how many wait on it.
    QHash<QString, int> m_ownConnections;
    TaskHandle m_life;
};
