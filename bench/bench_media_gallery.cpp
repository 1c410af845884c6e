// The media gallery: a page of 50 appended to a gallery of 1,950 items,
// its repeats dropped by their ids, as the last tile's page arrives.
#include "message/MediaGalleryModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Builds numbered gallery items and times a model taking in one more page of them. An item's ids,
// name and time come from its index alone, so asking for the same index twice gives a repeat with
// the same id. For each measurement main fills a new model before the timer starts, then times
// appendItems by itself. The item count is checked after each append, and a wrong one ends the run
// before any figure is printed.
MediaGalleryItem item(int i)
{
    Attachment a { QStringLiteral("att_%1").arg(i, 5, 10, QLatin1Char('0')),
                   i % 5 == 2 ? AttachmentType::video : AttachmentType::image,
                   QStringLiteral("https://files.zelk.test/media/%1.png").arg(i),
                   QStringLiteral("photo-%1.png").arg(i),
                   QStringLiteral("image/png"),
                   120'000 + i,
                   qint64(1600),
                   qint64(1200),
                   QStringLiteral("https://files.zelk.test/thumbs/%1.png").arg(i) };
    return { a, QStringLiteral("msg_%1").arg(i), QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC).addSecs(-60 * i) };
}

QList<MediaGalleryItem> items(int from, int count)
{
    QList<MediaGalleryItem> out;
    for (int i = from; i < from + count; ++i)
        out.append(item(i));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kRounds = 201;
    QList<double> fresh, overlapping;
    for (int round = 0; round < kRounds; ++round) {
        for (const bool overlap : { false, true }) {
            MediaGalleryModel model;
            model.replaceItems(items(0, 1950));
            // An overlapping page repeats the last ten already listed.
            QList<MediaGalleryItem> page = items(overlap ? 1940 : 1950, 50);
            QElapsedTimer t;
            t.start();
            model.appendItems(std::move(page));
            (overlap ? overlapping : fresh).append(double(t.nsecsElapsed()) / 1000.0);
            // The overlapping page covers 1940 to 1989, so ten ids are repeats and 1950 + 40 =
            // 1990 must remain; the fresh page gives 1950 + 50 = 2000.
            if (model.count() != (overlap ? 1990 : 2000))
                return 1;
        }
    }
    for (QList<double>* times : { &fresh, &overlapping })
        std::sort(times->begin(), times->end());
    // Of 201 sorted times, index 100 is the exact median and 201 * 95 / 100 = 190 the p95.
    std::printf("append 50 to 1950: median %.1f us, p95 %.1f us\n", fresh[kRounds / 2], fresh[kRounds * 95 / 100]);
    std::printf("append 50 (10 repeated) to 1950: median %.1f us, p95 %.1f us\n", overlapping[kRounds / 2],
                overlapping[kRounds * 95 / 100]);
    return 0;
}
