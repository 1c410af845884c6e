#pragma once

#include "api/APIClient.h"
#include "api/AuthError.h"
#include "model/User.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

// Client of the server's sign-in routes. Keeps no state: the session token
// lives in the HTTP client and its keychain.
class AuthService final {
public:
    // What the session check found. A refusal (401, 403, or a 200 without a
    // session) means the stored token is no good; no reply or any other
    // status says nothing about the token, so a launch without network can
    // stay signed in.
    struct SessionCheck {
        enum class Outcome { signedIn, refused, failed };
        Outcome outcome = Outcome::failed;
        std::optional<User> user; // signedIn only
        QString errorDescription; // refused and failed
    };

    explicit AuthService(APIClient& api = APIClient::shared())
        : m_api(&api)
    {
    }

    // The user of the held token; noSession when the server has none.
    QCoro::Task<User> getSession();
    // The user of another token, without holding it; throws like getSession.
    QCoro::Task<User> sessionForToken(QString token);
    // The same, with every failure logged and read as no user.
    QCoro::Task<std::optional<User>> checkSession();
    // The same check, telling a refusal from a failure to get an answer.
    QCoro::Task<SessionCheck> checkSessionOutcome();

    // The polling id of a new mobile session for the address.
    QCoro::Task<QString> initMobileSession(QString email);
    QCoro::Task<void> sendMagicLink(QString email);
    // The token and user once the link is verified; nothing before that or
    // on any failure. A verified poll stores the token first.
    QCoro::Task<std::optional<std::pair<QString, User>>> pollMobileSession(QString pollingId);
    // Clears the token, the keychain item and the cookies whatever the server
    // answered, then reports a server failure.
    QCoro::Task<void> signOut();
    // Deletes every cookie the store holds for the client's base URL; replies
    // to requests sent before this call no longer bring the session back.
    void clearSessionCookies();

    // Lower-cased, then spaces and tabs trimmed at both ends.
    static QString normaliseEmail(const QString& email);
    static QString callbackURL();
    // Whether a magic-link refusal text says the address has no account.
    static bool saysUserNotFound(const QString& serverText);

    APIClient& api() const { return *m_api; }

private:
    APIClient* m_api;
};
