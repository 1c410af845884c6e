/*
 * Keeps pictures in a process-wide table and serves them to Qt Quick by key. Storing and dropping
 * are static, so they need no provider instance, and each instance answers from the same table.
 * One mutex guards both the table and the key counter.
 */
#include "feedback/FeedbackScreenshotProvider.h"

#include <QHash>
#include <QMutex>

namespace {

// Qt may ask from its loader thread.
QMutex s_mutex;
QHash<QString, QImage> s_images;
quint64 s_nextKey = 1;

} // namespace

FeedbackScreenshotProvider::FeedbackScreenshotProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage FeedbackScreenshotProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage image;
    {
        QMutexLocker lock(&s_mutex);
        // An unknown or dropped key gives a null image. The copy shares its pixels, so scaling can
        // run outside the lock.
        image = s_images.value(id);
    }
    if (size)
        *size = image.size();
    if (image.isNull())
        return image;
    // A side of 0 follows the other; the picture is never enlarged.
    const int w = requestedSize.width();
    const int h = requestedSize.height();
    // A 1600x900 picture asked for at 400x400 comes out as 400x225.
    if (w > 0 && h > 0 && (w < image.width() || h < image.height()))
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    else if (w > 0 && w < image.width())
        image = image.scaledToWidth(w, Qt::SmoothTransformation);
    else if (h > 0 && h < image.height())
        image = image.scaledToHeight(h, Qt::SmoothTransformation);
    return image;
}

QString FeedbackScreenshotProvider::put(const QImage& image)
{
    QMutexLocker lock(&s_mutex);
    const QString key = QString::number(s_nextKey++);
    s_images.insert(key, image);
    return key;
}

void FeedbackScreenshotProvider::drop(const QString& key)
{
    QMutexLocker lock(&s_mutex);
    s_images.remove(key);
}
