// The image cache over a temporary folder: keys and file names, the store's
// decisions per kind of picture, the memory level's limits, threads, the
// removal of every size of an address and the disk's cap.
#include "Conversations.h"
#include "SeedPictures.h"
#include "support/HugePicture.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"
#include "ui/images/ImageCache.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtEndian>

using devserver::SeedPictures::animatedGif;
using devserver::SeedPictures::rotatedJpeg;
using devserver::SeedPictures::transparentPng;

namespace {

// The address most tests store under. They can share it because init() gives each one an empty
// cache.
const QUrl kUrl(QStringLiteral("https://zelk.test/a.png"));

// Encoded in memory from an opaque format, so neither transparency nor a file on disk plays a part
// in the tests that use it.
QByteArray png(int w, int h, QColor colour = Qt::darkCyan)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return out;
}

// A tiny PNG whose header claims other dimensions.
QByteArray claimingPng(quint32 w, quint32 h)
{
    // The 13 bytes of a PNG's IHDR: width and height as big-endian 32-bit numbers, bit depth,
    // colour type, then three fields left at zero.
    QByteArray header(13, '\0');
    qToBigEndian(w, header.data());
    qToBigEndian(h, header.data() + 4);
    header[8] = 8; // 8-bit
    header[9] = 2; // RGB
    // qCompress puts a 4-byte length before the zlib stream; PNG wants the bare stream, so mid(4)
    // drops it. The 64 bytes inside are far fewer than the claimed size needs, so it is the header
    // that is under test.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + devserver::pngChunk("IHDR", header)
        + devserver::pngChunk("IDAT", qCompress(QByteArray(64, '\0'), 9).mid(4)) + devserver::pngChunk("IEND", {});
}

// A null image when the bytes cannot be decoded, so a size or pixel check on the result fails.
QImage decode(const QByteArray& bytes) { return QImage::fromData(bytes); }

} // namespace

class TestImageCache : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Declared after dir, so on destruction the cache goes before the folder it works in.
    std::unique_ptr<ImageCache> cache;

    // Plain files, hidden ones not listed. Tests compare the count with the number of keys stored,
    // so whatever a test adds to the folder itself counts too.
    QStringList files() const { return QDir(dir->path()).entryList(QDir::Files); }
    // Reads the file past the cache, so neither the memory level nor a decode hides what was
    // really written. A missing file gives an empty array, which fails the checks on its first
    // bytes.
    QByteArray fileOf(const QUrl& url, std::optional<qint64> pixels) const
    {
        QFile f(cache->diskPath(url, pixels));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        // QtTest calls this before every test function and every data row, so counts of files and
        // memory entries start at zero. The folder comes first because the cache is given its
        // path; replacing the old QTemporaryDir deletes its folder.
        dir = std::make_unique<QTemporaryDir>();
        cache = std::make_unique<ImageCache>(dir->path());
    }

    void keysIgnoreQueryAndFragment_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("query") << "https://zelk.test/a.png?sig=1"
                               << "https://zelk.test/a.png?sig=2&x=y";
        QTest::newRow("fragment") << "https://zelk.test/a.png#one"
                                  << "https://zelk.test/a.png";
        QTest::newRow("both") << "https://zelk.test/a.png?x#y"
                              << "https://zelk.test/a.png?z";
    }
    void keysIgnoreQueryAndFragment()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QCOMPARE(ImageCache::cacheKey(QUrl(a), 256), ImageCache::cacheKey(QUrl(b), 256));
        // Query and fragment are dropped before the cache adds its own "#t=" and length, so an
        // address's fragment cannot be taken for a size.
        QCOMPARE(ImageCache::cacheKey(QUrl(a), 256), QStringLiteral("https://zelk.test/a.png#t=256"));
        // Stored under both spellings, the picture must end in one file and one memory entry: the
        // second store lands on the key of the first.
        QVERIFY(cache->store(png(8, 8), QUrl(a), std::nullopt));
        QVERIFY(cache->store(png(8, 8), QUrl(b), std::nullopt));
        QCOMPARE(files().size(), 1);
        QCOMPARE(cache->memory().count(), 1);
    }

    void aFixedKeyHasItsKnownName()
    {
        QCOMPARE(ImageCache::cacheKey(kUrl, std::nullopt), QStringLiteral("https://zelk.test/a.png#full"));
        // Written out rather than computed, so a change to the key or to the naming shows here:
        // files already on a disk would no longer be found under the new names.
        QCOMPARE(QFileInfo(cache->diskPath(kUrl, std::nullopt)).fileName(),
                 QStringLiteral("bb911a230db39ca5bb3d3719bca66bae598c8892be2108ccf338a83d9ae29a05"));
    }

    void eachSizeIsItsOwnEntryAndFile()
    {
        // The length bounds the longer side and the shape is kept: 1000 × 500 at 128 gives 500 ×
        // 128 / 1000 = 64 for the height.
        const QByteArray bytes = png(1000, 500);
        const auto t128 = cache->store(bytes, kUrl, 128);
        const auto t256 = cache->store(bytes, kUrl, 256);
        const auto full = cache->store(bytes, kUrl, std::nullopt);
        QVERIFY(t128 && t256 && full);
        QCOMPARE(t128->image.size(), QSize(128, 64));
        QCOMPARE(t256->image.size(), QSize(256, 128));
        QCOMPARE(full->image.size(), QSize(1000, 500));
        QCOMPARE(cache->memory().count(), 3);
        QCOMPARE(files().size(), 3);
        // Thumbnails go to disk as JPEG; the full size exactly as received.
        QCOMPARE(decode(fileOf(kUrl, 128)).size(), QSize(128, 64));
        // The source is a PNG, so the two bytes that open a JPEG show that the thumbnail was
        // encoded anew.
        QVERIFY(fileOf(kUrl, 128).startsWith("\xFF\xD8"));
        QCOMPARE(fileOf(kUrl, std::nullopt), bytes);
        // Never enlarged.
        QCOMPARE(cache->store(png(40, 20), kUrl, 512)->image.size(), QSize(40, 20));
    }

    void aNewInstanceFindsTheDiskThenMemory()
    {
        QVERIFY(cache->store(png(300, 300), kUrl, 128));
        // A second cache on the same folder stands for the next launch: the files are there, its
        // memory is empty.
        ImageCache relaunched(dir->path());
        QCOMPARE(relaunched.memory().count(), 0);
        const auto fromDisk = relaunched.cachedImage(kUrl, 128);
        QVERIFY(fromDisk);
        QCOMPARE(fromDisk->image.size(), QSize(128, 128));
        // A hit on the disk is also put into memory, which the next read relies on once the file
        // is gone.
        QVERIFY(relaunched.memory().contains(ImageCache::cacheKey(kUrl, 128)));
        // Served from memory now: the file can go.
        QVERIFY(QFile::remove(relaunched.diskPath(kUrl, 128)));
        QVERIFY(relaunched.cachedImage(kUrl, 128));
        // One size does not stand in for another: with only 128 stored, asking for 256 is a miss.
        QVERIFY(!relaunched.cachedImage(kUrl, 256));
    }

    void aGifUnderAThumbnailKeyStaysWholeAndAnimated()
    {
        QVERIFY(ImageCache::isAnimatedImageData(animatedGif()));
        QVERIFY(!ImageCache::isAnimatedImageData(png(4, 4)));
        // An animation is not scaled to the key's length: the original bytes stay in animatedData
        // for playing, beside a still image. The disk gets only that still, as JPEG.
        const auto stored = cache->store(animatedGif(), kUrl, 128);
        QVERIFY(stored);
        QVERIFY(stored->isAnimated());
        QCOMPARE(stored->image.size(), QSize(24, 24));
        QCOMPARE(stored->animatedData, animatedGif());
        const QByteArray file = fileOf(kUrl, 128);
        QVERIFY(file.startsWith("\xFF\xD8"));
        QBuffer buffer;
        buffer.setData(file);
        QImageReader reader(&buffer);
        QCOMPARE(reader.imageCount(), 1);
        // After a relaunch, the still picture.
        ImageCache relaunched(dir->path());
        // The animation's bytes were held in memory only, so a caller that wants it to move again
        // after a relaunch has to store the original data again.
        const auto still = relaunched.cachedImage(kUrl, 128);
        QVERIFY(still && !still->isAnimated());
    }

    void transparencyStaysInMemoryOnly()
    {
        const auto stored = cache->store(transparentPng(), kUrl, 128);
        QVERIFY(stored);
        QVERIFY(stored->image.hasAlphaChannel());
        // The same point is read from memory and from the file: fully transparent here, near white
        // there. JPEG is lossy, so the file's pixels are checked against thresholds, not exact
        // values.
        QCOMPARE(qAlpha(stored->image.pixel(48, 32)), 0);
        const QImage onDisk = decode(fileOf(kUrl, 128));
        QVERIFY(!onDisk.hasAlphaChannel());
        // Laid over white, not black.
        QVERIFY(qGray(onDisk.pixel(48, 32)) > 240);
        QVERIFY(qGreen(onDisk.pixel(8, 32)) > 120);
    }

    void anExifOrientationIsApplied()
    {
        // Thumbnail and full size are both checked. Turning swaps the sides, giving 48 × 96, and
        // 128 is above the longer one, so no scaling blurs the result.
        for (const std::optional<qint64> pixels : { std::optional<qint64>(128), std::optional<qint64>() }) {
            const auto stored = cache->store(rotatedJpeg(), kUrl, pixels);
            QVERIFY(stored);
            QCOMPARE(stored->image.size(), QSize(48, 96));
            // Red, on the left as stored, is on top once turned.
            QVERIFY(qRed(stored->image.pixel(24, 10)) > 200);
            // Ten rows from the bottom, as the red sample is ten from the top. A half turn too
            // many would swap the two colours, which the size alone could not show.
            QVERIFY(qBlue(stored->image.pixel(24, 86)) > 200);
        }
    }

    void whatIsNotAnImageLeavesNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("error page") << QByteArray("<html><body>500 Internal Server Error</body></html>");
        QTest::newRow("empty") << QByteArray();
        // The signature and IHDR take 33 bytes, so 40 leave a valid header with no picture data
        // after it.
        QTest::newRow("cut PNG") << png(50, 50).left(40);
        // 20,000 × 20,000 would need 1.6 GB decoded.
        QTest::newRow("claims 20000 x 20000") << claimingPng(20000, 20000);
    }
    void whatIsNotAnImageLeavesNothing()
    {
        QFETCH(QByteArray, bytes);
        for (const std::optional<qint64> pixels : { std::optional<qint64>(256), std::optional<qint64>() })
            QVERIFY(!cache->store(bytes, kUrl, pixels));
        // Checked after both attempts: a refused picture must leave no entry and no file, or a
        // later lookup could find something under its key.
        QCOMPARE(cache->memory().count(), 0);
        QVERIFY(files().isEmpty());
    }

    void aLargePhotoDecodesUnderTheLimit()
    {
        // 4000 × 3000 needs 46 MiB; a 48-megapixel one 183 MiB, within the limit.
        QImage big(8000, 6000, QImage::Format_RGB32);
        big.fill(Qt::gray);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(big.save(&buffer, "jpeg", 50));
        // Frees the 183 MiB source before the store decodes a picture of the same size.
        big = QImage();
        QCOMPARE(cache->store(bytes, kUrl, 512)->image.size(), QSize(512, 384));
        QCOMPARE(cache->store(bytes, kUrl, std::nullopt)->image.size(), QSize(8000, 6000));
    }

    // A picture whose header says it is huge is refused before any decode,
    // at full size and as a thumbnail, with one line giving its size;
    // unless it is a sequential JPEG, which decodes straight at a fraction
    // of its size: to the thumbnail's, or at full size within the memory
    // level's cap. Just within the bounds, a picture decodes as it is.
    void hugePicturesRefusedUnlessDecodedScaled()
    {
        LogCapture log;
        // Under the decoder's allocation limit: 183 MiB at four bytes a pixel.
        const QByteArray grey = HugePicture::greyPng(12000, 4000);
        // Small as a file, yet 192 million bytes once decoded: a limit on the bytes received would
        // let it through.
        QVERIFY(grey.size() < 1024 * 1024);
        const QByteArray progressive = HugePicture::jpegClaiming(12000, 12000, true);
        // An empty array would be refused too, but for being no picture at all, and the case would
        // test nothing.
        QVERIFY(!progressive.isEmpty());
        for (const auto& [refused, said] :
             { std::pair(grey, u"12000 × 4000"), std::pair(progressive, u"12000 × 12000") }) {
            for (const std::optional<qint64> pixels : { std::optional<qint64>(256), std::optional<qint64>() }) {
                // Cleared before each attempt, so the count of one line holds for every picture
                // and length by itself.
                log.clear();
                QVERIFY(!cache->store(refused, kUrl, pixels));
                QCOMPARE(log.lines().size(), 1);
                QVERIFY2(log.lines().first().contains(QStringView(said)), qPrintable(log.lines().first()));
            }
        }
        QCOMPARE(cache->memory().count(), 0);
        QVERIFY(files().isEmpty());

        const QByteArray sequential = HugePicture::jpegClaiming(12000, 9000);
        // 9000 × 256 / 12000 gives the height of 192.
        QCOMPARE(cache->store(sequential, kUrl, 256)->image.size(), QSize(256, 192));
        const QSize whole = cache->store(sequential, kUrl, std::nullopt)->image.size();
        // At four bytes a pixel 12000 × 9000 would take 432 million bytes, so the full-size
        // picture has to come out smaller to fit the memory level.
        QVERIFY(ImageCache::memoryCost(QImage(whole, QImage::Format_RGB32)) <= ImageCache::kMemoryCostLimit);
        // The exact size is left open: wide enough still to be useful, and 4:3 but for rounding.
        // 6000 × 4500 gives a difference of 0; a height one pixel off gives 4, the most allowed.
        QVERIFY2(whole.width() > 4000 && std::abs(whole.width() * 3 - whole.height() * 4) <= 4,
                 qPrintable(QStringLiteral("%1 × %2").arg(whole.width()).arg(whole.height())));
        // Read back from the disk under the same bounds.
        cache->memory().clear();
        QCOMPARE(cache->cachedImage(kUrl, std::nullopt)->image.size(), whole);

        // A side exactly at the limit is still accepted. The height scales to less than a pixel (4
        // × 256 / 8000 would be 0.128) and must stop at 1, as a height of 0 would be no picture.
        QCOMPARE(cache->store(png(ImageCache::kMaxDecodeSide, 4), kUrl, 256)->image.size(), QSize(256, 1));
    }

    void theMemoryLevelEvictsAtEitherLimit()
    {
        // One picture serves for all entries, since insert takes the cost as an argument and does
        // not measure it.
        const CachedImage any { QImage(1, 1, QImage::Format_RGB32), {} };
        // At most 3 entries and a total cost of 1000. Entries cost 1 each here, so only the count
        // can force one out.
        ImageMemoryCache byCount(3, 1000);
        for (const char* key : { "a", "b", "c" })
            byCount.insert(QString::fromLatin1(key), any, 1);
        QVERIFY(byCount.object(QStringLiteral("a"))); // now the most recent
        // Reading "a" left "b" as the one unused for longest, so "b" makes room for "d"; by order
        // of insertion it would have been "a".
        byCount.insert(QStringLiteral("d"), any, 1);
        QCOMPARE(byCount.count(), 3);
        QVERIFY(!byCount.contains(QStringLiteral("b")));
        QVERIFY(byCount.contains(QStringLiteral("a")));

        ImageMemoryCache byCost(100, 100);
        byCost.insert(QStringLiteral("a"), any, 60);
        byCost.insert(QStringLiteral("b"), any, 30);
        // 60 + 30 + 30 is 120, over the limit of 100. Dropping "a", the oldest, brings it to 60,
        // so nothing more has to go.
        byCost.insert(QStringLiteral("c"), any, 30);
        QCOMPARE(byCost.totalCost(), 60);
        QVERIFY(!byCost.contains(QStringLiteral("a")));
        // Too costly alone: handed back by the store, never kept, and it
        // replaces nothing: its key's older entry stays.
        byCost.insert(QStringLiteral("b"), any, 101);
        QVERIFY(byCost.contains(QStringLiteral("b")));
        QCOMPARE(byCost.totalCost(), 60);

        // 10 × 20 pixels at four bytes each. A null image costs 4, as one pixel would, so no entry
        // is free.
        QCOMPARE(ImageCache::memoryCost(QImage(10, 20, QImage::Format_RGB32)), 800);
        QCOMPARE(ImageCache::memoryCost(QImage()), 4);
    }

    void storesAndReadsFromSeveralThreads()
    {
        const QByteArray bytes = png(600, 400);
        QThreadPool pool;
        // Set outright, since the default follows the machine's processors and could run fewer of
        // the six jobs at once.
        pool.setMaxThreadCount(6);
        // A failing QVERIFY would only return from the lambda on its own thread, so the jobs count
        // their failures and the main thread checks the sum.
        std::atomic<int> failures = 0;
        for (int t = 0; t < 6; ++t) {
            pool.start([&, t] {
                for (int i = 0; i < 20; ++i) {
                    const QUrl url(QStringLiteral("https://zelk.test/p%1.png").arg(i % 5));
                    // Five addresses and three lengths: as 5 and 3 share no factor, any 15 steps
                    // in a row meet each pair once, hence the 15 entries and files below. Adding t
                    // makes the threads ask for different lengths of the same address at the same
                    // step.
                    const qint64 pixels = ImageCache::kThumbnailLengths[(i + t) % 3];
                    if (!cache->store(bytes, url, pixels))
                        ++failures;
                    const auto read = cache->cachedImage(url, pixels);
                    // The source is 600 wide and is never enlarged, so a greater length still
                    // gives 600.
                    if (!read || read->image.width() != std::min<qint64>(pixels, 600))
                        ++failures;
                }
            });
        }
        // The jobs use this function's locals by reference and must end before these are read or
        // go out of scope.
        pool.waitForDone();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(cache->memory().count(), 15);
        QCOMPARE(files().size(), 15);
    }

    void removingDropsEverySizeOfTheAddress()
    {
        const QByteArray bytes = png(3000, 3000);
        for (const qint64 n : ImageCache::kThumbnailLengths)
            QVERIFY(cache->store(bytes, kUrl, n));
        QVERIFY(cache->store(bytes, kUrl, std::nullopt));
        const QUrl other(QStringLiteral("https://zelk.test/b.png"));
        QVERIFY(cache->store(bytes, other, 128));
        // Five thumbnails and the full size of one address, and one thumbnail of the other.
        QCOMPARE(files().size(), 7);
        // Removed by an address with a query that was not used for storing: the key drops it, so
        // all six entries of a.png still match.
        cache->remove(QUrl(QStringLiteral("https://zelk.test/a.png?v=2")));
        QCOMPARE(files().size(), 1);
        QCOMPARE(cache->memory().count(), 1);
        QVERIFY(!cache->cachedImage(kUrl, 128));
        QVERIFY(cache->cachedImage(other, 128));
    }

    void theDiskIsCutBackOldestFirst()
    {
        // Five files of 1,000 bytes, a day apart; a read refreshes the oldest.
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-10);
        QStringList names;
        for (int i = 0; i < 5; ++i) {
            // Names made by the cache's own naming, so pruning takes these files for its own;
            // notes.txt below has another form and must stay.
            const QString name = ImageCache::fileName(QString::number(i));
            QFile f(dir->path() + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(1000, 'x'));
            // The bytes must be written out before the time is set; otherwise closing the file
            // would write them and make it new again.
            f.flush();
            QVERIFY(f.setFileTime(start.addDays(i), QFileDevice::FileModificationTime));
            names.append(name);
        }
        const QString foreign = dir->path() + QStringLiteral("/notes.txt");
        QFile(foreign).open(QIODevice::WriteOnly);
        QVERIFY(cache->store(png(8, 8), kUrl, std::nullopt));
        const QString stored = QFileInfo(cache->diskPath(kUrl, std::nullopt)).fileName();
        // Made the oldest of all, so it would go first. With memory cleared, the read below has to
        // use the disk, and that use must renew the file's time.
        QFile(cache->diskPath(kUrl, std::nullopt)).setFileTime(start.addDays(-1), QFileDevice::FileModificationTime);
        cache->memory().clear();
        QVERIFY(cache->cachedImage(kUrl, std::nullopt));

        // Room for the stored picture and three of the five 1,000-byte files, so exactly the two
        // oldest, names[0] and names[1], have to go.
        cache->pruneDisk(3000 + QFileInfo(cache->diskPath(kUrl, std::nullopt)).size());
        QStringList left = files();
        left.removeOne(QStringLiteral("notes.txt"));
        // The file names do not follow the order of age, so both lists are sorted before they are
        // compared.
        left.sort();
        QStringList expected { names[2], names[3], names[4], stored };
        expected.sort();
        QCOMPARE(left, expected);
        QVERIFY(QFile::exists(foreign));
        // With no room at all even the newest cache file goes, while the foreign one still stays.
        cache->pruneDisk(0);
        QCOMPARE(files(), QStringList { QStringLiteral("notes.txt") });
    }

    void theEncoders()
    {
        QImage image(20, 10, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        const QByteArray jpeg = jpegData(image, 0.85);
        QVERIFY(jpeg.startsWith("\xFF\xD8"));
        // JPEG has no alpha, so transparent pixels are laid over white. The picture is uniform, so
        // the value comes back exact.
        QCOMPARE(decode(jpeg).pixel(5, 5), qRgb(255, 255, 255));
        const QByteArray lossless = pngData(image);
        QVERIFY(lossless.startsWith("\x89PNG"));
        QCOMPARE(qAlpha(decode(lossless).pixel(5, 5)), 0);
        // A null image gives empty bytes from either encoder, so a caller can tell by isEmpty()
        // that there is nothing to write.
        QVERIFY(jpegData(QImage(), 0.5).isEmpty());
        QVERIFY(pngData(QImage()).isEmpty());
    }
};

// QImage and its readers and writers work without a GUI application, so a QCoreApplication is
// enough.
ZELK_TEST_GUILESS_MAIN(TestImageCache)
#include "tst_image_cache.moc"
