/*
 * Builds the magic-link failure and gives each failure kind its display text. The server's text
 * follows a fixed prefix, so "no mail" reads "MAGIC_LINK_FAILED: no mail"; the other kinds have
 * fixed texts.
 */
#include "AuthError.h"

AuthError AuthError::magicLinkFailed(QString serverText)
{
    AuthError e(Kind::magicLinkFailed);
    e.m_serverText = std::move(serverText);
    return e;
}

QString AuthError::errorDescription() const
{
    switch (m_kind) {
    case Kind::magicLinkFailed:
        return QStringLiteral("MAGIC_LINK_FAILED: ") + m_serverText;
    case Kind::invalidToken:
        return QStringLiteral("INVALID_OR_EXPIRED_TOKEN");
    case Kind::noSession:
        return QStringLiteral("NO_ACTIVE_SESSION");
    case Kind::userNotFound:
        return QStringLiteral("This email is not registered. Contact your admin for an invite.");
    }
    return {};
}
