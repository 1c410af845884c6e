#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace devserver {

// The seeded pictures beyond the plain PNGs, made the same way on every
// start: each kind the client's image cache treats differently.
namespace SeedPictures {

// 96 × 48 as stored, with an EXIF orientation that turns it to 48 × 96.
QByteArray rotatedJpeg();
// 64 × 64, its right half fully transparent.
QByteArray transparentPng();
// 24 × 24, three frames, looping.
QByteArray animatedGif();
// A 4000 × 3000 photo-like JPEG (made once, on first use).
QByteArray largePhoto();
inline constexpr int kLargeWidth = 4000;
inline constexpr int kLargeHeight = 3000;

// A GIF of `frames` (width × height indices into `palette`, at most 128
// colours), each shown `delayCs` hundredths of a second, looping.
QByteArray gif(int width, int height, const QList<QByteArray>& frames, const QList<quint32>& palette, int delayCs);

// Three seconds of a test pattern, 320 × 240, VP8 in WebM, and its first
// frame as a PNG; made by seed/make-test-video.sh.
QByteArray testVideo();
QByteArray testVideoPoster();

struct Served {
    QByteArray bytes;
    QByteArray mimeType;
};
// The picture behind a name under /seed-media/, if the name is one.
std::optional<Served> serve(const QString& name);

} // namespace SeedPictures

} // namespace devserver
