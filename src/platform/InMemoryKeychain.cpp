/*
 * Keeps secrets in a mutex-guarded hash; load, save and remove each wait on a timer before
 * touching it, while the test hooks act at once.
 */
#include "InMemoryKeychain.h"

#include <QCoro/QCoroTimer>

#include <QTimer>

namespace {

QCoro::Task<void> after(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    // Started before the await, which would not suspend on an idle timer; even 0 ms goes through
    // the event loop.
    timer.start(ms);
    co_await timer;
}

} // namespace

QCoro::Task<void> InMemoryKeychain::nextTurn()
{
    int delay = 0;
    {
        // Released before the await: held across it, this non-recursive mutex would block other
        // calls on the same thread.
        QMutexLocker lock(&m_mutex);
        delay = m_delayMs;
    }
    co_await after(delay);
}

QCoro::Task<std::optional<QString>> InMemoryKeychain::load(QString service, QString key)
{
    co_await nextTurn();
    co_return peek(service, key);
}

QCoro::Task<KeychainStore::Status> InMemoryKeychain::save(QString service, QString key, QString value)
{
    co_await nextTurn();
    QMutexLocker lock(&m_mutex);
    // Checked after the wait, so a code set meanwhile still applies; a refused save leaves the
    // stored item and write count unchanged.
    if (m_failCode != 0)
        co_return Status { m_failCode, QStringLiteral("refused") };
    ++m_writes;
    m_items.insert({ service, key }, value);
    co_return Status {};
}

QCoro::Task<KeychainStore::Status> InMemoryKeychain::remove(QString service, QString key)
{
    co_await nextTurn();
    QMutexLocker lock(&m_mutex);
    m_items.remove({ service, key });
    co_return Status {};
}

std::optional<QString> InMemoryKeychain::peek(const QString& service, const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_items.constFind({ service, key });
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

int InMemoryKeychain::writeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_writes;
}

void InMemoryKeychain::setFailSaves(int code)
{
    QMutexLocker lock(&m_mutex);
    m_failCode = code;
}

void InMemoryKeychain::setDelay(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_delayMs = ms;
}
