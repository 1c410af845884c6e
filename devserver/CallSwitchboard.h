#pragma once

#include "DevServerState.h"
#include "MediaToken.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace devserver {

class Router;

struct CallSettings {
    // An unanswered call ends with "no_answer" after this long.
    qint64 ringTimeoutMs = 30000;
    // Where the parties' media room client connects to.
    QString mediaUrl = QStringLiteral("ws://127.0.0.1:7880");
    // The media server's signing key; a random one for the run when none.
    std::optional<MediaSigningKey> mediaKey;
    // A member without a client whose calls the server answers itself,
    // after this long; none when empty.
    QString answeringMemberId;
    qint64 memberAnswerAfterMs = 2000;
    // A party whose last presence connection closed is taken to be gone
    // after this long, and its calls end: time for a client to reconnect.
    qint64 partyGoneAfterMs = 10000;
    // Call events reach the parties this long after they happen, in order,
    // as over a real network.
    qint64 eventDelayMs = 0;
};

// The voice calls between the members of a workspace, as a real server
// keeps them: who may ring whom, answer, decline, cancel and end, the ring
// time-out, and the media tokens of the parties.
class CallSwitchboard final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kTokenLifetimeSeconds = 600;
    // The seeded member who answers with a tone, and its pitch.
    static constexpr QLatin1StringView kAnsweringMemberId { "usr_toni" };
    static constexpr int kAnsweringToneHz = 440;

    struct CallInfo {
        QString id;
        QString roomName;
        QString workspaceId;
        QString callerId;
        QString calleeId;
        bool answered = false;
        // Answered by the server for its answering member, who has no
        // client in the call.
        bool answeredByServer = false;
    };
    // Hands one event to every presence connection of a user.
    using Sender = std::function<void(const QString& userId, const QString& type, const QJsonObject& payload)>;

    CallSwitchboard(DevServerState& state, Sender sender, QObject* parent = nullptr);
    ~CallSwitchboard() override;

    void configure(CallSettings settings);
    const CallSettings& settings() const { return m_settings; }
    const MediaSigningKey& mediaKey() const { return *m_settings.mediaKey; }

    // A "voice:" message from a presence connection of `userId` in the
    // workspace `workspaceId`. Whatever it may not do changes nothing and
    // is logged.
    void handle(const QString& userId, const QString& workspaceId, const QString& type, const QJsonObject& payload);

    // Whether a user has a presence connection; without an answer, nobody has.
    std::function<bool(const QString& userId)> isConnected;
    // The user's last presence connection has closed: unless one opens
    // again in time, the user's calls end.
    void connectionLost(const QString& userId);
    // A presence connection of the user opened that follows none of theirs
    // (the same session's replaced, or no other open): their client may have
    // started again and forgotten its call. That call ends as soon as they
    // place another, which a client still in it never does.
    void partyReturned(const QString& userId);

    QList<CallInfo> calls() const;
    // The name a party shows: the user's name, else the e-mail address.
    QString displayName(const QString& userId) const;
    // Ends a call with any reason text, telling both parties but `untold`;
    // false when there is no such call.
    bool end(const QString& callId, const QString& reason, const QString& untold = {});

Q_SIGNALS:
    // Before the parties get their tokens, so that whatever joins the room
    // for a party without a client is there when the other arrives.
    void callAnswered(const CallSwitchboard::CallInfo& call);
    void callEnded(const CallSwitchboard::CallInfo& call, const QString& reason);

private:
    struct Call {
        CallInfo info;
        QElapsedTimer sinceAnswer;
        std::unique_ptr<QTimer> ringTimer;
        // Parties whose client came back since the call began.
        QSet<QString> returned;
    };

    void placeCall(const QString& callerId, const QString& workspaceId, const QJsonObject& payload);
    void answer(Call& call, bool byServer);
    bool connected(const QString& userId) const { return isConnected && isConnected(userId); }
    // Every call of the user's, or only those they came back from.
    void endCallsOf(const QString& userId, bool returnedOnly = false);
    // A party of a call, ringing or answered.
    bool inCall(const QString& userId) const;
    static void stopRinging(Call& call);
    // The call a key names: its id, or for the caller the pending key
    // "call:<smaller id>_<larger id>", or for `end` its room.
    Call* find(const QString& key, const QString& userId, bool byPendingKey, bool byRoom);
    void refuse(const QString& userId, const QString& type, const QString& why) const;
    void sendBoth(const CallInfo& call, const QString& type, const QJsonObject& payload);
    void deliver(const QString& userId, const QString& type, const QJsonObject& payload);

    DevServerState& m_state;
    Sender m_send;
    CallSettings m_settings;
    QHash<QString, std::shared_ptr<Call>> m_calls;
    QHash<QString, QTimer*> m_goneTimers; // by user
};

// With test control: GET /__test/calls; POST /__test/calls/end {"callId",
// "reason"}; POST /__test/sockets/send {"userId", "text"} puts a raw text
// frame on the user's presence connections.
void addCallControlRoutes(Router& router, CallSwitchboard& calls,
                          std::function<int(const QString& userId, const QString& text)> sendRaw);

} // namespace devserver
