/*
 * Queues start-up jobs while a hold is on and posts them to the event loop once it ends. run()
 * stores or posts a job depending on the flag that hold() raises and release() lowers. The flag,
 * the hold number and the job list are process-wide and have no lock.
 */
#include "AfterFirstFrame.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

struct Held {
    // Weak, because the context may be destroyed while its job waits; release() then drops the
    // job.
    QPointer<QObject> context;
    std::function<void()> job;
};

bool held = false;
// Which hold a fallback belongs to: it never ends a later one.
quint64 holdNumber = 0;
QList<Held>& waiting()
{
    static QList<Held> jobs;
    return jobs;
}

void post(QObject* context, std::function<void()> job)
{
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}

} // namespace

namespace AfterFirstFrame {

void hold(int fallbackMs)
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    if (held)
        return;
    held = true;
    ++holdNumber;
    if (fallbackMs <= 0)
        return;
    QTimer::singleShot(fallbackMs, QCoreApplication::instance(), [number = holdNumber] {
        // If hold 1 was released early and hold 2 is on, the first timer finds 1 != 2 and does
        // nothing.
        if (number == holdNumber)
            release();
    });
}

void release()
{
    if (!held)
        return;
    held = false;
    const QList<Held> jobs = std::exchange(waiting(), {});
    for (const Held& entry : jobs) {
        if (entry.context)
            post(entry.context, entry.job);
    }
}

bool isHeld() { return held; }

void run(QObject* context, std::function<void()> job)
{
    Q_ASSERT(context);
    if (held)
        waiting().append({ context, std::move(job) });
    else
        post(context, std::move(job));
}

} // namespace AfterFirstFrame
