/*
 * Keeps the redrawn emoji pictures in one map for the whole process and serves them to QML as an
 * image provider. The static functions fill and query the same map that each provider instance
 * reads, so a picture stored once is found from any QML engine. One mutex guards the map.
 */
#include "CustomEmojiPictures.h"

#include <QHash>
#include <QMutex>

namespace {

// The provider may be asked from the scene graph's loader thread.
QMutex& lock()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, QImage>& pictures()
{
    static QHash<QString, QImage> map;
    return map;
}

} // namespace

CustomEmojiPictures::CustomEmojiPictures()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage CustomEmojiPictures::requestImage(const QString& id, QSize* size, const QSize&)
{
    QImage image;
    {
        const QMutexLocker locker(&lock());
        // An unknown key gives a null image.
        image = pictures().value(id);
    }
    if (size)
        *size = image.size();
    return image;
}

// An id of "ab" at size 17 gives "6162-17"; hex leaves no character that would need escaping in a
// URL.
QString CustomEmojiPictures::key(const QString& emojiId, int pointSize)
{
    return QString::fromLatin1(emojiId.toUtf8().toHex()) + QLatin1Char('-') + QString::number(pointSize);
}

QString CustomEmojiPictures::url(const QString& key) { return QStringLiteral("image://customemoji/") + key; }

void CustomEmojiPictures::insert(const QString& key, const QImage& image)
{
    const QMutexLocker locker(&lock());
    pictures().insert(key, image);
}

bool CustomEmojiPictures::contains(const QString& key)
{
    const QMutexLocker locker(&lock());
    return pictures().contains(key);
}
