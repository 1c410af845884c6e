#include "CallFixture.h"
#include "support/TestMain.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

bool mapped(const QByteArray& library)
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

// The real media client behind the call repository, as the application
// hands it over. Not linked to the media libraries, so the test sees when
// they arrive.
class TestCallMediaOnDemand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theFirstRingLoadsTheMediaClient()
    {
        LogCapture log;
        CallFixture f;
        f.makeWithSystemMedia();

        // Signed in, listening for calls, and idle.
        QTest::qWait(200);
        for (const QByteArray& library : { "zelk_media_engine"_ba, "libgstreamer-1.0"_ba, "libnice"_ba })
            QVERIFY2(!mapped(library), library.constData());
        QVERIFY(!log.contains(u"[MediaRoom] Loaded"_s));

        f.ring(u"call_1"_s);
        QCOMPARE(f.stateText(), u"ringing"_s);
        // The load runs off this thread; a loaded machine may take long.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"[MediaRoom] Loaded"_s), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(mapped("libgstwebrtc-1.0"), 60000);
        QVERIFY(mapped("zelk_media_engine"));
        QVERIFY(mapped("libgstreamer-1.0"));
        // The call rang on throughout.
        QCOMPARE(f.stateText(), u"ringing"_s);
        QCOMPARE(f.soundText(), u"ringtone"_s);
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallMediaOnDemand)
#include "tst_call_media_on_demand.moc"
