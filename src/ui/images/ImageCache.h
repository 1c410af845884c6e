#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <array>
#include <list>
#include <optional>

// A decoded picture as the cache hands it out. An animated picture keeps its
// bytes, so that a view can play it; `image` is then its first frame.
struct CachedImage {
    QImage image;
    QByteArray animatedData;

    bool isAnimated() const { return !animatedData.isEmpty(); }
};

// The memory level: least recently used first out, bounded by the entry
// count and by the decoded bytes. Safe from any thread.
class ImageMemoryCache {
public:
    ImageMemoryCache(qsizetype countLimit, qint64 costLimit);

    std::optional<CachedImage> object(const QString& key);
    // An entry that alone costs more than the limit replaces nothing and is
    // not kept.
    void insert(const QString& key, CachedImage image, qint64 cost);
    void remove(const QString& key);
    void clear();

    bool contains(const QString& key) const;
    qsizetype count() const;
    qint64 totalCost() const;

private:
    struct Node {
        QString key;
        CachedImage image;
        qint64 cost = 0;
    };
    void evict();

    mutable QMutex m_mutex;
    std::list<Node> m_order; // most recent first
    QHash<QString, std::list<Node>::iterator> m_index;
    qint64 m_totalCost = 0;
    const qsizetype m_countLimit;
    const qint64 m_costLimit;
};

// The two-level cache of downloaded pictures: memory, then one file per key
// under the user's cache folder. It never downloads; callers hand it the
// bytes. Every operation is synchronous, safe from any thread, and fails
// silently.
class ImageCache {
public:
    static constexpr qsizetype kMemoryCountLimit = 600;
    static constexpr qint64 kMemoryCostLimit = 125'829'120;
    // The lengths a view may ask for; anything longer is the full size.
    static constexpr std::array<qint64, 5> kThumbnailLengths { 128, 256, 512, 1024, 2048 };
    static constexpr int kThumbnailJpegQuality = 85;
    // Decodes larger than this are refused: a guard against pictures that
    // claim huge sizes. A 48-megapixel photo needs 183 MiB.
    static constexpr int kDecodeLimitMiB = 256;
    // A picture whose header says it is larger than this, a side or in all,
    // is decoded only when its format decodes straight at a fraction of
    // its size (a sequential JPEG), and then within the memory level's cap;
    // any other is refused before any decode.
    static constexpr int kMaxDecodeSide = 8192;
    static constexpr qint64 kMaxDecodePixels = 50'000'000;
    static constexpr qint64 kDefaultDiskLimitBytes = qint64(1) << 30;
    // QSettings key of the disk level's cap, in bytes.
    static constexpr QLatin1StringView kDiskLimitSetting { "imageCacheDiskLimitBytes" };

    // Made on first use, kept for the process; its disk level is cut back to
    // the cap off the main thread as it is made.
    static ImageCache& shared();

    // Over a disk folder of the caller's (tests use a temporary one).
    explicit ImageCache(QString diskDir);

    static QString normalizedURLString(const QUrl& url);
    static QString cacheKey(const QUrl& url, std::optional<qint64> pixels);
    // The file of a key: 64 lowercase hex digits of its SHA-256, no extension.
    static QString fileName(const QString& key);
    QString diskPath(const QUrl& url, std::optional<qint64> pixels) const;
    const QString& diskDir() const { return m_diskDir; }

    // Memory, then disk (a disk hit goes into memory and refreshes the
    // file's time).
    std::optional<CachedImage> cachedImage(const QUrl& url, std::optional<qint64> pixels);
    // Decodes the bytes (a thumbnail when `pixels` is set and the bytes are
    // not animated), keeps the result in memory and writes the file: the
    // bytes as received at full size, else a JPEG of the result.
    std::optional<CachedImage> store(const QByteArray& bytes, const QUrl& url, std::optional<qint64> pixels);
    // Drops every key of the URL, every thumbnail length and the full size,
    // from memory and disk.
    void remove(const QUrl& url);

    // Deletes the oldest files until the folder holds at most `capBytes`.
    void pruneDisk(qint64 capBytes);

    ImageMemoryCache& memory() { return m_memory; }

    static std::optional<QImage> downsample(const QByteArray& bytes, qint64 maxPixels);
    static bool isAnimatedImageData(const QByteArray& bytes);
    static qint64 memoryCost(const QImage& image);
    static QSizeF pixelSize(const QImage& image);

    // Sets the process-wide decode limit once; every decoder path calls it.
    static void applyDecodeLimit();

private:
    // At full size (`pixels` absent) or as a thumbnail, within the bounds
    // above; `url` names it in the line said on a refusal.
    static std::optional<QImage> decode(const QByteArray& bytes, std::optional<qint64> pixels, const QUrl& url);
    static std::optional<QImage> decodeWhole(const QByteArray& bytes);
    CachedImage remember(const QString& key, QImage image, const QByteArray& bytes, bool animated);

    QString m_diskDir;
    ImageMemoryCache m_memory { kMemoryCountLimit, kMemoryCostLimit };
};

// The application's picture encoders. JPEG has no alpha: the picture is laid
// over opaque white first. Empty on failure.
QByteArray jpegData(const QImage& image, double quality);
QByteArray pngData(const QImage& image);
