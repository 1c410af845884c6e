#pragma once

#include "model/ClientError.h"

#include <QString>

// Failure of sign-in, with the text the sign-in screen shows as it is.
class AuthError : public ClientError {
public:
    enum class Kind { magicLinkFailed, invalidToken, noSession, userNotFound };

    static AuthError magicLinkFailed(QString serverText);
    static AuthError invalidToken() { return AuthError(Kind::invalidToken); }
    static AuthError noSession() { return AuthError(Kind::noSession); }
    static AuthError userNotFound() { return AuthError(Kind::userNotFound); }

    Kind kind() const noexcept { return m_kind; }
    // magicLinkFailed only: the server's error text as received.
    const QString& serverText() const noexcept { return m_serverText; }

    QString errorDescription() const override;

private:
    explicit AuthError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    QString m_serverText;
};
