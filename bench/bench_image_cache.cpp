// The image cache's two hot paths: a memory hit (the key made from the
// address, then the look-up), as every row's avatar asks for it each frame,
// and storing the seed's 12-megapixel JPEG as its 512-pixel thumbnail (the
// decode, the JPEG of the thumbnail and its file). Over a temporary folder.
#include "ui/images/ImageCache.h"

#include "SeedPictures.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    ImageCache cache(dir.path());

    // A full memory level of avatar thumbnails, addresses as the server
    // signs them; the look-ups miss the query.
    QImage avatar(64, 64, QImage::Format_ARGB32_Premultiplied);
    avatar.fill(Qt::darkCyan);
    QList<QUrl> urls;
    for (int i = 0; i < int(ImageCache::kMemoryCountLimit); ++i) {
        urls.append(QUrl(
            QStringLiteral("https://media.zelk.test/avatars/usr_%1.png?sig=%2&exp=1700000000").arg(i).arg(i * 7919)));
        cache.memory().insert(ImageCache::cacheKey(urls.last(), 128), { avatar, {} }, ImageCache::memoryCost(avatar));
    }
    std::vector<double> hit;
    constexpr int kLookups = 100'000;
    qsizetype found = 0;
    for (int round = 0; round < 9; ++round) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kLookups; ++i)
            found += cache.cachedImage(urls.at(i % urls.size()), 128).has_value();
        hit.push_back(double(t.nsecsElapsed()) / kLookups / 1000.0);
    }
    if (found != qsizetype(kLookups) * 9)
        qFatal("a look-up missed");

    const QByteArray photo = devserver::SeedPictures::largePhoto();
    std::vector<double> store;
    for (int i = 0; i < 7; ++i) {
        const QUrl url(QStringLiteral("https://media.zelk.test/photos/large-%1.jpg").arg(i));
        QElapsedTimer t;
        t.start();
        const auto stored = cache.store(photo, url, 512);
        store.push_back(t.nsecsElapsed() / 1e6);
        if (!stored || std::max(stored->image.width(), stored->image.height()) != 512)
            qFatal("the thumbnail was not made");
    }

    std::printf("memory hit, key and look-up: median %.2f us (goal < 5 us)\n", median(hit));
    std::printf("store of the %lld-byte 4000x3000 JPEG as its 512-pixel thumbnail: median %.1f ms, min %.1f, "
                "max %.1f (goal < 100 ms)\n",
                qlonglong(photo.size()), median(store), *std::min_element(store.begin(), store.end()),
                *std::max_element(store.begin(), store.end()));
    return 0;
}
