/*
 * Describes a user record as a table that ties string keys to members, with equality and hashing
 * passed on to the rec helpers. The struct is also a Q_GADGET: QML reads the two required strings
 * directly and the optional members through QVariant getters.
 */
#pragma once

#include "QmlValue.h"
#include "Record.h"

#include <QMetaType>

enum class UserStatus { online, away, busy, offline };

// Ties each enumerator to its server spelling. The array size is fixed at 4, so a fifth status
// needs both a new row and a larger count; an enumerator without a row would still compile.
template <> struct rec::EnumTraits<UserStatus> {
    static constexpr std::string_view name = "UserStatus";
    static constexpr std::array<std::pair<UserStatus, std::string_view>, 4> table { {
        { UserStatus::online, "ONLINE" },
        { UserStatus::away, "AWAY" },
        { UserStatus::busy, "BUSY" },
        { UserStatus::offline, "OFFLINE" },
    } };
};

struct User {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString email MEMBER email CONSTANT)
    Q_PROPERTY(QVariant name READ nameValue CONSTANT)
    Q_PROPERTY(QVariant handle READ handleValue CONSTANT)
    Q_PROPERTY(QVariant image READ imageValue CONSTANT)
    Q_PROPERTY(QVariant avatarGradient READ avatarGradientValue CONSTANT)
    Q_PROPERTY(QVariant status READ statusValue CONSTANT)
    Q_PROPERTY(QVariant createdAt READ createdAtValue CONSTANT)

public:
    QString id {};
    QString email {};
    std::optional<QString> name {};
    std::optional<QString> handle {};
    std::optional<QString> image {};
    // One of the avatar gradient names, kept as the server sent it.
    std::optional<QString> avatarGradient {};
    // Optional, so a missing status stays distinct from UserStatus::offline: statusValue() gives
    // an invalid QVariant for the first and the server's spelling for the second.
    std::optional<UserStatus> status {};
    std::optional<QDateTime> createdAt {};

    static constexpr const char* kTypeName = "User";
    static const auto& fields()
    {
        using namespace rec;
        // Built on the first call and shared by reference afterwards. The plain members are
        // entered with req and the std::optional ones with opt, so changing a member's type means
        // changing its row too.
        static const auto table = rec::FieldTable {
            req("id", &User::id),
            req("email", &User::email, kMaxEmailText),
            opt("name", &User::name, kMaxNameText),
            opt("handle", &User::handle, kMaxNameText),
            opt("image", &User::image),
            opt("avatarGradient", &User::avatarGradient),
            opt("status", &User::status),
            opt("createdAt", &User::createdAt),
        };
        return table;
    }

    QVariant nameValue() const { return qmlValue(name); }
    QVariant handleValue() const { return qmlValue(handle); }
    QVariant imageValue() const { return qmlValue(image); }
    QVariant avatarGradientValue() const { return qmlValue(avatarGradient); }
    // As the server spells it ("ONLINE").
    QVariant statusValue() const { return status ? QVariant(rec::rawValue(*status)) : QVariant(); }
    QVariant createdAtValue() const { return qmlValue(createdAt); }

    friend bool operator==(const User& a, const User& b) { return rec::equal(a, b); }
    friend size_t qHash(const User& u, size_t seed = 0) { return rec::hash(u, seed); }
};
