// The real video frame extractor, through its plugin, on short clips made
// here with GStreamer: a portrait one, and a landscape recording tagged to
// be shown turned a quarter clockwise.
#include "chat/VideoFrameExtractor.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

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
    const QByteArray turned = QByteArray::fromHex("00000000" "00010000" "00000000"
                                                  "ffff0000" "00000000" "00000000"
                                                  "00000000" "00000000" "40000000");
    return file.seek(matrix) && file.write(turned) == turned.size();
}

// Writes a clip of 1.5 s (Motion JPEG in a QuickTime file): the test card,
// whose left edge is a light bar and right edge a dark strip.
QString makeClip(const QString& path, int width, int height, bool turned)
{
    const QString description = u"videotestsrc num-buffers=45 pattern=smpte ! "
                                "video/x-raw,width=%1,height=%2,framerate=30/1 ! jpegenc ! qtmux ! "
                                "filesink location=\"%3\""_s.arg(width)
                                    .arg(height)
                                    .arg(path);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
        const QString text = QString::fromUtf8(error ? error->message : "no pipeline");
        g_clear_error(&error);
        return text;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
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
    if (failure.isEmpty() && turned && !turnQuarterClockwise(path))
        failure = u"the clip's track could not be turned"_s;
    return failure;
}

struct Extracted {
    bool done = false;
    QImage frame;
    QString error;
};

Extracted extract(const QString& path)
{
    Extracted result;
    systemVideoFrameExtractor()->extractFrame(QUrl::fromLocalFile(path), 1000,
                                              [&result](const QImage& frame, const QString& error) {
                                                  result = { true, frame, error };
                                              });
    QTest::qWaitFor([&] { return result.done; }, 20000);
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
        case Qt::LeftEdge: at = { 2, image.height() * (2 * i + 1) / (4 * n) }; break;
        case Qt::RightEdge: at = { image.width() - 3, image.height() * (2 * i + 1) / (4 * n) }; break;
        case Qt::TopEdge: at = { image.width() * (2 * i + 1) / (2 * n), 2 }; break;
        case Qt::BottomEdge: at = { image.width() * (2 * i + 1) / (2 * n), image.height() - 3 }; break;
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

    // Either way the frame is portrait, 360 by 640, with the card's light
    // left edge where the viewer sees it: on the left of an upright clip,
    // at the top of a landscape recording turned a quarter clockwise.
    void frameComesOutUpright_data()
    {
        QTest::addColumn<QSize>("recorded");
        QTest::addColumn<bool>("turned");
        QTest::addColumn<int>("lightEdge");
        QTest::addColumn<int>("darkEdge");
        QTest::newRow("portrait") << QSize(360, 640) << false << int(Qt::LeftEdge) << int(Qt::RightEdge);
        QTest::newRow("turned landscape") << QSize(640, 360) << true << int(Qt::TopEdge) << int(Qt::BottomEdge);
    }
    void frameComesOutUpright()
    {
        QFETCH(QSize, recorded);
        QFETCH(bool, turned);
        QFETCH(int, lightEdge);
        QFETCH(int, darkEdge);
        const QString path = folder.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".mov"_s);
        const QString failure = makeClip(path, recorded.width(), recorded.height(), turned);
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));
        const Extracted got = extract(path);
        QVERIFY(got.done);
        if (got.frame.isNull() && got.error.contains(u"plugin"_s))
            QSKIP(qPrintable(u"no video frames here: "_s + got.error));
        QVERIFY2(!got.frame.isNull(), qPrintable(got.error));
        QCOMPARE(got.frame.size(), QSize(360, 640));
        QVERIFY(edgeLightness(got.frame, Qt::Edge(lightEdge)) > edgeLightness(got.frame, Qt::Edge(darkEdge)) + 30);
    }

    void missingFileFails()
    {
        const Extracted got = extract(folder.filePath(u"nothing.mov"_s));
        QVERIFY(got.done);
        QVERIFY(got.frame.isNull());
        QVERIFY(!got.error.isEmpty());
    }
};

QTEST_MAIN(TestVideoFrames)
#include "tst_video_frames.moc"
