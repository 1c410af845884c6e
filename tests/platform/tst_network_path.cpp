// The network path monitor: what counts as usable, and the single report
// given when the desktop offers no reachability backend.
#include "platform/NetworkPath.h"

#include <QNetworkInformation>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestNetworkPath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void usableReachability_data();
    void usableReachability();
    void withoutBackendReportsUsableOnce();
};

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

QTEST_GUILESS_MAIN(TestNetworkPath)
#include "tst_network_path.moc"
