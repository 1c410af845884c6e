/*
 * Pairs a failure kind with a message and joins the two into one prefixed text. The constructor is
 * private, so code elsewhere makes an error through the static factories, and the inherited what()
 * picks up errorDescription() through the virtual call.
 */
#pragma once

#include "ClientError.h"

#include <QString>

// The application's own failure, with a message for the user.
class AppError : public ClientError {
public:
    enum class Kind { network, auth, unknown };

    static AppError network(QString message) { return AppError(Kind::network, std::move(message)); }
    static AppError auth(QString message) { return AppError(Kind::auth, std::move(message)); }
    static AppError unknown(QString message) { return AppError(Kind::unknown, std::move(message)); }

    Kind kind() const noexcept { return m_kind; }
    const QString& message() const noexcept { return m_message; }

    QString errorDescription() const override
    {
        switch (m_kind) {
        case Kind::network:
            return QStringLiteral("NETWORK_ERROR: ") + m_message;
        case Kind::auth:
            return QStringLiteral("AUTH_ERROR: ") + m_message;
        // Leaves the switch for the plain prefix below: an unknown failure with "Disk full" reads
        // "ERROR: Disk full".
        case Kind::unknown:
            break;
        }
        return QStringLiteral("ERROR: ") + m_message;
    }

private:
    AppError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind;
    QString m_message;
};
