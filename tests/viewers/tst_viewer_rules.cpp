// The full-window viewers' rules without a window: the image viewer's zoom
// and pan through every gesture, what its image layer shows, and when the
// video overlay makes, keeps and releases its player.
#include "message/ImageViewerModel.h"
#include "support/TestMain.h"
#include "video/VideoPlayerController.h"

#include <QMediaPlayer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using Motion = ImageViewerModel::Motion;

namespace {

// Steps, one a line: "pinch m", "pinchEnd", "wheel angle", "wheelEnd",
// "drag dx dy", "dragEnd",
// "double x y", "backdrop", "escape", "close", "id text".
void run(ImageViewerModel& viewer, const QString& script)
{
    // Steps are parted by semicolons, with spaces around them ignored and empty parts skipped. An
    // unknown verb marks the test as failed and leaves this function, while the caller carries on
    // with its comparisons.
    for (const QString& line : script.split(u';', Qt::SkipEmptyParts)) {
        const QStringList w = line.trimmed().split(u' ', Qt::SkipEmptyParts);
        const QString& verb = w.at(0);
        // Reads the word at a position as a number. The words a verb needs must be present, since
        // at() does not allow an index past the end.
        const auto n = [&](int i) { return w.at(i).toDouble(); };
        if (verb == u"pinch")
            viewer.pinchChanged(n(1));
        else if (verb == u"pinchEnd")
            viewer.pinchEnded();
        else if (verb == u"wheel")
            viewer.wheelZoomed(n(1));
        else if (verb == u"wheelEnd")
            viewer.wheelPinchEnded();
        else if (verb == u"drag")
            viewer.dragChanged({ n(1), n(2) });
        else if (verb == u"dragEnd")
            viewer.dragEnded();
        else if (verb == u"double")
            viewer.doubleClicked({ n(1), n(2) });
        else if (verb == u"backdrop")
            viewer.backdropClicked();
        else if (verb == u"escape")
            viewer.escapePressed();
        else if (verb == u"close")
            viewer.closeClicked();
        else if (verb == u"id")
            viewer.setAttachmentId(w.at(1));
        else
            QFAIL(qPrintable(u"unknown step "_s + line));
    }
}

} // namespace

// No window is opened: the image viewer's and the video controller's methods are called directly,
// in the order a row's script gives, and the resulting state is compared with the row's columns.
// The rules for pan limits, addresses and time text are static functions and are tested on their
// own.
class TestViewerRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the state after its last step. The scale and offset are the live values; the
    // saved ones are what a finished gesture leaves and what the next starts from, so they differ
    // while a gesture is still open. The motion is that of the last change, so a step that changes
    // nothing leaves the earlier one standing.
    void imageViewerGestures_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("savedScale");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<QPointF>("savedOffset");
        QTest::addColumn<int>("dismissals");
        QTest::addColumn<int>("motion");

        const int immediate = int(Motion::Immediate), spring = int(Motion::Spring), slow = int(Motion::SlowSpring);
        // The viewer is 1000 × 800 throughout.
        QTest::newRow("pinch ending at 0.9 springs back to rest")
            << u"double 250 200; pinch 0.36; pinchEnd"_s << 1.0 << 1.0 << QPointF() << QPointF() << 0 << spring;
        // A double click scales to 2.5 and pans by the distance from the centre times 1.5: (500 −
        // 250) × 1.5 = 375 and (400 − 200) × 1.5 = 300. The pinch reaches 2.5 × 2.32 = 5.8, which
        // is allowed while it lasts but not at rest.
        QTest::newRow("pinch ending at 5.8 rests at 5 with the saved pan")
            << u"double 250 200; pinch 2.32; pinchEnd"_s << 5.0 << 5.0 << QPointF(375, 300) << QPointF(375, 300) << 0
            << spring;
        // The saved scale is still 1 because the pinch has not ended.
        QTest::newRow("pinching in stops at 0.5")
            << u"pinch 0.1"_s << 0.5 << 1.0 << QPointF() << QPointF() << 0 << immediate;
        // During a pinch the zoom may pass the resting limit of 5, up to 6.
        QTest::newRow("pinching out stops at 6")
            << u"pinch 10"_s << 6.0 << 1.0 << QPointF() << QPointF() << 0 << immediate;
        // Ctrl+wheel: 1.2 a notch, the notches one pinch until the wheel rests.
        QTest::newRow("three notches zoom as one pinch")
            << u"wheel 120; wheel 120; wheel 120"_s << 1.728 << 1.0 << QPointF() << QPointF() << 0 << immediate;
        // An angle of 1200 is ten notches, and 1.2 to the tenth is about 6.19: held at 6 while
        // turning, then brought back to 5.
        QTest::newRow("wheeled past the limit, it springs back to 5")
            << u"wheel 1200; wheelEnd"_s << 5.0 << 5.0 << QPointF() << QPointF() << 0 << spring;
        // Five notches out come to about 0.40, held at 0.5; anything under 1 returns to 1 when the
        // wheel rests.
        QTest::newRow("wheeled out, it springs back to rest")
            << u"wheel -600; wheelEnd"_s << 1.0 << 1.0 << QPointF() << QPointF() << 0 << spring;
        // What lies past the limit is not stored up: one notch back gives 6 ÷ 1.2 = 5, not 6.19 ÷
        // 1.2, so the image answers the first turn back.
        QTest::newRow("turning back past the limit acts at once")
            << u"wheel 1200; wheel -120"_s << 5.0 << 1.0 << QPointF() << QPointF() << 0 << immediate;
        // Ending the first turn saves 1.2, and the next notch multiplies that: 1.2 × 1.2 = 1.44.
        QTest::newRow("the next turn starts from the rested zoom")
            << u"wheel 120; wheelEnd; wheel 120"_s << 1.44 << 1.2 << QPointF() << QPointF() << 0 << immediate;
        QTest::newRow("a change under 0.01 is no pinch yet")
            << u"pinch 1.005"_s << 1.0 << 1.0 << QPointF() << QPointF() << 0 << immediate;
        QTest::newRow("a drag at rest moves nothing")
            << u"drag 200 100; dragEnd"_s << 1.0 << 1.0 << QPointF() << QPointF() << 0 << immediate;
        // Six points are below the threshold, so the offset stays put and the motion is still the
        // double click's.
        QTest::newRow("a zoomed drag starts after 10 points")
            << u"double 500 400; drag 6 0"_s << 2.5 << 2.5 << QPointF() << QPointF() << 0 << slow;
        // At 2.5 the pan may reach 1000 × 1.5 ÷ 2 = 750 sideways and 800 × 1.5 ÷ 2 = 600 up or
        // down, so 900 is cut to 750 while −30 passes unchanged.
        QTest::newRow("a zoomed drag pans within the limit and is saved")
            << u"double 500 400; drag 12 0; drag 900 -30; dragEnd"_s << 2.5 << 2.5 << QPointF(750, -30)
            << QPointF(750, -30) << 0 << immediate;
        QTest::newRow("double click at the centre zooms without pan")
            << u"double 500 400"_s << 2.5 << 2.5 << QPointF() << QPointF() << 0 << slow;
        // From the corner the pan is 500 × 1.5 = 750 and 400 × 1.5 = 600, exactly the limit at
        // this scale.
        QTest::newRow("double click at the corner pans to the limit")
            << u"double 0 0"_s << 2.5 << 2.5 << QPointF(750, 600) << QPointF(750, 600) << 0 << slow;
        // The clicked point has no effect when zoomed; both zoom and pan go back to rest.
        QTest::newRow("double click while zoomed rests")
            << u"pinch 3; pinchEnd; double 100 100"_s << 1.0 << 1.0 << QPointF() << QPointF() << 0 << spring;
        QTest::newRow("escape at rest closes") << u"escape"_s << 1.0 << 1.0 << QPointF() << QPointF() << 1 << immediate;
        QTest::newRow("escape while zoomed only rests")
            << u"double 0 0; escape"_s << 1.0 << 1.0 << QPointF() << QPointF() << 0 << spring;
        // The first escape only undoes the zoom, so the dismissal count of 1 belongs to the
        // second.
        QTest::newRow("a second escape closes")
            << u"double 0 0; escape; escape"_s << 1.0 << 1.0 << QPointF() << QPointF() << 1 << spring;
        QTest::newRow("close button closes while zoomed, keeping the zoom")
            << u"pinch 3; pinchEnd; close"_s << 3.0 << 3.0 << QPointF() << QPointF() << 1 << spring;
        QTest::newRow("the backdrop never closes")
            << u"backdrop"_s << 1.0 << 1.0 << QPointF() << QPointF() << 0 << immediate;
        QTest::newRow("the backdrop rests a zoomed image")
            << u"double 0 0; backdrop"_s << 1.0 << 1.0 << QPointF() << QPointF() << 0 << spring;
        // A new id resets without animation, so the next image does not appear to shrink from the
        // previous one's zoom.
        QTest::newRow("another image starts at rest at once")
            << u"double 0 0; id b"_s << 1.0 << 1.0 << QPointF() << QPointF() << 0 << immediate;
        // Neither closing nor setting an unchanged id resets anything; only a different id does.
        QTest::newRow("the same image again keeps zoom and pan")
            << u"double 0 0; close; id a"_s << 2.5 << 2.5 << QPointF(750, 600) << QPointF(750, 600) << 1 << slow;
        // At scale 5 the limits are 1000 × 4 ÷ 2 = 2000 and 800 × 4 ÷ 2 = 1600. The pinch then
        // ends at 5 × 0.4 = 2, where they would be 500 and 400, but ending a pinch does not cut
        // the pan to them.
        QTest::newRow("a large pan outlives a pinch down")
            << u"pinch 5; pinchEnd; drag 2000 2000; dragEnd; pinch 0.4; pinchEnd"_s << 2.0 << 2.0 << QPointF(2000, 1600)
            << QPointF(2000, 1600) << 0 << spring;
        // The drag applies the limits for scale 2 to the live offset alone; the saved one keeps
        // 2000 and 1600 because the script stops before dragEnd.
        QTest::newRow("until the next drag limits it to the new zoom")
            << u"pinch 5; pinchEnd; drag 2000 2000; dragEnd; pinch 0.4; pinchEnd; drag 10 0"_s << 2.0 << 2.0
            << QPointF(500, 400) << QPointF(2000, 1600) << 0 << immediate;
    }
    void imageViewerGestures()
    {
        QFETCH(QString, script);
        ImageViewerModel viewer;
        // The starting id must be "a", because one row sets "a" again to mean the same image and
        // another sets "b" to mean a new one. The size comes before the script since the pan
        // limits are worked out from it.
        viewer.setAttachmentId(u"a"_s);
        viewer.setViewerSize({ 1000, 800 });
        QSignalSpy dismissed(&viewer, &ImageViewerModel::dismissRequested);
        run(viewer, script);
        // Qt Test compares floating-point values with a small tolerance, so products such as 1.2 ×
        // 1.2 × 1.2 need not equal 1.728 to the last bit.
        QTEST(viewer.scale(), "scale");
        QTEST(viewer.savedScale(), "savedScale");
        QTEST(viewer.offset(), "offset");
        QTEST(viewer.savedOffset(), "savedOffset");
        QTEST(int(dismissed.count()), "dismissals");
        QTEST(int(viewer.motion()), "motion");
    }

    void panLimit_data()
    {
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("at rest, none") << QPointF(40, 40) << 1.0 << QSizeF(1000, 800) << QPointF();
        QTest::newRow("zoomed out, none") << QPointF(40, 40) << 0.6 << QSizeF(1000, 800) << QPointF();
        // One side of zero is enough for the size to count as unknown; the pan then comes back
        // uncut, though the height alone would give a limit.
        QTest::newRow("no size yet, as asked") << QPointF(4000, -9) << 3.0 << QSizeF(0, 800) << QPointF(4000, -9);
        QTest::newRow("within") << QPointF(100, -100) << 2.0 << QSizeF(1000, 800) << QPointF(100, -100);
        // The limit on each side is the size times (scale − 1) ÷ 2, here 500 and 400, and it holds
        // for both signs.
        QTest::newRow("beyond, both ways") << QPointF(-900, 700) << 2.0 << QSizeF(1000, 800) << QPointF(-500, 400);
    }
    void panLimit()
    {
        QFETCH(QPointF, pan);
        QFETCH(double, scale);
        QFETCH(QSizeF, size);
        QTEST(ImageViewerModel::clampedOffset(pan, scale, size), "expected");
    }

    void imageContent_data()
    {
        using C = ImageViewerModel::Content;
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("content");
        // A usable address wins even when a local thumbnail is at hand.
        QTest::newRow("an address") << u"https://files.zelk.test/a.png"_s << true << int(C::Remote);
        QTest::newRow("still sending, with its thumbnail") << QString() << true << int(C::LocalThumbnail);
        QTest::newRow("still sending, nothing local") << QString() << false << int(C::Failure);
        QTest::newRow("not an address") << u"::not a url"_s << false << int(C::Failure);
        QTest::newRow("a local file is no address") << u"file:///etc/hostname"_s << false << int(C::Failure);
    }
    void imageContent()
    {
        QFETCH(QString, url);
        QFETCH(bool, local);
        QTEST(int(ImageViewerModel::content(url, local)), "content");
    }

    void playableAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("playable");
        QTest::newRow("http") << u"http://127.0.0.1:8930/seed-media/test-pattern.webm"_s << true;
        // The scheme is matched without regard to case.
        QTest::newRow("https, any case") << u"HTTPS://files.zelk.test/v.mp4"_s << true;
        QTest::newRow("a local file") << u"file:///home/ada/secret.mp4"_s << false;
        QTest::newRow("a bare path") << u"/home/ada/secret.mp4"_s << false;
        QTest::newRow("another scheme") << u"rtsp://cam.zelk.test/live"_s << false;
        // The right scheme alone is not enough; the address must also name a host.
        QTest::newRow("no host") << u"http:///v.mp4"_s << false;
        QTest::newRow("empty") << QString() << false;
        // The space makes the host invalid, so the text does not parse as an address at all.
        QTest::newRow("not an address") << u"http://exa mple.test/v.mp4"_s << false;
    }
    void playableAddresses()
    {
        QFETCH(QString, text);
        // A refused address comes back as an empty URL, so emptiness is the whole answer.
        QTEST(!VideoPlayerController::playableUrl(text).isEmpty(), "playable");
    }

    // Steps: "url text", "id text", "present 0|1", "show", "setup". After
    // them: whether a player is held, and how many were made in all.
    void videoPlayerLifecycle_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("hasPlayer");
        QTest::addColumn<int>("made");
        // The trailing separator lets a row append its own steps directly. The rows check whether
        // a player exists, not whether it plays, so the address need not answer.
        const QString web = u"url http://127.0.0.1:9/v.webm; id v1; "_s;
        QTest::newRow("shown and presented: one player") << web + u"present 1; show"_s << true << 1;
        QTest::newRow("nothing before it is shown") << web + u"present 1"_s << false << 0;
        // A player needs three things together: a playable address, being presented and having
        // been shown. This row and its neighbours each leave one out.
        QTest::newRow("shown but not presented") << web + u"show"_s << false << 0;
        QTest::newRow("a local file builds none")
            << u"url file:///home/ada/v.mp4; id v1; present 1; show"_s << false << 0;
        QTest::newRow("an unusable address builds none") << u"url ::nothing; id v1; present 1; show"_s << false << 0;
        QTest::newRow("dismissal releases it") << web + u"present 1; show; present 0"_s << false << 1;
        // The earlier show still counts after a dismissal, so presenting again is enough to build
        // the second player.
        QTest::newRow("reopening makes a new one") << web + u"present 1; show; present 0; present 1"_s << true << 2;
        QTest::newRow("a second set-up restarts nothing") << web + u"present 1; show; setup; setup"_s << true << 1;
        // The address is unchanged here; the new id alone replaces the player.
        QTest::newRow("another video, another player") << web + u"present 1; show; id v2"_s << true << 2;
        QTest::newRow("the same id again keeps it") << web + u"present 1; show; id v1"_s << true << 1;
    }
    void videoPlayerLifecycle()
    {
        QFETCH(QString, script);
        VideoPlayerController controller;
        int made = 0;
        // A QPointer turns null when its player is deleted, which is how the end of the test can
        // tell that an old one is gone.
        QList<QPointer<QMediaPlayer>> players;
        connect(&controller, &VideoPlayerController::playerChanged, this, [&] {
            // A change to no player is skipped, so the count covers players made, not releases.
            if (controller.player()) {
                ++made;
                players.append(controller.player());
            }
        });
        for (const QString& line : script.split(u';', Qt::SkipEmptyParts)) {
            const QStringList w = line.trimmed().split(u' ');
            if (w.at(0) == u"url")
                controller.setUrl(w.at(1));
            else if (w.at(0) == u"id")
                controller.setAttachmentId(w.at(1));
            else if (w.at(0) == u"present")
                controller.setIsPresented(w.at(1) == u"1");
            else if (w.at(0) == u"show")
                controller.show();
            else if (w.at(0) == u"setup")
                controller.setupPlayer();
        }
        QTEST(controller.hasPlayer(), "hasPlayer");
        QTEST(made, "made");
        // Every player let go was paused on the spot, then released.
        for (const QPointer<QMediaPlayer>& p : std::as_const(players)) {
            // An old player may already be deleted or may still await it. One that still exists
            // must not be playing, or its sound could go on after the viewer closed.
            if (p && p != controller.player())
                QVERIFY(p->playbackState() != QMediaPlayer::PlayingState);
        }
        // Deletion may come later through the event loop, so this waits until no player but the
        // current one is left.
        QTRY_VERIFY(std::all_of(players.cbegin(), players.cend(),
                                [&](const QPointer<QMediaPlayer>& p) { return !p || p == controller.player(); }));
    }

    void timeText_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << qint64(3000) << u"0:00 / 0:03"_s;
        // Times are in milliseconds and cut down to whole seconds: 65,400 is 65 seconds, shown as
        // 1:05.
        QTest::newRow("minutes") << qint64(65'400) << qint64(600'000) << u"1:05 / 10:00"_s;
        // The length decides the layout for both halves: 3,725 seconds is 1:02:05, so the 59
        // seconds beside it also get an hours field and padded minutes.
        QTest::newRow("hours") << qint64(59'000) << qint64(3'725'000) << u"0:00:59 / 1:02:05"_s;
        // A negative length shows as 0:00, and 1,200 ms is cut to one second, not rounded up.
        QTest::newRow("unknown length") << qint64(1200) << qint64(-1) << u"0:01 / 0:00"_s;
    }
    void timeText()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, duration);
        QTEST(VideoPlayerController::formatTime(position, duration), "text");
    }
};

ZELK_TEST_MAIN(TestViewerRules)
#include "tst_viewer_rules.moc"
