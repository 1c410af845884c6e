#include "LocalThumbnailProvider.h"

#include "chat/ChatSharedState.h"

#include <QUrl>

LocalThumbnailProvider::LocalThumbnailProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

// Read here on the image thread: a wait for the main thread would hang the
// engine's teardown there, which waits for this thread.
QImage LocalThumbnailProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage image = LocalThumbnails::shared().value(QUrl::fromPercentEncoding(id.toUtf8()));
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}

QString LocalThumbnailProvider::urlFor(const QString& attachmentId)
{
    return QStringLiteral("image://") + kName + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(attachmentId));
}
