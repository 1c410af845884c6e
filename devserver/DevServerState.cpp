#include "DevServerState.h"

#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

namespace devserver {

namespace {

QByteArray randomToken()
{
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
    const QString id = user.id;
    m_users.insert(id, std::move(user));
}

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

DevSession DevServerState::createSession(const QString& userId)
{
    DevSession s { QString::fromLatin1(randomToken()), userId,
                   QDateTime::currentDateTimeUtc().addSecs(kSessionSeconds) };
    m_sessions.insert(s.token.toLatin1(), s);
    return s;
}

std::optional<DevSession> DevServerState::session(const QByteArray& token)
{
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return std::nullopt;
    if (it->expiresAt <= QDateTime::currentDateTimeUtc() || !m_users.contains(it->userId)) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    return *it;
}

QByteArray DevServerState::renewSession(const QByteArray& token)
{
    const auto it = m_sessions.find(token);
    if (it != m_sessions.end())
        it->expiresAt = QDateTime::currentDateTimeUtc().addSecs(kSessionSeconds);
    // Plain http on loopback: no Secure attribute.
    return QByteArray(kSessionCookie.data(), kSessionCookie.size()) + '=' + token
        + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" + QByteArray::number(kSessionSeconds);
}

void DevServerState::endSession(const QByteArray& token) { m_sessions.remove(token); }

QByteArray DevServerState::expiredSessionCookie()
{
    return QByteArray(kSessionCookie.data(), kSessionCookie.size()) + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
}

QString DevServerState::storeFile(QByteArray data, QByteArray contentType, const QString& fileName)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_files.insert(id, { std::move(data), std::move(contentType) });
    const QString name = fileName.isEmpty() ? QStringLiteral("file") : fileName;
    return QStringLiteral("/uploads/") + id + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

std::optional<StoredFile> DevServerState::file(const QString& id) const
{
    const auto it = m_files.constFind(id);
    if (it == m_files.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace devserver
