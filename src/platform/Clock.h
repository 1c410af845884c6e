#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

// The cancel flag of one deferred job, shared by the work and by
// whoever keeps its handle. QCoro tasks cannot be cancelled from outside, so
// the work checks the flag after each wait, and a wait on a clock ends early
// when its handle is cancelled. Main thread only.
class TaskHandle {
public:
    TaskHandle();

    void cancel() const;
    bool isCancelled() const;

    // Two handles are equal when they are the same handle (copies of it).
    bool operator==(const TaskHandle& other) const { return d == other.d; }

private:
    friend class Clock;
    struct State {
        bool cancelled = false;
        quint64 nextKey = 1;
        std::map<quint64, std::function<void()>> onCancel;
    };
    std::shared_ptr<State> d;
};

// Where every product wait goes, so tests can run them fast or step virtual
// time. Times are milliseconds; now() is monotonic and counts on while the
// machine is suspended. A clock that goes ends every wait still on it as
// cancelled, on a later turn of the event loop (once whatever destroyed it
// is done), so no suspended frame is left behind; a waiter told "cancelled"
// must not touch the clock again.
class Clock : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(bool cancelled)>;

    ~Clock() override;

    virtual qint64 now() const = 0;

    // Calls `done` exactly once on the clock's thread: with false once `ms`
    // have passed, or with true on a later turn of the event loop after
    // `handle` is cancelled (already cancelled: likewise) or the clock is
    // destroyed. Never from inside schedule(), cancel() or the destructor
    // while the application's event loop can still run it.
    void schedule(qint64 ms, TaskHandle handle, Callback done);

    // Waits `ms` or until `handle` is cancelled; answers true when cancelled.
    QCoro::Task<bool> sleep(qint64 ms, TaskHandle handle = TaskHandle());

protected:
    // A subclass keeps time: it calls due(id) once the deadline (in now()'s
    // terms) has passed, unless disarm(id) came first.
    virtual void arm(quint64 id, qint64 deadline) = 0;
    virtual void disarm(quint64 id) = 0;
    void due(quint64 id);

private:
    struct Pending {
        Callback done;
        TaskHandle handle;
        quint64 hookKey = 0;
    };
    void cancelled(quint64 id);
    // On a later turn of the main event loop; at once when there is none.
    static void later(std::function<void()> call);

    std::unordered_map<quint64, Pending> m_pending;
    quint64 m_nextId = 1;
};
