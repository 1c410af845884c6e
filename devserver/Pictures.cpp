#include "Pictures.h"

#include <QBuffer>
#include <QImageReader>

#include <atomic>

namespace devserver {

namespace {

std::atomic<int> decodes { 0 };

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
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide
        || qint64(size.width()) * size.height() > kMaxPicturePixels)
        return QStringLiteral("a picture of at most %1 pixels is taken").arg(kMaxPicturePixels);
    return std::nullopt;
}

QImage decodePicture(const QByteArray& data, const char* format)
{
    if (pictureRefusal(data, format))
        return {};
    ++decodes;
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    QImageReader reader;
    open(buffer, reader, format);
    return reader.read();
}

int pictureDecodeCount() { return decodes.load(); }

} // namespace devserver
