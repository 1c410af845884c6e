/*
 * Value records of the one call: its parties, its progress and why it ended, in a form that both
 * C++ and QML can read. The repository does not edit the call it holds; it copies the record,
 * changes the copy and hands it back, and the comparison below decides whether anything is
 * announced. The enums carry their texts in tables, which serve the text properties and the
 * parsing of the server's reasons. An ended call has no state of its own: the record goes away and
 * a CallEndReason stays behind.
 */
#pragma once

#include "model/QmlValue.h"
#include "model/Record.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

enum class CallRole { caller, callee };
// A caller's call goes through outgoing, connecting and connected; a callee's starts at ringing
// instead. The server's "connected" leads only to connecting, since connected here also waits for
// the media room and the other side's sound.
enum class CallState { outgoing, ringing, connecting, connected };
enum class CallEndReason { completed, declined, noAnswer, cancelled, error };

template <> struct rec::EnumTraits<CallRole> {
    static constexpr std::string_view name = "CallRole";
    static constexpr std::array<std::pair<CallRole, std::string_view>, 2> table { {
        { CallRole::caller, "caller" },
        { CallRole::callee, "callee" },
    } };
};

template <> struct rec::EnumTraits<CallState> {
    static constexpr std::string_view name = "CallState";
    static constexpr std::array<std::pair<CallState, std::string_view>, 4> table { {
        { CallState::outgoing, "outgoing" },
        { CallState::ringing, "ringing" },
        { CallState::connecting, "connecting" },
        { CallState::connected, "connected" },
    } };
};

// The server's texts; any other text is no reason.
template <> struct rec::EnumTraits<CallEndReason> {
    static constexpr std::string_view name = "CallEndReason";
    // Only noAnswer is spelled unlike its enumerator. A text outside the table, say "busy", parses
    // to nothing, and the repository then records error.
    static constexpr std::array<std::pair<CallEndReason, std::string_view>, 5> table { {
        { CallEndReason::completed, "completed" },
        { CallEndReason::declined, "declined" },
        { CallEndReason::noAnswer, "no_answer" },
        { CallEndReason::cancelled, "cancelled" },
        { CallEndReason::error, "error" },
    } };
};

// The other party of the call.
struct CallPeer {
    Q_GADGET
    Q_PROPERTY(QString userId MEMBER userId CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QVariant image READ imageValue CONSTANT)
    Q_PROPERTY(QVariant avatarGradient READ avatarGradientValue CONSTANT)

public:
    QString userId;
    QString name;
    std::optional<QString> image;
    std::optional<QString> avatarGradient;

    QVariant imageValue() const { return qmlValue(image); }
    QVariant avatarGradientValue() const { return qmlValue(avatarGradient); }

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            local(&CallPeer::userId),
            local(&CallPeer::name),
            local(&CallPeer::image),
            local(&CallPeer::avatarGradient),
        };
        return table;
    }
    friend bool operator==(const CallPeer& a, const CallPeer& b) { return rec::equal(a, b); }
    friend size_t qHash(const CallPeer& p, size_t seed = 0) { return rec::hash(p, seed); }
};

// The one call there can be. `id` is empty for an outgoing call until the
// server names it. Id, role and start time never change in place.
struct Call {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString role READ roleText CONSTANT)
    Q_PROPERTY(CallPeer peer MEMBER peer CONSTANT)
    Q_PROPERTY(QString state READ stateText CONSTANT)
    Q_PROPERTY(QDateTime startedAt MEMBER startedAt CONSTANT)
    Q_PROPERTY(QVariant connectedAt READ connectedAtValue CONSTANT)
    Q_PROPERTY(qint64 durationSeconds MEMBER durationSeconds CONSTANT)
    Q_PROPERTY(bool isMuted MEMBER isMuted CONSTANT)
    Q_PROPERTY(bool isLocalReady MEMBER isLocalReady CONSTANT)
    Q_PROPERTY(bool isRemoteAudible MEMBER isRemoteAudible CONSTANT)

public:
    QString id;
    CallRole role = CallRole::caller;
    CallPeer peer;
    CallState state = CallState::outgoing;
    QDateTime startedAt;
    // Set together with the state connected, from the wall clock; the duration is not counted from
    // it.
    std::optional<QDateTime> connectedAt;
    qint64 durationSeconds = 0;
    bool isMuted = false;
    // True once the media room is connected, false again when it disconnects. The step to
    // connected does not ask for it.
    bool isLocalReady = false;
    // Needed for the step from connecting to connected.
    bool isRemoteAudible = false;

    QString roleText() const { return rec::rawValue(role); }
    QString stateText() const { return rec::rawValue(state); }
    QVariant connectedAtValue() const { return qmlValue(connectedAt); }

    static const auto& fields()
    {
        using namespace rec;
        // Built once, at the first use. A member added to Call belongs here as well: the
        // comparison works on this table, and a change it does not see is not announced to QML.
        static const auto table = rec::FieldTable {
            local(&Call::id),
            local(&Call::role),
            local(&Call::peer),
            local(&Call::state),
            local(&Call::startedAt),
            local(&Call::connectedAt),
            local(&Call::durationSeconds),
            local(&Call::isMuted),
            local(&Call::isLocalReady),
            local(&Call::isRemoteAudible),
        };
        return table;
    }
    friend bool operator==(const Call& a, const Call& b) { return rec::equal(a, b); }
    friend size_t qHash(const Call& c, size_t seed = 0) { return rec::hash(c, seed); }
};

Q_DECLARE_METATYPE(CallPeer)
Q_DECLARE_METATYPE(Call)
