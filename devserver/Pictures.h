#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

class QThread;

namespace devserver {

// Avatars and channel pictures come at the size cameras make (50 megapixels
// and more). What no real picture is, more pixels than the bounds or than its
// bytes could hold, is refused from the header before anything is decoded.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr qint64 kMaxPicturePixels = 64LL * 1024 * 1024;
// Above this many pixels a picture must bring at least a byte for every
// kMaxPixelsPerByte of them: a flat PNG packs about 350, a flat JPEG about
// 90, a photo a few; a few hundred bytes claiming millions is a bomb.
inline constexpr qint64 kDenseFromPixels = 4LL * 1024 * 1024;
inline constexpr qint64 kMaxPixelsPerByte = 1024;
// Qt's allocation limit for one decoded image: a picture at the pixel bound
// in 32 bits fits it.
inline constexpr int kPictureDecodeLimitMiB = 256;
// The copy kept and served for display: its longer side at most this.
inline constexpr int kStoredPictureSide = 2048;
inline constexpr int kStoredPictureQuality = 85;

// Why the picture is refused (not one of `format`, when given, or claiming
// more pixels than the bounds), or nothing. Reads the header only.
std::optional<QString> pictureRefusal(const QByteArray& data, const char* format = nullptr);
// Decodes a picture that passed the check at most kStoredPictureSide on its
// longer side (a JPEG decodes at that scale, so a large one stays cheap); a
// null image when it does not decode.
QImage decodePicture(const QByteArray& data, const char* format = nullptr);

// The copy kept for display, made off the server's thread: the bytes as they
// came when the picture fits kStoredPictureSide, else a JPEG at that size;
// or why the picture was refused.
struct StoredPicture {
    QByteArray jpeg;
    QString refusal;
};
StoredPicture storedPicture(const QByteArray& data);

// How many pictures were decoded so far, and on which thread the last one
// was, for tests.
int pictureDecodeCount();
QThread* lastPictureDecodeThread();

} // namespace devserver
