#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <array>

// Pictures far larger decoded than sent, made without holding them whole.
namespace HugePicture {

namespace detail {

inline quint32 crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(body), crc.data());
    return out + body + crc;
}

// Deflate's bits: values least significant first, Huffman codes most.
struct Bits {
    QByteArray out;
    quint32 acc = 0;
    int count = 0;
    void put(quint32 value, int n)
    {
        acc |= value << count;
        count += n;
        while (count >= 8) {
            out.append(char(acc & 0xFF));
            acc >>= 8;
            count -= 8;
        }
    }
    void code(quint32 code, int n)
    {
        quint32 reversed = 0;
        for (int i = 0; i < n; ++i)
            reversed |= ((code >> i) & 1u) << (n - 1 - i);
        put(reversed, n);
    }
};

// A zlib stream of `size` zero bytes: one literal, then copies of it
// 258 at a time, in one block of fixed codes.
inline QByteArray zeros(qint64 size)
{
    Bits bits;
    bits.put(1, 1); // the last block
    bits.put(1, 2); // fixed codes
    bits.code(0x30, 8); // literal 0
    for (qint64 i = 0; i < (size - 1) / 258; ++i) {
        bits.code(0xC5, 8); // length 258
        bits.code(0, 5); // distance 1
    }
    for (qint64 i = 0; i < (size - 1) % 258; ++i)
        bits.code(0x30, 8);
    bits.code(0, 7); // end of block
    if (bits.count > 0)
        bits.out.append(char(bits.acc & 0xFF));
    // Adler-32 of zeros: the first sum stays 1, the second counts the bytes.
    QByteArray adler(4, '\0');
    qToBigEndian(quint32((size % 65521) << 16 | 1), adler.data());
    return QByteArray("\x78\x01", 2) + bits.out + adler;
}

} // namespace detail

// A black grey-scale PNG: 12,000 × 4,000 is 46 MiB decoded (183 MiB as the
// decoder's limit counts it, four bytes a pixel), 300 KB sent.
inline QByteArray greyPng(quint32 width, quint32 height)
{
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // 8 bits
    header[9] = 0; // grey
    // A filter byte before each row, all zero as the pixels are.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + detail::chunk("IHDR", header)
        + detail::chunk("IDAT", detail::zeros(qint64(height) * (width + 1))) + detail::chunk("IEND", {});
}

// A small real JPEG whose frame header claims another size; sequential, or
// progressive.
inline QByteArray jpegClaiming(int width, int height, bool progressive = false)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(50);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    const qsizetype sof = out.indexOf(progressive ? "\xFF\xC2" : "\xFF\xC0");
    if (sof < 0)
        return {};
    // Marker, length (2), precision (1), then height and width.
    out[sof + 5] = char(height >> 8);
    out[sof + 6] = char(height & 0xFF);
    out[sof + 7] = char(width >> 8);
    out[sof + 8] = char(width & 0xFF);
    return out;
}

} // namespace HugePicture
