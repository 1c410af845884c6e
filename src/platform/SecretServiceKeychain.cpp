#include "SecretServiceKeychain.h"

#include "platform/Utf8.h"

#include <qt6keychain/keychain.h>

#include <QCoro/QCoroSignal>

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
    auto job = makeJob<QKeychain::WritePasswordJob>(service, key);
    job->setBinaryData(value.toUtf8());
    co_await run(job.get());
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
