/*
 * Keeps pictures on two levels: decoded in memory, least recently used out first, and encoded on
 * disk in files named by a hash. cachedImage() asks memory, then disk, and lifts a disk hit into
 * memory; store() takes fresh bytes, decodes them, remembers the result and writes the file. Both
 * build their key from address and pixel length, so a picture stored for one length is not found
 * under another. Both also go through decode(), which checks the announced size before any pixels
 * are decoded. The memory level has its own lock, and files are replaced whole.
 */
#include "ImageCache.h"

#include "model/Log.h"
#include "platform/ThreadHandover.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>
#include <mutex>

ImageMemoryCache::ImageMemoryCache(qsizetype countLimit, qint64 costLimit)
    : m_countLimit(countLimit)
    , m_costLimit(costLimit)
{
}

std::optional<CachedImage> ImageMemoryCache::object(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_index.constFind(key);
    if (found == m_index.cend())
        return std::nullopt;
    // The front is the most recently used entry. Splicing moves the node without invalidating its
    // iterator, so m_index stays right.
    m_order.splice(m_order.begin(), m_order, *found);
    // A copy is handed out, so the caller's picture survives an eviction.
    return (*found)->image;
}

void ImageMemoryCache::insert(const QString& key, CachedImage image, qint64 cost)
{
    QMutexLocker lock(&m_mutex);
    // Let in, a picture above the whole limit would make evict() throw out every other entry and
    // then itself.
    if (cost > m_costLimit)
        return;
    // An entry under the same key leaves together with its cost, or the total would count it
    // twice.
    if (const auto found = m_index.constFind(key); found != m_index.cend()) {
        m_totalCost -= (*found)->cost;
        m_order.erase(*found);
        m_index.erase(found);
    }
    m_order.push_front({ key, std::move(image), cost });
    m_index.insert(key, m_order.begin());
    m_totalCost += cost;
    evict();
}

// Relies on the lock that insert() holds and takes none itself. Entries go from the back, the
// least recently used, until both limits hold.
void ImageMemoryCache::evict()
{
    while (!m_order.empty() && (qsizetype(m_order.size()) > m_countLimit || m_totalCost > m_costLimit)) {
        m_totalCost -= m_order.back().cost;
        // The index goes before the node, because the key is read from the node.
        m_index.remove(m_order.back().key);
        m_order.pop_back();
    }
}

void ImageMemoryCache::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    if (const auto found = m_index.constFind(key); found != m_index.cend()) {
        m_totalCost -= (*found)->cost;
        m_order.erase(*found);
        m_index.erase(found);
    }
}

void ImageMemoryCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_order.clear();
    m_index.clear();
    m_totalCost = 0;
}

bool ImageMemoryCache::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_index.contains(key);
}

qsizetype ImageMemoryCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return qsizetype(m_order.size());
}

qint64 ImageMemoryCache::totalCost() const
{
    QMutexLocker lock(&m_mutex);
    return m_totalCost;
}

namespace {

bool isCacheFileName(const QString& name)
{
    // The shape of a fileName() result: SHA-256 has 32 bytes, thus 64 lowercase hex digits.
    return name.size() == 64
        && std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f'); });
}

std::optional<QByteArray> readAndTouch(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // A read that breaks off counts as a miss, so truncated bytes never reach the decoder.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // The pruning goes by this time: a file in use is the last to go.
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return bytes;
}

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    // The bytes go to a temporary file that commit() renames into place, so a reader never meets
    // half a file. Without the commit the former file stays as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
}

} // namespace

void ImageCache::applyDecodeLimit()
{
    // The limit holds for the whole process, so one call is enough. The static decoders ask for it
    // too, as they can run before any ImageCache exists.
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kDecodeLimitMiB); });
}

ImageCache& ImageCache::shared()
{
    // Never destroyed, so the pooled pruning can hold a bare pointer to it even while the
    // application ends.
    static ImageCache* instance = [] {
        auto* cache = new ImageCache(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                     + QStringLiteral("/images-v2"));
        const qint64 cap = QSettings().value(kDiskLimitSetting, kDefaultDiskLimitBytes).toLongLong();
        ThreadHandover::startPooled(QThreadPool::globalInstance(), [cache, cap] { cache->pruneDisk(cap); });
        return cache;
    }();
    return *instance;
}

ImageCache::ImageCache(QString diskDir)
    : m_diskDir(std::move(diskDir))
{
    applyDecodeLimit();
    // The result is not checked: without the directory reads miss and writes fail, while the
    // memory level goes on working.
    QDir().mkpath(m_diskDir);
}

QString ImageCache::normalizedURLString(const QUrl& url)
{
    // Addresses that differ only in the query share one entry: "a.png?v=1" and "a.png?v=2" give
    // the same text.
    const QUrl stripped = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    return QString::fromUtf8((stripped.isValid() ? stripped : url).toEncoded());
}

QString ImageCache::cacheKey(const QUrl& url, std::optional<qint64> pixels)
{
    // "a.png" at 256 pixels ends in "a.png#t=256", at full size in "a.png#full".
    return normalizedURLString(url)
        + (pixels ? QStringLiteral("#t=") + QString::number(*pixels) : QStringLiteral("#full"));
}

QString ImageCache::fileName(const QString& key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString ImageCache::diskPath(const QUrl& url, std::optional<qint64> pixels) const
{
    return m_diskDir + QLatin1Char('/') + fileName(cacheKey(url, pixels));
}

CachedImage ImageCache::remember(const QString& key, QImage image, const QByteArray& bytes, bool animated)
{
    // Only an animated picture keeps its encoded bytes, from which CachedAsyncImage plays it.
    CachedImage entry { std::move(image), animated ? bytes : QByteArray() };
    m_memory.insert(key, entry, memoryCost(entry.image));
    return entry;
}

// A memory hit touches no file; otherwise the calling thread itself waits for the reading and
// decoding.
std::optional<CachedImage> ImageCache::cachedImage(const QUrl& url, std::optional<qint64> pixels)
{
    const QString key = cacheKey(url, pixels);
    if (auto hit = m_memory.object(key))
        return hit;
    const auto bytes = readAndTouch(m_diskDir + QLatin1Char('/') + fileName(key));
    if (!bytes)
        return std::nullopt;
    // The length has already chosen the file, which store() wrote for it, so it is decoded as it
    // is.
    auto image = decode(*bytes, std::nullopt, url);
    if (!image)
        return std::nullopt;
    return remember(key, std::move(*image), *bytes, isAnimatedImageData(*bytes));
}

std::optional<CachedImage> ImageCache::store(const QByteArray& bytes, const QUrl& url, std::optional<qint64> pixels)
{
    // Found out before decoding, since an animated picture is decoded whole whatever length was
    // asked for.
    const bool animated = isAnimatedImageData(bytes);
    // A thumbnail that cannot be made is not made from the whole picture.
    const std::optional<QImage> image = decode(bytes, animated ? std::nullopt : pixels, url);
    if (!image)
        return std::nullopt;
    const QString key = cacheKey(url, pixels);
    CachedImage entry = remember(key, std::move(*image), bytes, animated);
    // At full size the received bytes are kept, without a second lossy encoding. An empty result
    // means the encoding failed: no file is written, but the memory entry stands.
    const QByteArray file = pixels ? jpegData(entry.image, kThumbnailJpegQuality / 100.0) : bytes;
    if (!file.isEmpty())
        writeAtomically(m_diskDir + QLatin1Char('/') + fileName(key), file);
    return entry;
}

void ImageCache::remove(const QUrl& url)
{
    // A replaced picture may keep its address: its thumbnails must go too.
    std::array<std::optional<qint64>, kThumbnailLengths.size() + 1> lengths;
    // The one slot left over stays empty and so names the full-size entry. A thumbnail stored at a
    // length outside kThumbnailLengths would not be found here.
    std::copy(kThumbnailLengths.cbegin(), kThumbnailLengths.cend(), lengths.begin());
    for (const auto& pixels : lengths) {
        const QString key = cacheKey(url, pixels);
        m_memory.remove(key);
        QFile::remove(m_diskDir + QLatin1Char('/') + fileName(key));
    }
}

void ImageCache::pruneDisk(qint64 capBytes)
{
    QDir dir(m_diskDir);
    QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    // Files with other names neither count towards the total nor get deleted.
    files.erase(
        std::remove_if(files.begin(), files.end(), [](const QFileInfo& f) { return !isCacheFileName(f.fileName()); }),
        files.end());
    qint64 total = 0;
    for (const QFileInfo& f : std::as_const(files))
        total += f.size();
    if (total <= capBytes)
        return;
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
    // Oldest first: files of 40, 30 and 50 bytes under a cap of 80 total 120, and removing the
    // first reaches 80 and stops.
    for (const QFileInfo& f : std::as_const(files)) {
        if (total <= capBytes)
            break;
        // A file that can't be removed still counts, so the loop moves on to the next one.
        if (QFile::remove(f.filePath()))
            total -= f.size();
    }
}

namespace {

// The SOFn marker of a JPEG's frame, or 0 for anything else.
int jpegFrameMarker(const QByteArray& b)
{
    if (b.size() < 4 || uchar(b[0]) != 0xFF || uchar(b[1]) != 0xD8)
        return 0;
    qsizetype i = 2;
    // At each turn i stands on a marker's 0xFF; the bound keeps the marker and its two length
    // bytes readable.
    while (i + 4 <= b.size()) {
        if (uchar(b[i]) != 0xFF)
            return 0;
        const uchar marker = uchar(b[i + 1]);
        if (marker == 0xFF) {
            ++i; // fill
            continue;
        }
        // The three exceptions lie in the range but start no frame: Huffman tables, a reserved
        // marker and arithmetic coding conditions.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker;
        // These markers stand alone, with no length behind them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        // The length is big-endian and includes its own two bytes but not the marker's: 00 10
        // means 16, so i moves on by 18.
        const int length = (uchar(b[i + 2]) << 8) | uchar(b[i + 3]);
        if (length < 2)
            return 0;
        i += 2 + length;
    }
    return 0;
}

} // namespace

std::optional<QImage> ImageCache::decode(const QByteArray& bytes, std::optional<qint64> pixels, const QUrl& url)
{
    QSize size;
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        size = QImageReader(&buffer).size();
    }
    // 64-bit sides keep the product from overflowing. The side limit also stops a long, thin
    // picture whose pixel count would pass.
    const auto within
        = [](qint64 w, qint64 h) { return std::max(w, h) <= kMaxDecodeSide && w * h <= kMaxDecodePixels; };
    // A picture whose reader can't tell its size goes on as well; there the reader's allocation
    // limit is the bound.
    if (!size.isValid() || within(size.width(), size.height()))
        return pixels ? downsample(bytes, *pixels) : decodeWhole(bytes);
    // Only a sequential JPEG decodes straight at a half, a quarter or an
    // eighth of its size (a progressive one keeps every coefficient): at
    // full size the largest of those the memory level holds, for a
    // thumbnail at most an eighth, so with the eighth within the bounds.
    const int frame = jpegFrameMarker(bytes);
    if (frame == 0xC0 || frame == 0xC1) {
        const int side = std::max(size.width(), size.height());
        for (int fraction = pixels ? 8 : 2; fraction <= 8; fraction *= 2) {
            // Rounded up as the JPEG decoder does: 1001 at an eighth is (1001 + 7) / 8 = 126.
            const qint64 w = (size.width() + fraction - 1) / fraction;
            const qint64 h = (size.height() + fraction - 1) / fraction;
            // Four bytes a pixel, as memoryCost() counts, so that insert() will not turn the
            // result away.
            if (within(w, h) && w * h * 4 <= kMemoryCostLimit)
                return downsample(bytes, pixels ? *pixels : (side + fraction - 1) / fraction);
        }
    }
    Log::line(QStringLiteral("[ImageCache] A %1 × %2 picture is refused undecoded: %3")
                  .arg(size.width())
                  .arg(size.height())
                  .arg(normalizedURLString(url)));
    return std::nullopt;
}

std::optional<QImage> ImageCache::decodeWhole(const QByteArray& bytes)
{
    applyDecodeLimit();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file, so the picture comes out upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QImage> ImageCache::downsample(const QByteArray& bytes, qint64 maxPixels)
{
    applyDecodeLimit();
    if (maxPixels < 1)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Only ever shrinks: 4000 × 3000 at 256 becomes 256 × 192. The size is the one before
    // orientation is applied, but the bound is square, so a turned picture keeps to it too. A very
    // thin side that would round to 0 is raised to 1.
    if (size.isValid() && std::max(size.width(), size.height()) > maxPixels) {
        // JPEG decodes straight at a fraction of its size; other formats
        // are scaled by the reader after decoding.
        reader.setScaledSize(size.scaled(int(maxPixels), int(maxPixels), Qt::KeepAspectRatio).expandedTo({ 1, 1 }));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Catches a picture whose size was unknown beforehand or whose reader ignored the scaled size.
    if (std::max(image.width(), image.height()) > maxPixels)
        image = image.scaled(int(maxPixels), int(maxPixels), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

bool ImageCache::isAnimatedImageData(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return false;
    // A GIF counts whatever its number of frames; other formats must report more than one.
    return reader.format().toLower().contains("gif") || reader.imageCount() > 1;
}

QSizeF ImageCache::pixelSize(const QImage& image) { return QSizeF(image.size()); }

qint64 ImageCache::memoryCost(const QImage& image)
{
    const QSizeF size = pixelSize(image);
    // Reckoned at four bytes a pixel whatever the format: 100 × 50 costs 20000. Even an empty
    // image costs 4.
    return std::max<qint64>(1, qint64(size.width()) * qint64(size.height())) * 4;
}

namespace {

QByteArray encode(const QImage& image, const char* format, int quality)
{
    if (image.isNull())
        return {};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    // A failed write may leave a partial result in the buffer, so an empty array is returned
    // instead.
    return writer.write(image) ? out : QByteArray();
}

} // namespace

QByteArray jpegData(const QImage& image, double quality)
{
    if (image.isNull())
        return {};
    QImage opaque(image.size(), QImage::Format_RGB32);
    // Else a picture at ratio 2 is drawn into a quarter of its own pixels.
    opaque.setDevicePixelRatio(image.devicePixelRatio());
    // JPEG has no transparency, so see-through parts are laid on white.
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    // Callers give 0 to 1, the writer takes 0 to 100: 0.8 becomes 80, and 1.5 is cut to 100.
    return encode(opaque, "jpeg", int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
}

// The -1 leaves the choice to the format's default; transparency is kept.
QByteArray pngData(const QImage& image) { return encode(image, "png", -1); }
