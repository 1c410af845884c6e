#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QLocalServer;
class QLocalSocket;

// One running client per user. A later launch hands its URLs (and the
// desktop's activation token) to the running one over a local socket in the
// user's runtime folder, then exits.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role { primary, handedOff, failed };

    // The largest message the primary accepts; a sign-in link is far smaller.
    static constexpr qsizetype maxMessageBytes = 16 * 1024;

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // "<runtime folder>/zelk/instance.sock"; empty when there is no runtime
    // folder we own.
    static QString defaultSocketPath();

    // Hands over to a running instance or becomes the one. Blocks for at most
    // a moment, before any window exists. handedOff: the caller exits 0.
    Role start(const QList<QUrl>& urls, const QString& activationToken);

    QString socketPath() const { return m_path; }
    bool isListening() const;

    // Wire form: 4-byte big-endian length, then {"urls":[...],"activationToken":...}.
    static QByteArray encode(const QList<QUrl>& urls, const QString& activationToken);

Q_SIGNALS:
    // From another launch; an empty list means "reopen".
    void messageReceived(const QList<QUrl>& urls, const QString& activationToken);

private:
    bool handOff(const QByteArray& message);
    bool listen();
    void accept();
    void readFrom(QLocalSocket* socket);

    QString m_path;
    QLocalServer* m_server = nullptr;
};
