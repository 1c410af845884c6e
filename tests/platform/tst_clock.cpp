// The clock seam: virtual time steps deterministically, real time runs on
// the boot clock (scaled here so product-sized waits take milliseconds).
#include "platform/SystemClock.h"
#include "platform/VirtualClock.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

// Records when each named wait ended and whether it was cancelled.
struct Journal {
    QStringList entries;
};

QCoro::Task<void> waitAndNote(Clock* clock, qint64 ms, TaskHandle handle, QString name, Journal* journal)
{
    const bool cancelled = co_await clock->sleep(ms, handle);
    journal->entries.append(QStringLiteral("%1@%2%3")
                                .arg(name)
                                .arg(clock->now())
                                .arg(cancelled ? QStringLiteral(" cancelled") : QString()));
}

// Notes a wait's end without reading the clock, which may be gone by then.
QCoro::Task<void> waitAndNoteEnd(Clock* clock, qint64 ms, TaskHandle handle, QString name, Journal* journal)
{
    const bool cancelled = co_await clock->sleep(ms, handle);
    journal->entries.append(name + (cancelled ? QStringLiteral(" cancelled") : QStringLiteral(" due")));
}

// Owns its clock, as the application state does, and waits on it.
class ClockOwner : public QObject {
public:
    explicit ClockOwner(Journal* journal)
        : m_journal(journal)
    {
        waitOnOwnClock();
    }

private:
    QCoro::Task<void> waitOnOwnClock()
    {
        const QPointer<ClockOwner> self(this);
        Journal* journal = m_journal;
        const bool cancelled = co_await m_clock.sleep(60'000);
        journal->entries.append(QStringLiteral("%1, owner %2")
                                    .arg(cancelled ? QStringLiteral("cancelled") : QStringLiteral("due"),
                                         self ? QStringLiteral("still there") : QStringLiteral("gone")));
    }

    Journal* m_journal;
    VirtualClock m_clock;
};

// A back-off-like chain: three waits one after another.
QCoro::Task<void> chain(Clock* clock, Journal* journal)
{
    for (qint64 ms : { 1000, 2000, 4000 }) {
        co_await clock->sleep(ms);
        journal->entries.append(QString::number(clock->now()));
    }
}

} // namespace

class TestClock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void virtualWaitsRunInDeadlineOrder();
    void virtualChainCompletesWithinOneStep();
    void cancelEndsTheWaitOnALaterTurn();
    void aClockThatGoesEndsItsWaitsAsCancelled_data();
    void aClockThatGoesEndsItsWaitsAsCancelled();
    void aWaitEndedByItsClockResumesAfterItsOwnerIsGone();
    void systemClockRunsScaledWaits();
    void systemClockCancelEndsALongWait();
};

void TestClock::virtualWaitsRunInDeadlineOrder()
{
    VirtualClock clock(500);
    Journal journal;
    waitAndNote(&clock, 3000, {}, QStringLiteral("c"), &journal);
    waitAndNote(&clock, 1000, {}, QStringLiteral("a"), &journal);
    waitAndNote(&clock, 1000, {}, QStringLiteral("b"), &journal);
    QCOMPARE(clock.pendingCount(), 3);
    QCOMPARE(clock.nextDeadline(), std::optional<qint64>(1500));

    clock.advance(999);
    QVERIFY(journal.entries.isEmpty());
    clock.advance(1);
    // Equal deadlines keep the order they were scheduled in.
    QCOMPARE(journal.entries, (QStringList { QStringLiteral("a@1500"), QStringLiteral("b@1500") }));
    QVERIFY(clock.advanceToNext());
    QCOMPARE(journal.entries.last(), QStringLiteral("c@3500"));
    QVERIFY(!clock.advanceToNext());
    QCOMPARE(clock.nextDeadline(), std::nullopt);
}

void TestClock::virtualChainCompletesWithinOneStep()
{
    VirtualClock clock;
    Journal journal;
    chain(&clock, &journal);
    clock.advance(6999);
    QCOMPARE(journal.entries, (QStringList { QStringLiteral("1000"), QStringLiteral("3000") }));
    clock.advance(1);
    QCOMPARE(journal.entries.last(), QStringLiteral("7000"));
    QCOMPARE(clock.pendingCount(), 0);
}

void TestClock::cancelEndsTheWaitOnALaterTurn()
{
    VirtualClock clock;
    Journal journal;
    TaskHandle handle;
    TaskHandle other;
    waitAndNote(&clock, 25000, handle, QStringLiteral("ping"), &journal);
    waitAndNote(&clock, 25000, other, QStringLiteral("other"), &journal);
    clock.advance(10000);
    handle.cancel();
    // Not from inside cancel(): the canceller finishes its own work first.
    QVERIFY(journal.entries.isEmpty());
    QCOMPARE(clock.pendingCount(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(journal.entries, QStringList { QStringLiteral("ping@10000 cancelled") });

    // A cancelled wait never fires at its deadline, and a wait started
    // with a cancelled handle ends at once, cancelled.
    clock.advance(20000);
    QCOMPARE(journal.entries.size(), 2);
    QCOMPARE(journal.entries.last(), QStringLiteral("other@25000"));
    waitAndNote(&clock, 1000, handle, QStringLiteral("late"), &journal);
    QCOMPARE(clock.pendingCount(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(journal.entries.last(), QStringLiteral("late@30000 cancelled"));
}

void TestClock::aClockThatGoesEndsItsWaitsAsCancelled_data()
{
    QTest::addColumn<bool>("virtualTime");
    QTest::newRow("virtual") << true;
    QTest::newRow("system") << false;
}

// A wait left on a clock holds a suspended frame: it must be resumed, or it
// leaks, and a cancel already on its way must not be lost with the clock.
void TestClock::aClockThatGoesEndsItsWaitsAsCancelled()
{
    QFETCH(bool, virtualTime);
    TaskHandle handle;
    TaskHandle cancelledFirst;
    Journal journal;
    {
        std::unique_ptr<Clock> clock;
        if (virtualTime)
            clock = std::make_unique<VirtualClock>();
        else
            clock = std::make_unique<SystemClock>();
        waitAndNoteEnd(clock.get(), 5000, handle, QStringLiteral("first"), &journal);
        waitAndNoteEnd(clock.get(), 1000, cancelledFirst, QStringLiteral("second"), &journal);
        waitAndNoteEnd(clock.get(), 3000, {}, QStringLiteral("third"), &journal);
        cancelledFirst.cancel();
    }
    // Not inside the destructor: whoever destroyed the clock finishes first.
    QVERIFY(journal.entries.isEmpty());
    // The clock is gone; cancelling must not reach into it.
    handle.cancel();
    QCoreApplication::processEvents();
    QCOMPARE(journal.entries,
             (QStringList { QStringLiteral("second cancelled"), QStringLiteral("first cancelled"),
                            QStringLiteral("third cancelled") }));
}

void TestClock::aWaitEndedByItsClockResumesAfterItsOwnerIsGone()
{
    Journal journal;
    delete new ClockOwner(&journal);
    QCoreApplication::processEvents();
    // Resumed inside the owner's destructor, its guard would still read "there".
    QCOMPARE(journal.entries, QStringList { QStringLiteral("cancelled, owner gone") });
}

void TestClock::systemClockRunsScaledWaits()
{
    SystemClock clock(0.001);
    Journal journal;
    QElapsedTimer real;
    real.start();
    const qint64 start = clock.now();
    // Scheduled out of order: the later one first.
    waitAndNote(&clock, 30000, {}, QStringLiteral("backoff"), &journal);
    waitAndNote(&clock, 25000, {}, QStringLiteral("heartbeat"), &journal);
    QTRY_COMPARE_WITH_TIMEOUT(journal.entries.size(), 2, 5000 * kSlowdown);
    QVERIFY(journal.entries[0].startsWith(QStringLiteral("heartbeat@")));
    QVERIFY(journal.entries[1].startsWith(QStringLiteral("backoff@")));
    QVERIFY(clock.now() - start >= 30000);
    QVERIFY2(real.elapsed() < 2000, "a scaled 30-second wait took seconds");
}

void TestClock::systemClockCancelEndsALongWait()
{
    SystemClock clock;
    Journal journal;
    TaskHandle handle;
    waitAndNote(&clock, 3'600'000, handle, QStringLiteral("hour"), &journal);
    QTest::qWait(5);
    handle.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(journal.entries.size(), 1, 2000 * kSlowdown);
    QVERIFY(journal.entries[0].endsWith(QStringLiteral(" cancelled")));
}

ZELK_TEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
