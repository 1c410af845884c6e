#include "SecretServiceKeychain.h"

#include "platform/Utf8.h"

#include <qt6keychain/keychain.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>

#include <atomic>
#include <memory>
#include <utility>

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <class J> std::unique_ptr<J, JobDeleter> makeJob(const QString& service, const QString& key)
{
    std::unique_ptr<J, JobDeleter> job(new J(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and waits for it; QtKeychain runs its jobs one at a time.
QCoro::Task<void> run(QKeychain::Job* job)
{
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

KeychainStore::Status statusOf(const QKeychain::Job& job) { return { int(job.error()), job.errorString() }; }

// A person who closed the keyring's window meant it: later saves of this run
// keep the token in memory only, and the next launch asks again.
std::atomic<bool> promptDismissed { false };

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

QCoro::Task<QDBusMessage> askSecretService(QString path, QString interface, QString method, QVariantList arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, path, interface, method);
    call.setArguments(arguments);
    co_return co_await QDBusConnection::sessionBus().asyncCall(call);
}

// One prompt of the Secret Service, waited for until it answers: its own
// Completed signal says whether the person dismissed it. No time-out: a
// person takes the time they take, and the keyring waits as long.
class PromptWait final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDone = 0;
    static constexpr int kDismissed = 1;
    static constexpr int kGone = 2;

    explicit PromptWait(const QString& path)
        : m_watcher(kSecrets, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration)
    {
        QDBusConnection::sessionBus().connect(kSecrets, path, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                              QStringLiteral("Completed"), this, SLOT(completed(bool, QDBusVariant)));
        connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { Q_EMIT answered(kGone); });
    }

Q_SIGNALS:
    void answered(int answer);

private Q_SLOTS:
    void completed(bool dismissed, const QDBusVariant&) { Q_EMIT answered(dismissed ? kDismissed : kDone); }

private:
    QDBusServiceWatcher m_watcher;
};

enum class Opened { ready, dismissed, failed };

// Opens the default collection for a write: asks the keyring to unlock it,
// or to make it when there is none, and waits for the prompt it shows. A
// write after that needs no prompt of its own, so QtKeychain, which cannot
// tell a dismissal from any other failure, never meets one.
QCoro::Task<Opened> openDefaultCollection()
{
    // Named locals: a braced temporary inside co_await is destroyed twice (GCC 12).
    const QString service = QStringLiteral("org.freedesktop.Secret.Service");
    const QString root = QStringLiteral("/org/freedesktop/secrets");
    const QVariantList aliasName { QStringLiteral("default") };
    const QDBusMessage alias = co_await askSecretService(root, service, QStringLiteral("ReadAlias"), aliasName);
    if (alias.type() != QDBusMessage::ReplyMessage)
        co_return Opened::failed;
    const QString collection = alias.arguments().value(0).value<QDBusObjectPath>().path();
    QDBusMessage asked;
    if (collection.isEmpty() || collection == QLatin1StringView("/")) {
        const QVariantMap properties { { QStringLiteral("org.freedesktop.Secret.Collection.Label"),
                                         QStringLiteral("Login") } };
        const QVariantList create { properties, QStringLiteral("default") };
        asked = co_await askSecretService(root, service, QStringLiteral("CreateCollection"), create);
    } else {
        const QVariantList property { QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked") };
        const QDBusMessage locked = co_await askSecretService(
            collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), property);
        if (locked.type() != QDBusMessage::ReplyMessage)
            co_return Opened::failed;
        if (!locked.arguments().value(0).value<QDBusVariant>().variant().toBool())
            co_return Opened::ready;
        const QList<QDBusObjectPath> paths { QDBusObjectPath(collection) };
        const QVariantList unlock { QVariant::fromValue(paths) };
        asked = co_await askSecretService(root, service, QStringLiteral("Unlock"), unlock);
    }
    if (asked.type() != QDBusMessage::ReplyMessage)
        co_return Opened::failed;
    const QString prompt = asked.arguments().value(1).value<QDBusObjectPath>().path();
    if (prompt.isEmpty() || prompt == QLatin1StringView("/"))
        co_return Opened::ready;
    const auto wait = std::make_unique<PromptWait>(prompt);
    auto answered = qCoro(wait.get(), &PromptWait::answered);
    const QVariantList window { QString() };
    const QDBusMessage shown = co_await askSecretService(prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                         QStringLiteral("Prompt"), window);
    if (shown.type() != QDBusMessage::ReplyMessage)
        co_return Opened::failed;
    const int answer = co_await std::move(answered);
    co_return answer == PromptWait::kDone ? Opened::ready
                                          : (answer == PromptWait::kDismissed ? Opened::dismissed : Opened::failed);
}

// Whether the keyring holds an item of QtKeychain's for the key, locked or
// not; false when the keyring cannot say.
QCoro::Task<bool> isStillStored(QString service, QString key)
{
    QDBusArgument attributes;
    attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    for (const auto& [name, value] :
         { std::pair { QStringLiteral("server"), service }, std::pair { QStringLiteral("user"), key } }) {
        attributes.beginMapEntry();
        attributes << name << value;
        attributes.endMapEntry();
    }
    attributes.endMap();
    const QVariantList search { QVariant::fromValue(attributes) };
    const QDBusMessage found = co_await askSecretService(QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"), search);
    if (found.type() != QDBusMessage::ReplyMessage)
        co_return false;
    for (const QVariant& paths : found.arguments()) {
        if (!qdbus_cast<QList<QDBusObjectPath>>(paths).isEmpty())
            co_return true;
    }
    co_return false;
}

} // namespace

QCoro::Task<std::optional<QString>> SecretServiceKeychain::load(QString service, QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return strictUtf8(job->binaryData());
}

QCoro::Task<KeychainStore::Status> SecretServiceKeychain::save(QString service, QString key, QString value)
{
    const Status closed { int(QKeychain::AccessDeniedByUser),
                          QStringLiteral("The keyring's window was closed; asked again at the next launch") };
    if (promptDismissed)
        co_return closed;
    // Only the person's own "no" stands for the run; any other failure is
    // this save's alone, and the next one asks again.
    switch (co_await openDefaultCollection()) {
    case Opened::dismissed:
        promptDismissed = true;
        co_return closed;
    case Opened::failed:
        co_return Status { int(QKeychain::OtherError), QStringLiteral("The keyring could not be opened") };
    case Opened::ready:
        break;
    }
    auto job = makeJob<QKeychain::WritePasswordJob>(service, key);
    job->setBinaryData(value.toUtf8());
    co_await run(job.get());
    co_return statusOf(*job);
}

QCoro::Task<KeychainStore::Status> SecretServiceKeychain::remove(QString service, QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        co_return statusOf(*job);
    // A locked collection's items are not deleted, and libsecret reports
    // that as nothing to delete: only the keyring's own list tells.
    if (co_await isStillStored(service, key))
        co_return Status { int(QKeychain::AccessDenied), QStringLiteral("The keyring is locked") };
    co_return Status {};
}

#include "SecretServiceKeychain.moc"
