/*
 * Passes a launch's URLs to an instance that is already listening, or makes this launch the
 * listener. start() tries to connect first, listens when nobody answers, and tries to connect once
 * more when listening fails. On the listening side accept() checks whose process is calling, and
 * readFrom() waits for one whole length-prefixed message before it emits messageReceived. No reply
 * goes back: a hand-over counts as done once its bytes are written.
 */
#include "SingleInstance.h"

#include "model/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 2000;
constexpr int kHeaderBytes = 4;

// The folder must be ours and closed to others, or anyone could plant a
// socket there and receive our sign-in links.
bool ensurePrivateFolder(const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    struct stat st { };
    // lstat does not follow a symbolic link, so a link to a folder fails the directory test
    // instead of passing for the folder it points to.
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Only the group and other bits matter: 0755 & 077 is 055, so the mode is tightened to 0700; a
    // folder already at 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(QFile::encodeName(dir).constData(), 0700) != 0)
        return false;
    return true;
}

bool peerIsSameUser(QLocalSocket* socket)
{
    ucred cred {};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, so they do not depend on anything the peer sends.
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_path(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    // Qt answers only a runtime folder owned by us with mode 0700.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    return runtime + QStringLiteral("/zelk/instance.sock");
}

bool SingleInstance::isListening() const { return m_server && m_server->isListening(); }

QByteArray SingleInstance::encode(const QList<QUrl>& urls, const QString& activationToken)
{
    QJsonArray list;
    for (const QUrl& url : urls)
        list.append(url.toString(QUrl::FullyEncoded));
    QJsonObject body { { QStringLiteral("urls"), list } };
    if (!activationToken.isEmpty())
        body.insert(QStringLiteral("activationToken"), activationToken);
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray message(kHeaderBytes, Qt::Uninitialized);
    // The length counts the JSON alone, without these four bytes: 300 bytes of JSON start with 00
    // 00 01 2C.
    qToBigEndian(quint32(json.size()), message.data());
    return message + json;
}

SingleInstance::Role SingleInstance::start(const QList<QUrl>& urls, const QString& activationToken)
{
    if (m_path.isEmpty() || !ensurePrivateFolder(QFileInfo(m_path).path())) {
        Log::line(QStringLiteral("[Instance] No private runtime folder; running without a single instance"));
        return Role::failed;
    }
    const QByteArray message = encode(urls, activationToken);
    if (handOff(message))
        return Role::handedOff;
    if (listen())
        return Role::primary;
    // Two launches at once: the other one may have just started listening.
    if (handOff(message))
        return Role::handedOff;
    Log::line(QStringLiteral("[Instance] Could not listen: ") + (m_server ? m_server->errorString() : QString()));
    return Role::failed;
}

bool SingleInstance::handOff(const QByteArray& message)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(message);
    // write() may only fill a buffer, and the bytes must leave before this socket goes out of
    // scope. The time-out applies to each wait, not to the whole message.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kWriteTimeoutMs))
            return false;
    }
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen()
{
    // A failed attempt keeps its server, because start() reads the error text from it.
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered, so a socket file left there is stale.
    QLocalServer::removeServer(m_path);
    if (!m_server->listen(m_path))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket)) {
            Log::line(QStringLiteral("[Instance] Refused a connection from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Bytes may have arrived before readyRead was connected, and no further signal need follow
        // for them; with too few bytes this call just returns.
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket)
{
    if (socket->property("zelkDone").toBool()) {
        socket->readAll();
        return;
    }
    // Peeking leaves the header in place, so each later readyRead can judge the message from its
    // start until it is complete.
    const QByteArray head = socket->peek(kHeaderBytes);
    if (head.size() < kHeaderBytes)
        return;
    const quint32 length = qFromBigEndian<quint32>(head.constData());
    // Checked before the wait for the body, so an oversized one is not waited for. A length of
    // 16384 still passes, 16385 does not.
    if (length > quint32(maxMessageBytes)) {
        Log::line(QStringLiteral("[Instance] Dropped an oversized message"));
        socket->setProperty("zelkDone", true);
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kHeaderBytes + qint64(length))
        return;
    socket->read(kHeaderBytes);
    const QByteArray json = socket->read(length);
    // One message per connection: with this mark set, bytes that follow are read and thrown away.
    socket->setProperty("zelkDone", true);
    socket->disconnectFromServer();

    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("urls")).isArray()) {
        Log::line(QStringLiteral("[Instance] Dropped a malformed message"));
        return;
    }
    const QJsonObject body = doc.object();
    QList<QUrl> urls;
    for (const QJsonValue& v : body.value(QStringLiteral("urls")).toArray()) {
        // An entry that is not a string becomes an empty URL and is skipped, as is one without a
        // scheme; the others still go through.
        const QUrl url(v.toString(), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            urls.append(url);
    }
    // The URLs themselves are logged where they are opened, without their secrets.
    Log::line(QStringLiteral("[Instance] Another launch handed over %1 URL(s)").arg(urls.size()));
    Q_EMIT messageReceived(urls, body.value(QStringLiteral("activationToken")).toString());
}
