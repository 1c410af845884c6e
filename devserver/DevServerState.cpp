/*
 * Keeps the development server's people, sessions and uploaded files in memory and answers lookups
 * on them. A session is stored under its bare token, while the cookie carries that token with a
 * keyed signature appended. Lookups by bare token or by signed value both end in liveSession,
 * which drops a dead session at the moment it is asked for. The sessionEnded callback, when set,
 * hears of each session removed here. Uploads get a fresh id and a path; turning an address back
 * into an id relies on baseUrl, which DevServer::listen fills in.
 */
#include "DevServerState.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

namespace devserver {

namespace {

QByteArray randomToken()
{
    // 8 words of 4 bytes give 32 random bytes, which become 43 characters of URL-safe base64 once
    // the padding is left off.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof(words))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

void DevServerState::seedDemo()
{
    addUser({ QStringLiteral("usr_ada"), QStringLiteral("ada@zelk.test"), QStringLiteral("Ada Demo"),
              QStringLiteral("ada"), std::nullopt, QStringLiteral("ocean"), UserStatus::online,
              QDateTime(QDate(2024, 1, 2), QTime(9, 0), Qt::UTC) });
    addUser({ QStringLiteral("usr_ben"), QStringLiteral("ben@zelk.test"), QStringLiteral("Ben Demo"),
              QStringLiteral("ben"), std::nullopt, QStringLiteral("forest"), UserStatus::offline,
              QDateTime(QDate(2024, 1, 3), QTime(9, 0), Qt::UTC) });
    addChannel({ QStringLiteral("chn_demo"), { QStringLiteral("usr_ada"), QStringLiteral("usr_ben") }, std::nullopt });
}

void DevServerState::addUser(User user)
{
    // Copied first, because the same call that needs the id moves the user away. An id already
    // present has its user replaced.
    const QString id = user.id;
    m_users.insert(id, std::move(user));
}

// Points at the stored user, so changes made through it last; null for an unknown id.
User* DevServerState::user(const QString& id)
{
    const auto it = m_users.find(id);
    return it == m_users.end() ? nullptr : &*it;
}

std::optional<User> DevServerState::userByEmail(const QString& email) const
{
    for (const User& u : m_users) {
        if (u.email.compare(email, Qt::CaseInsensitive) == 0)
            return u;
    }
    return std::nullopt;
}

// The user is not looked up here: a session for an unknown id is created, then dropped by
// liveSession on first use.
DevSession DevServerState::createSession(const QString& userId, qint64 lifetimeSeconds)
{
    DevSession s { QString::fromLatin1(randomToken()), userId,
                   QDateTime::currentDateTimeUtc().addSecs(lifetimeSeconds) };
    m_sessions.insert(s.token.toLatin1(), s);
    return s;
}

QByteArray DevServerState::randomSecret()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof(words));
}

namespace {

QByteArray signature(const QByteArray& secret, const QByteArray& token)
{
    return QMessageAuthenticationCode::hash(token, secret, QCryptographicHash::Sha256).toBase64();
}

// Compares in time independent of where the texts differ.
bool equalSecrets(QByteArrayView a, QByteArrayView b)
{
    // Only the length can end the comparison early. Past it, each differing byte leaves bits in
    // diff, which stays 0 only if all bytes match.
    if (a.size() != b.size())
        return false;
    char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= char(a[i] ^ b[i]);
    return diff == 0;
}

QByteArrayView withoutPadding(QByteArrayView text)
{
    while (text.endsWith('='))
        text.chop(1);
    return text;
}

} // namespace

// The signature is ordinary base64, so its '+', '/' and '=' must be percent-encoded to travel in a
// cookie; verifiedToken undoes this.
QByteArray DevServerState::signedValue(const QByteArray& token) const
{
    return QUrl::toPercentEncoding(QString::fromLatin1(token + '.' + signature(m_secret, token)));
}

std::optional<QByteArray> DevServerState::verifiedToken(const QByteArray& value) const
{
    const QByteArray decoded = QByteArray::fromPercentEncoding(value);
    // Base64 has no dot, so the last one is where the signature starts. A dot at 0 would mean an
    // empty token, and -1 no signature at all.
    const qsizetype dot = decoded.lastIndexOf('.');
    if (dot <= 0)
        return std::nullopt;
    const QByteArray token = decoded.left(dot);
    // Padding is dropped on both sides, so a value whose trailing '=' was lost still matches. The
    // view into the temporary signature holds until the whole condition is evaluated.
    if (!equalSecrets(withoutPadding(QByteArrayView(decoded).sliced(dot + 1)),
                      withoutPadding(signature(m_secret, token))))
        return std::nullopt;
    return token;
}

// Takes the bare token or the signed value, whereas sessionOfCookie accepts only the signed one.
std::optional<DevSession> DevServerState::session(const QByteArray& token)
{
    if (m_sessions.contains(token))
        return liveSession(token);
    const std::optional<QByteArray> verified = verifiedToken(token);
    return verified ? liveSession(*verified) : std::nullopt;
}

std::optional<DevSession> DevServerState::sessionOfCookie(const QByteArray& value)
{
    const std::optional<QByteArray> verified = verifiedToken(value);
    return verified ? liveSession(*verified) : std::nullopt;
}

std::optional<DevSession> DevServerState::liveSession(const QByteArray& token)
{
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return std::nullopt;
    if (it->expiresAt <= QDateTime::currentDateTimeUtc() || !m_users.contains(it->userId)) {
        // Erased before the callback runs, so a listener that looks the token up again finds
        // nothing.
        m_sessions.erase(it);
        if (sessionEnded)
            sessionEnded(QString::fromLatin1(token));
        return std::nullopt;
    }
    return *it;
}

QByteArray DevServerState::renewSession(const QByteArray& token)
{
    const auto it = m_sessions.find(token);
    // The new expiry counts from now and replaces whatever lifetime createSession was given.
    if (it != m_sessions.end())
        it->expiresAt = QDateTime::currentDateTimeUtc().addSecs(kSessionSeconds);
    // Plain http on loopback: no Secure attribute, and the plain name.
    return QByteArray(kSessionCookie.data(), kSessionCookie.size()) + '=' + signedValue(token)
        + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" + QByteArray::number(kSessionSeconds);
}

void DevServerState::endSession(const QByteArray& token)
{
    if (m_sessions.remove(token) && sessionEnded)
        sessionEnded(QString::fromLatin1(token));
}

int DevServerState::endAllSessions()
{
    // A copy of the keys, since endSession removes entries while the loop runs.
    const QList<QByteArray> tokens = m_sessions.keys();
    for (const QByteArray& token : tokens)
        endSession(token);
    return int(tokens.size());
}

QByteArray DevServerState::expiredSessionCookie()
{
    // Name and path must equal those in renewSession, or the browser would keep the old cookie;
    // Max-Age=0 makes it drop it.
    return QByteArray(kSessionCookie.data(), kSessionCookie.size()) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
}

QString cutToUtf8Bytes(const QString& name, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < name.size()) {
        const char32_t c = name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(name.at(i), name.at(i + 1))
            : char32_t(name.at(i).unicode());
        // Bytes the character takes in UTF-8. With a limit of 6, "aé😀" counts 1, then 3, and the
        // emoji's 4 would make 7, so "aé" is returned. A surrogate pair is kept or cut as a whole.
        const qsizetype width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        i += c >= 0x10000 ? 2 : 1;
    }
    return name.left(i);
}

QString DevServerState::storeFile(QByteArray data, QByteArray contentType, const QString& fileName)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_files.insert(id, { std::move(data), std::move(contentType) });
    // Cut before percent-encoding, so the limit applies to the name's own UTF-8 bytes. Encoding
    // also turns a '/' in the name into %2F, keeping it one path segment.
    const QString cut = cutToUtf8Bytes(fileName, kMaxFileNameBytes);
    const QString name = cut.isEmpty() ? QStringLiteral("file") : cut;
    return QStringLiteral("/uploads/") + id + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

std::optional<QString> DevServerState::fileIdOf(const QString& address) const
{
    const QString prefix = baseUrl + QStringLiteral("/uploads/");
    if (!address.startsWith(prefix))
        return std::nullopt;
    // Only the segment after the prefix counts; the file name behind it is not compared.
    const QString id = address.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
    if (!m_files.contains(id))
        return std::nullopt;
    return id;
}

std::optional<StoredFile> DevServerState::file(const QString& id) const
{
    const auto it = m_files.constFind(id);
    if (it == m_files.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace devserver
