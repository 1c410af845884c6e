#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Failure of sign-in, with the text the sign-in screen shows as it is.
class AuthError : public std::exception {
public:
    enum class Kind { magicLinkFailed, invalidToken, noSession, userNotFound };

    static AuthError magicLinkFailed(QString serverText);
    static AuthError invalidToken() { return AuthError(Kind::invalidToken); }
    static AuthError noSession() { return AuthError(Kind::noSession); }
    static AuthError userNotFound() { return AuthError(Kind::userNotFound); }

    Kind kind() const noexcept { return m_kind; }
    // magicLinkFailed only: the server's error text as received.
    const QString& serverText() const noexcept { return m_serverText; }

    QString errorDescription() const;
    const char* what() const noexcept override;

private:
    explicit AuthError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    QString m_serverText;
    mutable QByteArray m_what;
};
