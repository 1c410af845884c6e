#include "Clock.h"

#include <QMetaObject>

#include <coroutine>

TaskHandle::TaskHandle()
    : d(std::make_shared<State>())
{
}

void TaskHandle::cancel() const
{
    if (d->cancelled)
        return;
    d->cancelled = true;
    // The hooks unregister themselves while they run.
    const auto hooks = std::exchange(d->onCancel, {});
    for (const auto& [key, hook] : hooks)
        hook();
}

bool TaskHandle::isCancelled() const { return d->cancelled; }

Clock::~Clock()
{
    for (auto& [id, pending] : m_pending)
        pending.handle.d->onCancel.erase(pending.hookKey);
}

void Clock::schedule(qint64 ms, TaskHandle handle, Callback done)
{
    const quint64 id = m_nextId++;
    Pending& pending = m_pending[id];
    pending.done = std::move(done);
    pending.handle = handle;
    if (handle.isCancelled()) {
        cancelled(id);
        return;
    }
    pending.hookKey = handle.d->nextKey++;
    handle.d->onCancel.emplace(pending.hookKey, [this, id] { cancelled(id); });
    arm(id, now() + std::max<qint64>(ms, 0));
}

void Clock::due(quint64 id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    pending.handle.d->onCancel.erase(pending.hookKey);
    pending.done(false);
}

void Clock::cancelled(quint64 id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    disarm(id);
    Callback done = std::move(it->second.done);
    m_pending.erase(it);
    // Later, so a cancel inside the waiter's owner never re-enters it.
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(true); }, Qt::QueuedConnection);
}

QCoro::Task<bool> Clock::sleep(qint64 ms, TaskHandle handle)
{
    struct Wait {
        Clock* clock;
        qint64 ms;
        TaskHandle handle;
        bool wasCancelled = false;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            clock->schedule(ms, handle, [this, waiter](bool cancelled) {
                wasCancelled = cancelled;
                waiter.resume();
            });
        }
        bool await_resume() const noexcept { return wasCancelled; }
    };
    // A named awaiter: GCC 12 can destroy a braced temporary in co_await twice.
    Wait wait { this, ms, std::move(handle) };
    co_return co_await wait;
}
