#include "SecretServiceKeychain.h"

#include "platform/Utf8.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>

#include <atomic>
#include <memory>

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

// Whether a write now would open the keyring's window: no default keyring
// (one is made, under a new password) or a locked one.
QCoro::Task<bool> writePrompts()
{
    // Named locals: a braced temporary inside co_await is destroyed twice (GCC 12).
    const QVariantList aliasName { QStringLiteral("default") };
    const QDBusMessage alias = co_await askSecretService(QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("ReadAlias"), aliasName);
    if (alias.type() != QDBusMessage::ReplyMessage)
        co_return false;
    const QString collection = alias.arguments().value(0).value<QDBusObjectPath>().path();
    if (collection.isEmpty() || collection == QLatin1StringView("/"))
        co_return true;
    const QVariantList property { QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked") };
    const QDBusMessage locked = co_await askSecretService(collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"), property);
    co_return locked.type()
        == QDBusMessage::ReplyMessage&& locked.arguments().value(0).value<QDBusVariant>().variant().toBool();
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
    if (promptDismissed)
        co_return Status { int(QKeychain::AccessDeniedByUser),
                           QStringLiteral("The keyring's window was closed; asked again at the next launch") };
    const bool prompts = co_await writePrompts();
    auto job = makeJob<QKeychain::WritePasswordJob>(service, key);
    job->setBinaryData(value.toUtf8());
    co_await run(job.get());
    if (prompts && job->error() != QKeychain::NoError)
        promptDismissed = true;
    co_return statusOf(*job);
}

QCoro::Task<KeychainStore::Status> SecretServiceKeychain::remove(QString service, QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return Status {};
    co_return statusOf(*job);
}
