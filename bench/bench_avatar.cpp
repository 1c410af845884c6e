// Preparing a new avatar (read, decode, JPEG at falling quality) as the
// profile card does it, off the GUI thread: the time it takes, and the GUI
// thread's longest stall meanwhile (the largest gap between the ticks of a
// 5 ms timer).
#include "settings/ProfileController.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>

namespace {

// Smooth areas with some detail, saved as a camera would: a JPEG.
QImage photo()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 3000);
    sky.setColorAt(0, QColor(90, 150, 220));
    sky.setColorAt(1, QColor(240, 200, 150));
    painter.fillRect(image.rect(), sky);
    // A fixed seed, so that each run prepares the same picture.
    QRandomGenerator random(7);
    for (int i = 0; i < 4000; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), 120, 200, 120));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(random.bounded(4000), random.bounded(3000)), random.bounded(4, 60),
                            random.bounded(4, 60));
    }
    return image;
}

// Random pixels are about the hardest input for JPEG: they stay large at a given quality, which
// puts the falling-quality steps under load. The top byte is set to ff, as RGB32 expects.
QImage noise()
{
    QImage image(3000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

// Runs the preparation on a pool thread while a local event loop keeps this thread ticking.
// Whatever blocks this thread delays a tick and so widens the gap: a block of 40 ms shows as a gap
// of at least 40 ms.
void measure(const char* name, const QString& path)
{
    QElapsedTimer total;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    QFutureWatcher<PreparedAvatar> watcher;
    QEventLoop loop;
    // Connected before setFuture(), so that a quick result cannot finish unnoticed and leave the
    // loop running.
    QObject::connect(&watcher, &QFutureWatcher<PreparedAvatar>::finished, &loop, &QEventLoop::quit);
    total.start();
    sinceTick.start();
    ticker.start();
    // The path is captured by value, since the lambda runs on another thread.
    watcher.setFuture(QtConcurrent::run([path] { return ProfileController::prepareAvatar(path); }));
    loop.exec();
    ticker.stop();
    // The loop has ended on finished, so the result is there and this does not block.
    const PreparedAvatar prepared = watcher.result();
    std::printf("%-28s %6lld ms  %2lld encodings  %8lld bytes  longest GUI stall %3lld ms\n", name,
                static_cast<long long>(total.elapsed()), static_cast<long long>(prepared.qualities.size()),
                static_cast<long long>(prepared.jpeg.size()), static_cast<long long>(longestGap));
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString photoPath = dir.filePath(QStringLiteral("photo.jpg"));
    const QString noisePath = dir.filePath(QStringLiteral("noise.png"));
    photo().save(photoPath, "JPEG", 92);
    // PNG is lossless, so the noise reaches the preparation unsmoothed.
    noise().save(noisePath, "PNG");
    measure("4000x3000 photo (JPEG)", photoPath);
    measure("3000x3000 noise (PNG)", noisePath);
    return 0;
}
