#include "Clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <coroutine>
#include <vector>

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
    // Each wait left here holds a suspended coroutine frame: it is ended as
    // cancelled, in the order it was scheduled, never inside this
    // destructor, which often runs within its waiters' owner's own.
    std::vector<std::pair<quint64, Pending>> left(std::make_move_iterator(m_pending.begin()),
                                                  std::make_move_iterator(m_pending.end()));
    m_pending.clear();
    std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [id, pending] : left) {
        pending.handle.d->onCancel.erase(pending.hookKey);
        later([done = std::move(pending.done)] { done(true); });
    }
}

void Clock::later(std::function<void()> call)
{
    // The application object, not the clock, carries the call: the clock may
    // be gone by the next turn, and the waiter must still hear of its end.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && !QCoreApplication::closingDown() && app->thread() == QThread::currentThread())
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
    else
        call();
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
    later([done = std::move(done)] { done(true); });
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
