/*
 * Sends work from a plain std::thread and from Qt's thread pool to a QObject's thread, and checks
 * the values, their order and the thread they arrive on. The results are unguarded locals: queued
 * calls write them on the test's own thread, and only while it spins the event loop in
 * QTRY_COMPARE or processEvents. The contexts live on that thread too, and the locals must outlive
 * the calls that refer to them.
 */
#include "platform/ThreadHandover.h"
#include "support/TestMain.h"

#include <QTest>
#include <QThread>

#include <memory>
#include <numeric>
#include <thread>
#include <vector>

// What one thread hands another through Qt's queues and pool arrives whole,
// on the right thread and in order. Under ThreadSanitizer each case is also
// a handover it must not report.
class TestThreadHandover : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void queuedCallsArriveOnTheContextsThreadInOrder()
    {
        QObject context;
        std::vector<int> sums;
        std::vector<bool> onContextThread;
        std::thread poster([&context, &sums, &onContextThread] {
            for (int i = 0; i < 50; ++i) {
                // Written here, read only on the context's thread.
                auto payload = std::make_shared<std::vector<int>>(64, i);
                ThreadHandover::postQueued(&context, [payload, &sums, &onContextThread, &context] {
                    sums.push_back(std::accumulate(payload->begin(), payload->end(), 0));
                    onContextThread.push_back(QThread::currentThread() == context.thread());
                });
            }
        });
        // The poster is done, but none of its calls has run yet, because this thread has not spun
        // its loop since.
        poster.join();
        QTRY_COMPARE(sums.size(), size_t(50));
        // Each payload holds 64 copies of i, so call 3 must give 192. Comparing by position checks
        // the order as well.
        for (int i = 0; i < 50; ++i)
            QCOMPARE(sums[size_t(i)], 64 * i);
        QVERIFY(std::all_of(onContextThread.begin(), onContextThread.end(), [](bool on) { return on; }));
    }

    void aCallWhoseContextIsGoneNeverRunsAndLetsGoOfWhatItHeld()
    {
        auto held = std::make_shared<int>(7);
        bool ran = false;
        auto* context = new QObject;
        std::thread poster(
            [context, held, &ran] { ThreadHandover::postQueued(context, [held, &ran] { ran = true; }); });
        poster.join();
        // Deleted after the post and before the loop spins, so the call is still pending when its
        // context goes.
        delete context;
        QCoreApplication::processEvents();
        QVERIFY(!ran);
        // Only the local is left: the thread's copy went with the thread, and the queued call's
        // copy with the discarded event.
        QCOMPARE(held.use_count(), 1);
    }

    void poolWorkSeesWhatWasWrittenBeforeAndAnswersThroughItsFuture()
    {
        const std::vector<int> input(1000, 3);
        QFuture<int> sum
            = ThreadHandover::runConcurrent([input] { return std::accumulate(input.begin(), input.end(), 0); });
        sum.waitForFinished();
        QCOMPARE(sum.result(), 3000);

        QObject context;
        int answer = 0;
        // Nothing waits for the pool here; the answer comes back as a queued call, so this thread
        // alone touches answer. 1000 threes make 3000.
        ThreadHandover::startPooled(QThreadPool::globalInstance(), [input, &context, &answer] {
            const int total = std::accumulate(input.begin(), input.end(), 0);
            ThreadHandover::postQueued(&context, [total, &answer] { answer = total; });
        });
        QTRY_COMPARE(answer, 3000);
    }
};

ZELK_TEST_GUILESS_MAIN(TestThreadHandover)
#include "tst_thread_handover.moc"
