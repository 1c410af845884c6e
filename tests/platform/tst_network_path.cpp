// The network path monitor: what counts as usable, the single report
// given when the desktop offers no reachability backend, and its backend
// held back until the first frame.
#include "platform/AfterFirstFrame.h"
#include "platform/NetworkPath.h"
#include "support/TestMain.h"

#include <QNetworkInformation>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestNetworkPath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void usableReachability_data();
    void usableReachability();
    void withoutBackendReportsUsableOnce();
    void backendWaitsForTheFirstFrame();
    void heldWorkRunsInOrderAndSkipsWhatIsGone();
};

namespace {

// Everything already queued has run.
void drainEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

void TestNetworkPath::usableReachability_data()
{
    using R = QNetworkInformation::Reachability;
    QTest::addColumn<R>("reachability");
    QTest::addColumn<bool>("usable");
    QTest::newRow("disconnected") << R::Disconnected << false;
    QTest::newRow("local link only") << R::Local << false;
    QTest::newRow("site") << R::Site << true;
    QTest::newRow("online") << R::Online << true;
    QTest::newRow("backend cannot tell") << R::Unknown << true;
}

void TestNetworkPath::usableReachability()
{
    QFETCH(QNetworkInformation::Reachability, reachability);
    QFETCH(bool, usable);
    QCOMPARE(SystemNetworkPath::isUsable(int(reachability)), usable);
}

void TestNetworkPath::withoutBackendReportsUsableOnce()
{
    // No plugin directory holds a backend, as in a bare container.
    QTemporaryDir empty;
    QCoreApplication::setLibraryPaths({ empty.path() });
    SystemNetworkPath path;
    QSignalSpy reports(&path, &NetworkPathMonitor::pathChanged);
    path.start();
    path.start();
    // The first report comes after start() has returned.
    QCOMPARE(reports.size(), 0);
    QTRY_COMPARE(reports.size(), 1);
    QCOMPARE(reports[0][0].toBool(), true);
    QTest::qWait(50);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(QNetworkInformation::instance(), nullptr);
}

void TestNetworkPath::backendWaitsForTheFirstFrame()
{
    QTemporaryDir empty;
    QCoreApplication::setLibraryPaths({ empty.path() });
    AfterFirstFrame::hold(0);
    SystemNetworkPath path;
    QSignalSpy reports(&path, &NetworkPathMonitor::pathChanged);
    path.start();
    drainEvents();
    drainEvents();
    QCOMPARE(reports.size(), 0);
    QVERIFY(AfterFirstFrame::isHeld());

    AfterFirstFrame::release();
    QCOMPARE(reports.size(), 0);
    QTRY_COMPARE(reports.size(), 1);
    QCOMPARE(reports[0][0].toBool(), true);
}

void TestNetworkPath::heldWorkRunsInOrderAndSkipsWhatIsGone()
{
    QStringList ran;
    QObject kept;
    auto gone = std::make_unique<QObject>();
    AfterFirstFrame::hold(0);
    AfterFirstFrame::run(&kept, [&] { ran << u"first"_s; });
    AfterFirstFrame::run(gone.get(), [&] { ran << u"gone"_s; });
    AfterFirstFrame::run(&kept, [&] { ran << u"second"_s; });
    gone.reset();
    drainEvents();
    QVERIFY(ran.isEmpty());

    AfterFirstFrame::release();
    drainEvents();
    QCOMPARE(ran, QStringList({ u"first"_s, u"second"_s }));
    // Released, later work still waits for a turn of the event loop.
    AfterFirstFrame::run(&kept, [&] { ran << u"later"_s; });
    QCOMPARE(ran.size(), 2);
    drainEvents();
    QCOMPARE(ran.last(), u"later"_s);
}

ZELK_TEST_GUILESS_MAIN(TestNetworkPath)
#include "tst_network_path.moc"
