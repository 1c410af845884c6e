// logind sleep and wake against a stand-in logind on a private bus (CTest
// runs this under dbus-run-session), so the real D-Bus calls, the file
// descriptor passing and the sender check are exercised.
#include "support/LogCapture.h"

#include "platform/SleepWake.h"
#include "support/PrivateBus.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QSignalSpy>
#include <QTest>

#include <poll.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// Hands out the write end of a pipe per lock, as logind does, and keeps the
// read end: it reports a hang-up once every copy of the write end is closed.
class StandInLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Each test passes its own connection name, because connectToBus hands back an existing
    // connection when the name is already taken. The bus is thus separate from the sessionBus()
    // connection the monitor uses.
    explicit StandInLogind(QString connectionName)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
        // The object goes up before the service name is claimed, so whoever sees the name appear
        // already finds the Manager object behind it. Only slots marked Q_SCRIPTABLE are exported,
        // which here is Inhibit.
        bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots);
        bus.registerService(kService);
    }
    ~StandInLogind() override
    {
        for (int fd : readEnds)
            ::close(fd);
        bus.unregisterService(kService);
        QDBusConnection::disconnectFromBus(bus.name());
    }

    // The sending connection is a parameter so that a test can emit the very same signal from a
    // connection that does not own the service name.
    void prepareForSleep(bool start, QDBusConnection from)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kManager, QStringLiteral("PrepareForSleep"));
        signal << start;
        from.send(signal);
    }
    void prepareForSleep(bool start) { prepareForSleep(start, bus); }

    // Asks without blocking (timeout 0). Nothing is ever written to the pipe, so poll reports
    // nothing while a write end is open and POLLHUP once the last copy is closed. The index counts
    // granted locks and must already exist in readEnds.
    bool lockReleased(int index) const
    {
        pollfd p { readEnds.at(index), POLLIN, 0 };
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

    QDBusConnection bus;
    QList<QStringList> inhibitCalls;
    QList<int> readEnds;
    bool refuse = false;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                                 const QString& mode)
    {
        // Recorded before the refusal check, so refused calls count in inhibitCalls while readEnds
        // grows only for granted ones.
        inhibitCalls.append({ what, who, why, mode });
        if (refuse) {
            // An error reply sent by hand makes Qt drop the slot's return value, so the empty
            // descriptor below never reaches the caller.
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("not allowed"));
            return {};
        }
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        readEnds.append(ends[0]);
        // Were our own write end left open, the pipe would never hang up and lockReleased could
        // not turn true.
        QDBusUnixFileDescriptor writeEnd(ends[1]); // a copy; ours goes
        ::close(ends[1]);
        return writeEnd;
    }
};

} // namespace

class TestSleepWake : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lockIsHeldUntilReadyToSleep();
    void onlyLogindIsHeard();
    void refusedLockStillReportsSleep();
    void withoutBusNothingHappens();
};

void TestSleepWake::lockIsHeldUntilReadyToSleep()
{
    REQUIRE_PRIVATE_BUS("tst_sleep_wake_bus");
    StandInLogind logind(QStringLiteral("logind1"));
    LogindSleepWake monitor(QDBusConnection::sessionBus());
    QSignalSpy sleeps(&monitor, &SleepWakeMonitor::willSleep);
    QSignalSpy wakes(&monitor, &SleepWakeMonitor::didWake);
    // The test's own connection must be able to carry descriptors.
    QVERIFY(QDBusConnection::sessionBus().connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing);

    monitor.start();
    QTRY_VERIFY(monitor.holdsInhibitor());
    QCOMPARE(logind.inhibitCalls.size(), 1);
    // Positions follow the order Inhibit records: 0 is what, 3 is the mode. A delay lock only
    // postpones sleep for a limited time, where a block lock would forbid it.
    QCOMPARE(logind.inhibitCalls[0][0], QStringLiteral("sleep"));
    QCOMPARE(logind.inhibitCalls[0][3], QStringLiteral("delay"));

    // Acknowledging while awake gives nothing away.
    monitor.readyToSleep();
    QVERIFY(monitor.holdsInhibitor());

    logind.prepareForSleep(true);
    QTRY_COMPARE(sleeps.size(), 1);
    // The system waits for us: the lock stays until the sockets are closed.
    QTest::qWait(20);
    // Index 0 is the pipe of the first lock. The wait before this gives a premature release time
    // to show.
    QVERIFY(!logind.lockReleased(0));
    monitor.readyToSleep();
    QTRY_VERIFY(logind.lockReleased(0));

    logind.prepareForSleep(false);
    QTRY_COMPARE(wakes.size(), 1);
    // Waking takes a fresh lock: the second Inhibit call creates the pipe at index 1, while index
    // 0 stays hung up.
    QTRY_COMPARE(logind.inhibitCalls.size(), 2);
    QTRY_VERIFY(monitor.holdsInhibitor());
    QVERIFY(!logind.lockReleased(1));
    // The wake signal is the same PrepareForSleep with false, and must not be counted as another
    // sleep.
    QCOMPARE(sleeps.size(), 1);
}

void TestSleepWake::onlyLogindIsHeard()
{
    REQUIRE_PRIVATE_BUS("tst_sleep_wake_bus");
    StandInLogind logind(QStringLiteral("logind2"));
    // A second connection gets its own unique name, and the bus daemon itself stamps the sender on
    // every message, so this one cannot pass for the owner of the login1 name.
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    LogindSleepWake monitor(QDBusConnection::sessionBus());
    QSignalSpy sleeps(&monitor, &SleepWakeMonitor::willSleep);
    monitor.start();
    QTRY_VERIFY(monitor.holdsInhibitor());

    // Same path, interface and member, but not from the name's owner.
    logind.prepareForSleep(true, impostor);
    // That something does not happen can only be checked by letting time pass.
    QTest::qWait(50);
    QCOMPARE(sleeps.size(), 0);
    QVERIFY(monitor.holdsInhibitor());

    // The same signal from the real owner gets through, which proves the silence before came from
    // the sender check and not from a missing subscription.
    logind.prepareForSleep(true);
    QTRY_COMPARE(sleeps.size(), 1);
    QDBusConnection::disconnectFromBus(impostor.name());
}

void TestSleepWake::refusedLockStillReportsSleep()
{
    REQUIRE_PRIVATE_BUS("tst_sleep_wake_bus");
    StandInLogind logind(QStringLiteral("logind3"));
    // Set before start(), as that is when the monitor first asks for its lock.
    logind.refuse = true;
    LogCapture log;
    LogindSleepWake monitor(QDBusConnection::sessionBus());
    QSignalSpy sleeps(&monitor, &SleepWakeMonitor::willSleep);
    QSignalSpy wakes(&monitor, &SleepWakeMonitor::didWake);
    monitor.start();
    QTRY_VERIFY(log.contains(QStringLiteral("[Power] No sleep delay lock: not allowed")));
    QVERIFY(!monitor.holdsInhibitor());

    logind.prepareForSleep(true);
    QTRY_COMPARE(sleeps.size(), 1);
    // There is no lock to let go of here; the call must still be harmless.
    monitor.readyToSleep();
    // Cleared before the wake signal, since that signal triggers the next Inhibit call.
    logind.refuse = false;
    logind.prepareForSleep(false);
    QTRY_COMPARE(wakes.size(), 1);
    // Wake tries again.
    QTRY_VERIFY(monitor.holdsInhibitor());
}

void TestSleepWake::withoutBusNothingHappens()
{
    QDBusConnection none
        = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    // Guards the premise: a connection to an address nobody listens on is returned all the same,
    // only not connected.
    QVERIFY(!none.isConnected());
    LogCapture log;
    LogindSleepWake monitor(none);
    monitor.start();
    monitor.readyToSleep();
    QTest::qWait(20);
    QVERIFY(!monitor.holdsInhibitor());
    // A missing bus is no error worth a line, unlike a refused lock, which is logged.
    QVERIFY(log.lines().isEmpty());
    QDBusConnection::disconnectFromBus(none.name());
}

ZELK_TEST_GUILESS_MAIN(TestSleepWake)
#include "tst_sleep_wake.moc"
