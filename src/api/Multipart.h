#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Multipart form bodies of the upload routes, byte for byte.
namespace Multipart {

// A fresh boundary: an upper-case UUID with hyphens (36 characters).
QByteArray newBoundary();

// File names go inside a quoted header value: '"', CR and LF are escaped
// the way browsers do it (%22, %0D, %0A) so a name cannot end the header.
QByteArray quotedFileName(const QString& fileName);
// The MIME type when it is of the form type/subtype, else
// application/octet-stream.
QByteArray contentType(const QString& mimeType);

// One JPEG part named `partName` (avatar, channel picture).
QByteArray imageBody(const QByteArray& boundary, QByteArrayView partName, const QString& fileName,
                     const QByteArray& jpeg);

struct Attachment {
    QByteArray data;
    QString fileName;
    QString mimeType;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QByteArray> thumbnail;
};
// Parts in the order file, thumbnail, width, height.
QByteArray attachmentBody(const QByteArray& boundary, const Attachment& attachment);

} // namespace Multipart
