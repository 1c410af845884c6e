/*
 * Bounds a picture by its header, decodes it no larger than needed and turns a large one into a
 * JPEG copy. storedPicture runs the whole path: refusal, decode, then either the sent bytes or a
 * re-encoded image. Each step opens its own buffer and reader over the bytes, so none depends on
 * where another stopped reading. Two atomics note the decodes and can be read from another thread.
 */
#include "Pictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QThread>

#include <atomic>

namespace devserver {

namespace {

std::atomic<int> decodes { 0 };
std::atomic<QThread*> lastDecodeThread { nullptr };

void open(QBuffer& buffer, QImageReader& reader, const char* format)
{
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    if (format) {
        reader.setFormat(format);
        reader.setDecideFormatFromContent(false);
    }
}

} // namespace

std::optional<QString> pictureRefusal(const QByteArray& data, const char* format)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    QImageReader reader;
    open(buffer, reader, format);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty())
        return QStringLiteral("not a picture");
    // Widened before multiplying, since the product of two large int sides could overflow.
    const qint64 pixels = qint64(size.width()) * size.height();
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide || pixels > kMaxPicturePixels)
        return QStringLiteral("a picture of at most %1 megapixels and %2 pixels a side is taken")
            .arg(kMaxPicturePixels / 1000000)
            .arg(kMaxPictureSide);
    // At 5000 × 1000 = 5,000,000 pixels the data must be at least 4883 bytes; up to 4,194,304
    // pixels no such floor applies.
    if (pixels > kDenseFromPixels && pixels > qint64(data.size()) * kMaxPixelsPerByte)
        return QStringLiteral("%1 bytes cannot hold a picture of %2 × %3 pixels")
            .arg(data.size())
            .arg(size.width())
            .arg(size.height());
    return std::nullopt;
}

QImage decodePicture(const QByteArray& data, const char* format)
{
    // Checked here too, so a direct caller gets a null image and a refused picture is not counted
    // as a decode.
    if (pictureRefusal(data, format))
        return {};
    ++decodes;
    lastDecodeThread = QThread::currentThread();
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    QImageReader reader;
    open(buffer, reader, format);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The box is square, so a picture turned by the auto transform still fits it: 8000 × 6000 is
    // read as 2048 × 1536.
    if (size.width() > kStoredPictureSide || size.height() > kStoredPictureSide)
        reader.setScaledSize(size.scaled(kStoredPictureSide, kStoredPictureSide, Qt::KeepAspectRatio));
    return reader.read();
}

StoredPicture storedPicture(const QByteArray& data)
{
    if (const std::optional<QString> refused = pictureRefusal(data))
        return { {}, *refused };
    QImage image = decodePicture(data);
    if (image.isNull())
        return { {}, QStringLiteral("the picture does not decode within the server's bounds") };
    // One that already fits is kept as it came.
    QByteArray bytes = data;
    // The decoded image may already be scaled down, so the sent size is read from the header
    // again.
    QBuffer header(&bytes);
    header.open(QIODevice::ReadOnly);
    const QSize sent = QImageReader(&header).size();
    if (sent.width() <= kStoredPictureSide && sent.height() <= kStoredPictureSide)
        return { data, {} };
    // A JPEG has no transparency: what was see-through shows white.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        // The unnamed painter ends with this statement, so flat is finished before it is assigned.
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "JPEG", kStoredPictureQuality))
        return { {}, QStringLiteral("the picture could not be stored") };
    return { jpeg, {} };
}

int pictureDecodeCount() { return decodes.load(); }

QThread* lastPictureDecodeThread() { return lastDecodeThread.load(); }

} // namespace devserver
