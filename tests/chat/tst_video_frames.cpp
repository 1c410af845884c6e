// The real video frame extractor, through its plugin, on short clips made
// here with GStreamer: a portrait one, a landscape recording tagged to be
// shown turned a quarter clockwise, one with sound, one shorter than the
// frame's time, and files without a picture.
#include "chat/VideoFrameExtractor.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// A camera held upright records landscape pixels and a track matrix that
// turns them a quarter clockwise; the muxer here writes none of its own, so
// the matrix of the file's one track is set afterwards.
bool turnQuarterClockwise(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray bytes = file.readAll();
    const qsizetype box = bytes.indexOf("tkhd");
    if (box < 0)
        return false;
    // Type, version and flags, times, id, duration, layer, group, volume.
    const qsizetype matrix = box + 4 + 40;
    const QByteArray turned = QByteArray::fromHex("00000000"
                                                  "00010000"
                                                  "00000000"
                                                  "ffff0000"
                                                  "00000000"
                                                  "00000000"
                                                  "00000000"
                                                  "00000000"
                                                  "40000000");
    return file.seek(matrix) && file.write(turned) == turned.size();
}

struct Clip {
    QSize size;
    bool turned = false;
    int frames = 45;
    bool sound = false;
    bool picture = true;
    // Pixels the card scrolls left at each frame.
    int speed = 0;
    QString encoder = u"jpegenc"_s;
};

// Writes a clip (Motion JPEG in a QuickTime file, 30 frames a second, 1.5 s
// unless told) of the test card, whose left edge is a light bar and right
// edge a dark strip; with a sound track, or only that, when asked.
QString makeClip(const QString& path, const Clip& clip)
{
    QString description = u"qtmux name=mux ! filesink location=\"%1\""_s.arg(path);
    if (clip.picture)
        description += u" videotestsrc num-buffers=%1 pattern=smpte horizontal-speed=%4 ! "
                       "video/x-raw,width=%2,height=%3,framerate=30/1 ! %5 ! mux."_s.arg(clip.frames)
                           .arg(clip.size.width())
                           .arg(clip.size.height())
                           .arg(clip.speed)
                           .arg(clip.encoder);
    if (clip.sound)
        description += u" audiotestsrc num-buffers=%1 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! mux."_s.arg(
            clip.frames * 44100 / 30 / 1024 + 1);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
        const QString text = QString::fromUtf8(error ? error->message : "no pipeline");
        g_clear_error(&error);
        return text;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message
        = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    QString failure;
    if (!message)
        failure = u"the clip was not written in time"_s;
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        failure = u"the clip could not be written"_s;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (failure.isEmpty() && clip.turned && !turnQuarterClockwise(path))
        failure = u"the clip's track could not be turned"_s;
    return failure;
}

struct Extracted {
    bool done = false;
    QImage frame;
    QString error;
};

Extracted extract(const QString& path, qint64 atMs = 1000)
{
    Extracted result;
    systemVideoFrameExtractor()->extractFrame(QUrl::fromLocalFile(path), atMs,
                                              [&result](const QImage& frame, const QString& error) {
                                                  result = { true, frame, error };
                                              });
    // The caller checks `done`.
    (void)QTest::qWaitFor([&] { return result.done; }, 20000 * kSlowdown);
    return result;
}

// How light the picture is along one of its edges.
int edgeLightness(const QImage& image, Qt::Edge edge)
{
    int sum = 0;
    const int n = 16;
    for (int i = 0; i < n; ++i) {
        QPoint at;
        switch (edge) {
        case Qt::LeftEdge:
            at = { 2, image.height() * (2 * i + 1) / (4 * n) };
            break;
        case Qt::RightEdge:
            at = { image.width() - 3, image.height() * (2 * i + 1) / (4 * n) };
            break;
        case Qt::TopEdge:
            at = { image.width() * (2 * i + 1) / (2 * n), 2 };
            break;
        case Qt::BottomEdge:
            at = { image.width() * (2 * i + 1) / (2 * n), image.height() - 3 };
            break;
        }
        sum += QColor(image.pixel(at)).lightness();
    }
    return sum / n;
}

} // namespace

class TestVideoFrames : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private Q_SLOTS:
    void initTestCase() { gst_init(nullptr, nullptr); }

    // Portrait either way, 360 by 640, with the card's light left edge where
    // the viewer sees it: on the left of an upright clip, at the top of a
    // landscape recording turned a quarter clockwise. A sound track beside
    // the picture is left alone, and a clip that ends before the second
    // asked for still gives a frame.
    void frameOfAClip_data()
    {
        QTest::addColumn<QSize>("recorded");
        QTest::addColumn<bool>("turned");
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<int>("lightEdge");
        QTest::addColumn<int>("darkEdge");
        QTest::newRow("portrait") << QSize(360, 640) << false << 45 << false << QSize(360, 640) << int(Qt::LeftEdge)
                                  << int(Qt::RightEdge);
        QTest::newRow("turned landscape")
            << QSize(640, 360) << true << 45 << false << QSize(360, 640) << int(Qt::TopEdge) << int(Qt::BottomEdge);
        QTest::newRow("with a sound track")
            << QSize(320, 240) << false << 45 << true << QSize(320, 240) << int(Qt::LeftEdge) << int(Qt::RightEdge);
        QTest::newRow("a third of a second")
            << QSize(320, 240) << false << 10 << false << QSize(320, 240) << int(Qt::LeftEdge) << int(Qt::RightEdge);
    }
    void frameOfAClip()
    {
        QFETCH(QSize, recorded);
        QFETCH(bool, turned);
        QFETCH(int, frames);
        QFETCH(bool, sound);
        QFETCH(QSize, expected);
        QFETCH(int, lightEdge);
        QFETCH(int, darkEdge);
        const QString path = folder.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".mov"_s);
        Clip clip { recorded, turned, frames, sound };
        const QString failure = makeClip(path, clip);
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));
        const Extracted got = extract(path);
        QVERIFY(got.done);
        if (got.frame.isNull() && got.error.contains(u"plugin"_s))
            QSKIP(qPrintable(u"no video frames here: "_s + got.error));
        QVERIFY2(!got.frame.isNull(), qPrintable(got.error));
        QCOMPARE(got.frame.size(), expected);
        QVERIFY(edgeLightness(got.frame, Qt::Edge(lightEdge)) > edgeLightness(got.frame, Qt::Edge(darkEdge)) + 30);
    }

    // The card scrolls 4 pixels a frame: the frame asked for at one second
    // is the first one moved 120 pixels, not the first one again, also when
    // the nearest key frame before it is a second earlier.
    void frameIsTakenAtTheTimeAsked_data()
    {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("element");
        QTest::newRow("every frame a key frame") << u"jpegenc"_s << u"jpegenc"_s;
        QTest::newRow("key frames two seconds apart") << u"openh264enc gop-size=60 ! h264parse"_s << u"openh264enc"_s;
    }
    void frameIsTakenAtTheTimeAsked()
    {
        QFETCH(QString, encoder);
        QFETCH(QString, element);
        GstElementFactory* factory = gst_element_factory_find(element.toUtf8().constData());
        if (!factory)
            QSKIP(qPrintable(element + u" is not installed"_s));
        gst_object_unref(factory);
        const QString path = folder.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".mov"_s);
        Clip clip { QSize(320, 240) };
        clip.frames = 75;
        clip.speed = 4;
        clip.encoder = encoder;
        const QString failure = makeClip(path, clip);
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));
        const Extracted first = extract(path, 0);
        const Extracted second = extract(path, 1000);
        if (first.frame.isNull() && first.error.contains(u"plugin"_s))
            QSKIP(qPrintable(u"no video frames here: "_s + first.error));
        QVERIFY2(!first.frame.isNull() && !second.frame.isNull(), qPrintable(first.error + second.error));
        // Mean lightness difference along a row, the second frame against
        // the first moved left by `shift`.
        const auto difference = [&](int shift) {
            int sum = 0;
            const int y = first.frame.height() / 3;
            const int width = first.frame.width();
            for (int x = 0; x < width; ++x)
                sum += std::abs(QColor(second.frame.pixel(x, y)).lightness()
                                - QColor(first.frame.pixel((x + shift) % width, y)).lightness());
            return sum / width;
        };
        const int moved = difference(120);
        const int unmoved = difference(0);
        QVERIFY2(moved < 12 && unmoved > moved + 15, qPrintable(u"%1 moved, %2 not"_s.arg(moved).arg(unmoved)));
    }

    void fileWithoutAPictureFails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << u"missing"_s;
        QTest::newRow("text") << u"text"_s;
        QTest::newRow("sound only") << u"sound"_s;
    }
    void fileWithoutAPictureFails()
    {
        QFETCH(QString, kind);
        const QString path = folder.filePath(kind + u".mov"_s);
        if (kind == u"text"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a video at all\n");
        } else if (kind == u"sound"_s) {
            Clip clip;
            clip.sound = true;
            clip.picture = false;
            const QString failure = makeClip(path, clip);
            if (!failure.isEmpty())
                QSKIP(qPrintable(failure));
        }
        const Extracted got = extract(path);
        QVERIFY(got.done);
        QVERIFY(got.frame.isNull());
        QVERIFY(!got.error.isEmpty());
    }
};

ZELK_TEST_MAIN(TestVideoFrames)
#include "tst_video_frames.moc"
