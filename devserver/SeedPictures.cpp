/*
 * Makes the seeded media in memory and hands it out by name. Qt paints and encodes the still
 * pictures, the GIF is put together byte by byte with CodeWriter, and the video and its poster
 * come from resources built into the program. serve ties a name to its bytes and MIME type. The
 * large photo is kept after its first use, while the other painted pictures are made anew on each
 * call.
 */
#include "SeedPictures.h"

#include "Conversations.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <mutex>

namespace devserver::SeedPictures {

namespace {

// A resource that cannot be opened gives empty bytes, not an error.
QByteArray fromResource(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A quality of -1 leaves the choice to the format's own default. For JPEG the transformation is
// stored as an orientation tag and the pixels stay as they are. A failed write gives empty bytes.
QByteArray write(const QImage& image, const char* format, int quality = -1,
                 QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setTransformation(transformation);
    return writer.write(image) ? out : QByteArray();
}

// LSB-first bit packing into GIF sub-blocks.
class CodeWriter {
public:
    // New codes go in above the bits still waiting, and full bytes leave from the bottom. At most
    // 7 bits wait between calls, so an 8-bit code brings the store to 15 at most.
    void put(quint32 code, int width)
    {
        m_bits |= quint64(code) << m_count;
        m_count += width;
        while (m_count >= 8) {
            m_bytes.append(char(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    // Pads the last bits to a byte, cuts the data into pieces of at most 255, the most a length
    // byte can state, and ends with an empty block. The 582 codes of a 24 × 24 frame go out as
    // 255, 255 and 72. Call it once, after the last put, as the leftover bits are not cleared.
    QByteArray blocks()
    {
        if (m_count > 0)
            m_bytes.append(char(m_bits & 0xFF));
        QByteArray out;
        for (qsizetype i = 0; i < m_bytes.size(); i += 255) {
            const QByteArray part = m_bytes.mid(i, 255);
            out.append(char(part.size()));
            out.append(part);
        }
        out.append('\0');
        return out;
    }

private:
    QByteArray m_bytes;
    quint64 m_bits = 0;
    int m_count = 0;
};

// GIF numbers go low byte first: 300 becomes 0x2C 0x01.
void little16(QByteArray& out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

} // namespace

QByteArray gif(int width, int height, const QList<QByteArray>& frames, const QList<quint32>& palette, int delayCs)
{
    // Every pixel is its own code; a clear code before the table would grow
    // keeps the code width fixed, so no compression is needed.
    constexpr int kMinCodeSize = 7;
    constexpr quint32 kClear = 1u << kMinCodeSize, kEnd = kClear + 1;
    constexpr int kWidth = kMinCodeSize + 1;
    // 125 pixels between clear codes. A decoder adds an entry for each pixel after the first, from
    // 130 up, so a run ends at 253. At 256 it would start to read 9-bit codes and lose its place.
    constexpr int kRun = (1 << kMinCodeSize) - 3;
    QByteArray out("GIF89a");
    little16(out, width);
    little16(out, height);
    out.append(char(0xF6)); // global table of 128 colours
    out.append('\0');
    out.append('\0');
    // The table must have exactly 128 entries, so a short palette is filled up with black and a
    // longer one is cut.
    for (int i = 0; i < 128; ++i) {
        const quint32 rgb = i < palette.size() ? palette.at(i) : 0;
        out.append(char((rgb >> 16) & 0xFF));
        out.append(char((rgb >> 8) & 0xFF));
        out.append(char(rgb & 0xFF));
    }
    // The length is given because the block contains zero bytes, at which a plain string would
    // end. The loop count in it is 0, which means endless.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const QByteArray& frame : frames) {
        out.append("\x21\xF9\x04\x04", 4);
        little16(out, delayCs);
        out.append("\x00\x00", 2);
        out.append(',');
        // Each frame starts at the corner and covers the whole picture, so frames must hold width
        // × height indices.
        little16(out, 0);
        little16(out, 0);
        little16(out, width);
        little16(out, height);
        out.append('\0');
        out.append(char(kMinCodeSize));
        CodeWriter codes;
        for (qsizetype i = 0; i < frame.size(); ++i) {
            if (i % kRun == 0)
                codes.put(kClear, kWidth);
            // The mask keeps a pixel below the control codes: an index of 128 would otherwise be
            // read as a clear.
            codes.put(quint8(frame.at(i)) & 0x7F, kWidth);
        }
        codes.put(kEnd, kWidth);
        out.append(codes.blocks());
    }
    out.append(';');
    return out;
}

QByteArray rotatedJpeg()
{
    // Red on the left, blue on the right as stored; a quarter turn clockwise
    // puts red on top.
    QImage image(96, 48, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    // The painter is a temporary and ends with this statement, so the image is free when it is
    // encoded.
    QPainter(&image).fillRect(0, 0, 48, 48, QColor(255, 0, 0));
    return write(image, "jpeg", 90, QImageIOHandler::TransformationRotate90);
}

QByteArray transparentPng()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(0, 0, 32, 64, QColor(0, 160, 90));
    return write(image, "png");
}

QByteArray animatedGif()
{
    constexpr int kSide = 24;
    QList<QByteArray> frames;
    for (int f = 0; f < 3; ++f) {
        // Frame f shows a stripe eight pixels wide: in frame 1 the pixels with x from 8 to 15 get
        // colour 2 and the rest colour 0.
        QByteArray pixels(kSide * kSide, char(0));
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                pixels[y * kSide + x] = char(x / 8 == f ? 1 + f : 0);
        frames.append(pixels);
    }
    return gif(kSide, kSide, frames, { 0xF4F4F4, 0xFF6B00, 0x2E86DE, 0x27AE60 }, 30);
}

QByteArray largePhoto()
{
    static QByteArray bytes;
    static std::once_flag once;
    // Callers that arrive together wait for one rendering, and later ones get the kept bytes.
    std::call_once(once, [] {
        QImage image(kLargeWidth, kLargeHeight, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, kLargeHeight);
        sky.setColorAt(0, QColor(40, 90, 160));
        sky.setColorAt(0.6, QColor(250, 190, 120));
        sky.setColorAt(1, QColor(60, 50, 40));
        painter.fillRect(image.rect(), sky);
        // Some detail, so that the JPEG is photo-sized rather than flat.
        quint32 state = 0x9E3779B9u;
        for (int i = 0; i < 4000; ++i) {
            // A xorshift sequence from a fixed start, so the same rectangles are painted in each
            // run.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int x = int(state % kLargeWidth), y = int((state >> 8) % kLargeHeight);
            painter.fillRect(x, y, 4 + int(state % 90), 4 + int((state >> 4) % 60),
                             QColor::fromRgb(state | 0xFF000000u));
        }
        // Ended by hand, because the painter would otherwise still hold the image while it is
        // encoded.
        painter.end();
        bytes = write(image, "jpeg", 85);
    });
    return bytes;
}

QByteArray testVideo() { return fromResource(QStringLiteral(":/devserver/seed/test-pattern.webm")); }

QByteArray testVideoPoster() { return fromResource(QStringLiteral(":/devserver/seed/test-pattern-poster.png")); }

std::optional<Served> serve(const QString& name)
{
    // "signed-" names stand for addresses whose query changes per reply.
    const QString base = name.startsWith(QLatin1StringView("signed-")) ? name.mid(7) : name;
    if (base == QLatin1StringView("rotated.jpg"))
        return Served { rotatedJpeg(), "image/jpeg" };
    if (base == QLatin1StringView("transparent.png"))
        return Served { transparentPng(), "image/png" };
    if (base == QLatin1StringView("animated.gif"))
        return Served { animatedGif(), "image/gif" };
    if (base == QLatin1StringView("test-pattern.webm"))
        return Served { testVideo(), "video/webm" };
    if (base == QLatin1StringView("test-pattern-poster.png"))
        return Served { testVideoPoster(), "image/png" };
    if (base == QLatin1StringView("large-photo.jpg"))
        return Served { largePhoto(), "image/jpeg" };
    // Must stay below the exact names: "transparent.png" ends in ".png" too and would get a plain
    // seed image here.
    if (base.endsWith(QLatin1StringView(".png")) && base.size() <= 64)
        return Served { seedImage(base), "image/png" };
    return std::nullopt;
}

} // namespace devserver::SeedPictures
