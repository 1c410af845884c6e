#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace devserver {

// Pictures the server takes are read on its one thread: their claimed size
// is checked from the header before anything is decoded.
inline constexpr int kMaxPictureSide = 8192;
inline constexpr qint64 kMaxPicturePixels = 4096LL * 4096;

// Why the picture is refused (not one of `format`, when given, or claiming
// more pixels than the bounds), or nothing. Reads the header only.
std::optional<QString> pictureRefusal(const QByteArray& data, const char* format = nullptr);
// Decodes a picture that passed the check; a null image when it does not.
QImage decodePicture(const QByteArray& data, const char* format = nullptr);
// How many pictures were decoded so far, for tests.
int pictureDecodeCount();

} // namespace devserver
