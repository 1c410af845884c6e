#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <QPromise>
#include <QRunnable>

#include <array>
#include <cstdint>
#include <mutex>
#include <type_traits>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

// Qt's event queues and thread pool, and GLib's and GStreamer's own locks,
// are futexes the race checker cannot see: whatever one thread hands another
// through them looks to it like a race. Each handover of ours says so here.
// In a build without ThreadSanitizer all of this is the plain call.
namespace ThreadHandover {

// Everything this thread wrote before release(what) is seen by a thread
// after its acquire(what): for data handed over through a library's own
// queue, released before the call that hands it on, acquired first thing in
// the callback that takes it.
inline void release([[maybe_unused]] const void* what)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(what));
#endif
}

inline void acquire([[maybe_unused]] const void* what)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(what));
#endif
}

#if defined(__SANITIZE_THREAD__)
namespace detail {

// A queued call's functor is copied into Qt's own event inside the call that
// posts it, after any release of ours could run. The poster holds the
// receiving side's gate across the post and the receiver passes through it
// before touching the functor: a mutex the checker sees, in the place of the
// queue's lock it cannot. One gate per receiving thread (or per pool), as the
// queue's lock is.
inline std::recursive_mutex& gate(const void* key)
{
    static std::array<std::recursive_mutex, 31> gates;
    return gates[(reinterpret_cast<std::uintptr_t>(key) >> 4) % gates.size()];
}

inline void passGate(const void* key) { const std::lock_guard<std::recursive_mutex> passed(gate(key)); }

inline const void* poolKey()
{
    static const char key = 0;
    return &key;
}

// Passes the gate before the functor is run, and before it is destroyed
// unrun (a context gone before its turn). What it passes is known to the
// running thread: nothing the functor holds is read before.
template <typename Fn> class Arrival {
public:
    explicit Arrival(Fn fn)
        : m_fn(std::move(fn))
    {
    }
    Arrival(Arrival&& other) noexcept
        : m_fn(std::move(other.m_fn))
    {
        other.m_live = false;
    }
    Arrival(const Arrival&) = delete;
    Arrival& operator=(const Arrival&) = delete;
    Arrival& operator=(Arrival&&) = delete;
    ~Arrival()
    {
        if (m_live)
            passGate(QThread::currentThread());
    }
    void operator()(const void* runningKey)
    {
        passGate(runningKey);
        m_fn();
    }

private:
    Fn m_fn;
    bool m_live = true;
};

// A pool's task made by us rather than by Qt, so that nothing of it is
// read on the pool's thread before the gate: Qt's own task types read their
// state (QtConcurrent's promise, std::function's box) before they call what
// they carry. Its memory is ours; the pool only calls run() and deletes it.
template <typename Fn> class PooledTask final : public QRunnable {
public:
    explicit PooledTask(Fn fn)
        : m_fn(std::move(fn))
    {
    }
    // Also when a cleared pool deletes it unrun.
    ~PooledTask() override { passGate(poolKey()); }
    void run() override
    {
        passGate(poolKey());
        m_fn();
    }

private:
    Fn m_fn;
};

} // namespace detail
#endif

// For code that reads an event queued to this thread before the call it
// carries runs (an application-wide event filter): what postQueued handed
// over with it is then known here too.
inline void receive()
{
#if defined(__SANITIZE_THREAD__)
    detail::passGate(QThread::currentThread());
#endif
}

// QMetaObject::invokeMethod(context, fn, Qt::QueuedConnection), for a
// functor made on any thread and run on the context's.
template <typename Fn> void postQueued(QObject* context, Fn&& fn)
{
#if defined(__SANITIZE_THREAD__)
    const std::lock_guard<std::recursive_mutex> held(detail::gate(context->thread()));
    QMetaObject::invokeMethod(
        context,
        [arrival = detail::Arrival<std::decay_t<Fn>>(std::forward<Fn>(fn))]() mutable {
            arrival(QThread::currentThread());
        },
        Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
#endif
}

// QThreadPool::start(fn), for a functor made on this thread and run on one
// of the pool's.
template <typename Fn> void startPooled(QThreadPool* pool, Fn&& fn)
{
#if defined(__SANITIZE_THREAD__)
    const std::lock_guard<std::recursive_mutex> held(detail::gate(detail::poolKey()));
    pool->start(new detail::PooledTask<std::decay_t<Fn>>(std::forward<Fn>(fn)));
#else
    pool->start(std::forward<Fn>(fn));
#endif
}

// QtConcurrent::run(fn) on the shared pool, for a functor made on this
// thread. What it returns comes back through the future, which the caller
// reads once it has finished.
template <typename Fn> auto runConcurrent(Fn&& fn)
{
#if defined(__SANITIZE_THREAD__)
    using Result = std::invoke_result_t<std::decay_t<Fn>&>;
    QPromise<Result> promise;
    QFuture<Result> future = promise.future();
    promise.start();
    startPooled(QThreadPool::globalInstance(),
                [promise = std::move(promise), fn = std::decay_t<Fn>(std::forward<Fn>(fn))]() mutable {
                    // A future cancelled before its turn skips its work, as QtConcurrent's does.
                    if (promise.isCanceled()) {
                        promise.finish();
                        return;
                    }
                    if constexpr (std::is_void_v<Result>)
                        fn();
                    else
                        promise.addResult(fn());
                    promise.finish();
                });
    return future;
#else
    return QtConcurrent::run(std::forward<Fn>(fn));
#endif
}

} // namespace ThreadHandover
