#include "LocalThumbnailProvider.h"

#include "chat/ChatViewModel.h"

#include <QCoreApplication>
#include <QThread>
#include <QUrl>

namespace {

// The cache lives on the main thread; a loader thread asks it there.
QImage lookUp(const QString& attachmentId)
{
    QImage image;
    const auto read = [&] { image = ChatViewModel::thumbnailCache().value(attachmentId); };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        read();
    else
        QMetaObject::invokeMethod(app, read, Qt::BlockingQueuedConnection);
    return image;
}

} // namespace

LocalThumbnailProvider::LocalThumbnailProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage LocalThumbnailProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage image = lookUp(QUrl::fromPercentEncoding(id.toUtf8()));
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
