/*
 * Builds multipart form bodies in memory, each as one byte array with CRLF line ends. The helpers
 * append to the caller's buffer, so the order of calls is the order on the wire, and close() has
 * to come last. One boundary serves a whole body, and the request's Content-Type header must name
 * the same one for the server to find the parts.
 */
#include "Multipart.h"

#include <QRegularExpression>
#include <QUuid>

namespace Multipart {

namespace {

constexpr QByteArrayView kCRLF { "\r\n" };

void openPart(QByteArray& out, const QByteArray& boundary)
{
    out += "--";
    out += boundary;
    out += kCRLF;
}

void fileHeaders(QByteArray& out, QByteArrayView name, const QByteArray& quotedName, const QByteArray& type)
{
    out += "Content-Disposition: form-data; name=\"";
    out += name;
    out += "\"; filename=\"";
    out += quotedName;
    out += "\"";
    out += kCRLF;
    out += "Content-Type: ";
    out += type;
    out += kCRLF;
    // This second CRLF is the empty line that ends the headers; without it the content's first
    // bytes would be read as headers.
    out += kCRLF;
}

void fieldPart(QByteArray& out, const QByteArray& boundary, QByteArrayView name, qint64 value)
{
    openPart(out, boundary);
    out += "Content-Disposition: form-data; name=\"";
    out += name;
    out += "\"";
    out += kCRLF;
    out += kCRLF;
    out += QByteArray::number(value);
    out += kCRLF;
}

void close(QByteArray& out, const QByteArray& boundary)
{
    out += "--";
    out += boundary;
    out += "--";
    out += kCRLF;
}

} // namespace

QByteArray newBoundary() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1(); }

// Works on UTF-8 bytes, where no byte of a multi-byte character can equal one of the three escaped
// ones: a"é.png becomes a%22é.png.
QByteArray quotedFileName(const QString& fileName)
{
    QByteArray out;
    const QByteArray utf8 = fileName.toUtf8();
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray contentType(const QString& mimeType)
{
    // RFC 9110 tokens on both sides of the slash, nothing else.
    static const QRegularExpression form(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+/[!#$%&'*+.^_`|~0-9A-Za-z-]+$"));
    // Parameters do not fit the form, so "image/png; q=1" falls back to the generic type while
    // "image/png" passes.
    if (form.match(mimeType).hasMatch())
        return mimeType.toLatin1();
    return QByteArrayLiteral("application/octet-stream");
}

QByteArray imageBody(const QByteArray& boundary, QByteArrayView partName, const QString& fileName,
                     const QByteArray& jpeg)
{
    QByteArray out;
    // The extra 256 bytes are room for delimiters and headers; a longer file name only makes the
    // array grow.
    out.reserve(jpeg.size() + 256);
    openPart(out, boundary);
    fileHeaders(out, partName, quotedFileName(fileName), QByteArrayLiteral("image/jpeg"));
    out += jpeg;
    // This CRLF belongs to the delimiter that follows, not to the image data.
    out += kCRLF;
    close(out, boundary);
    return out;
}

QByteArray attachmentBody(const QByteArray& boundary, const Attachment& a)
{
    QByteArray out;
    out.reserve(a.data.size() + (a.thumbnail ? a.thumbnail->size() : 0) + 512);
    openPart(out, boundary);
    fileHeaders(out, "file", quotedFileName(a.fileName), contentType(a.mimeType));
    out += a.data;
    out += kCRLF;
    if (a.thumbnail) {
        openPart(out, boundary);
        fileHeaders(out, "thumbnail", QByteArrayLiteral("thumb.jpg"), QByteArrayLiteral("image/jpeg"));
        out += *a.thumbnail;
        out += kCRLF;
    }
    // Tests whether a value is present, not whether it is nonzero, so a width of 0 is still sent.
    if (a.width)
        fieldPart(out, boundary, "width", *a.width);
    if (a.height)
        fieldPart(out, boundary, "height", *a.height);
    close(out, boundary);
    return out;
}

} // namespace Multipart
