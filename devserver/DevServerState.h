#pragma once

#include "AccountStore.h"
#include "ConversationStore.h"
#include "EmojiStore.h"
#include "FeedbackStore.h"
#include "RecapStore.h"
#include "SignInStore.h"
#include "WorkspaceStore.h"

#include "model/User.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace devserver {

struct DevSession {
    QString token;
    QString userId;
    QDateTime expiresAt;
};

// The longest start of `name` that fits `maxBytes` of UTF-8, cut between
// characters.
QString cutToUtf8Bytes(const QString& name, qsizetype maxBytes);

struct StoredFile {
    QByteArray data;
    QByteArray contentType;
};

// Everything the server knows, in memory. Routes read and change it; tests
// reach it directly to arrange a case.
class DevServerState {
public:
    static constexpr QLatin1StringView kSessionCookie { "better-auth.session_token" };
    static constexpr qint64 kSessionSeconds = 7 * 24 * 3600;

    // Two demo people sharing one demo channel; no sessions.
    void seedDemo();

    // ---- People ----
    void addUser(User user);
    User* user(const QString& id);
    std::optional<User> userByEmail(const QString& email) const;
    QList<User> users() const { return m_users.values(); }

    // ---- Sessions ----
    // A fresh random token for the user.
    DevSession createSession(const QString& userId, qint64 lifetimeSeconds = kSessionSeconds);
    // The live session of a bearer token: the token itself, or the signed
    // cookie value, percent-encoded as sent or decoded. Expired ones are
    // dropped.
    std::optional<DevSession> session(const QByteArray& token);
    // The live session of a session cookie's value, which must be signed.
    std::optional<DevSession> sessionOfCookie(const QByteArray& value);
    // "<token>.<signature>", percent-encoded as the cookie carries it.
    QByteArray signedValue(const QByteArray& token) const;
    // Extends the session of the token and answers the Set-Cookie value that
    // carries it.
    QByteArray renewSession(const QByteArray& token);
    void endSession(const QByteArray& token);
    // Ends every session, as a restart of a server that keeps them in
    // memory does; answers how many.
    int endAllSessions();
    // Told of every session that ends, signed out or expired (its token).
    std::function<void(const QString&)> sessionEnded;
    static QByteArray expiredSessionCookie();

    // ---- Channels (kept in `conversations`) ----
    void addChannel(DevChannel channel) { conversations.add(std::move(channel)); }
    DevChannel* channel(const QString& id) { return conversations.channel(id); }

    // ---- Stored uploads, served back under /uploads/<id>/<name> ----
    // What file systems hold of a name, in UTF-8 bytes.
    static constexpr qsizetype kMaxFileNameBytes = 255;
    // Answers the path of the stored file; its name is cut to the bound
    // whatever route it came by, as it goes into every list that shows it.
    QString storeFile(QByteArray data, QByteArray contentType, const QString& fileName);
    std::optional<StoredFile> file(const QString& id) const;
    // The stored file behind an address this server handed out, if any.
    std::optional<QString> fileIdOf(const QString& address) const;
    void replaceFile(const QString& id, StoredFile file) { m_files.insert(id, std::move(file)); }
    void removeFile(const QString& id) { m_files.remove(id); }

    // Absolute addresses in replies start with this ("http://127.0.0.1:port").
    QString baseUrl;
    // A path on this server ("/...") made absolute; any other address as it is.
    QString absolute(const QString& url) const { return url.startsWith(u'/') ? baseUrl + url : url; }
    // Where the web pages of the sign-in live, when not here; a trusted
    // origin of state-changing requests beside the server's own.
    QString webBaseUrl;

    // People present in each of their workspaces without a socket of their
    // own, with the status they show ("ONLINE", "AWAY", "BUSY"), by user id.
    QHash<QString, QString> seededPresence;

    SignInStore signIn;
    WorkspaceStore workspaces;
    AccountStore accounts;
    ConversationStore conversations;
    EmojiStore emoji;
    RecapStore recaps;
    FeedbackStore feedback;

private:
    // The token of a signed value whose signature holds.
    std::optional<QByteArray> verifiedToken(const QByteArray& value) const;
    std::optional<DevSession> liveSession(const QByteArray& token);

    // Signs the cookie values of this run.
    QByteArray m_secret = randomSecret();
    static QByteArray randomSecret();
    QHash<QString, User> m_users;
    QHash<QByteArray, DevSession> m_sessions;
    QHash<QString, StoredFile> m_files;
};

} // namespace devserver
