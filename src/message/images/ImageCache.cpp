/*
 * Downloads, decodes and keeps pictures for the items that ask for them. A caller looks in the
 * memory first, then listens for the loaded signal and makes a request; the request itself does
 * not look in the memory. Each fetch awaits the network reply, then a decode on a worker thread,
 * and finally stores and announces the result.
 */
#include "message/images/ImageCache.h"

#include "api/HttpSession.h"
#include "model/Log.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

QString ImageRequest::key() const
{
    // The arguments go into one arg call, so percent sequences in the address are not taken for
    // placeholders. A missing pixel size is written as 0.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(url.toString(), QString::number(pixelSize.value_or(0)), QString::number(int(mask)),
             QString::number(cornerFraction));
}

ImageCache::ImageCache(QObject* parent)
    : QObject(parent)
    , m_memory(kMemoryCostKiB)
{
}

ImageCache& ImageCache::shared()
{
    // A child of the application object, so it is deleted with it. The QPointer then turns null
    // and a later call creates a new cache.
    static QPointer<ImageCache> instance;
    if (!instance)
        instance = new ImageCache(QCoreApplication::instance());
    return *instance;
}

std::optional<QImage> ImageCache::cached(const QString& key) const
{
    // Returns a QImage copy that shares its pixels and stays valid if the cache evicts the entry.
    if (const QImage* image = m_memory.object(key))
        return *image;
    return std::nullopt;
}

void ImageCache::request(const ImageRequest& request)
{
    const QString key = request.key();
    if (m_inFlight.contains(key))
        return;
    // Marked before the fetch starts, so a second request for the key joins the running one
    // through the shared signal.
    m_inFlight.insert(key);
    ++m_fetchCount;
    fetch(QPointer(this), request);
}

// Static with its parameters held by value, because the cache may be destroyed while the coroutine
// is suspended.
QCoro::Task<void> ImageCache::fetch(QPointer<ImageCache> self, ImageRequest request)
{
    const QString key = request.key();
    QNetworkRequest networkRequest(request.url);
    // Redirects are followed, but not from https to http.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = HttpSession::manager().get(networkRequest);
    co_await reply;
    reply->deleteLater();
    // Without an HTTP response the attribute is missing and reads as 0, which counts as a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage image;
    if (status >= 200 && status < 300) {
        const QByteArray bytes = reply->readAll();
        image = co_await QtConcurrent::run(&ImageCache::decode, bytes, request.pixelSize, request.mask,
                                           request.cornerFraction);
    }
    if (!self)
        co_return;
    self->m_inFlight.remove(key);
    // The cache owns the copy. Costs are in KiB, at least 1: a 512x512 picture with 4 bytes per
    // pixel costs 1024, so 48 of them fit. Failures are not stored, so a later request tries
    // again.
    if (!image.isNull())
        self->m_memory.insert(key, new QImage(image), int(std::max<qsizetype>(1, image.sizeInBytes() / 1024)));
    Q_EMIT self->loaded(key, image);
}

QImage ImageCache::decode(const QByteArray& bytes, std::optional<int> pixelSize, ImageMask mask, double cornerFraction)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    // Pictures are only ever scaled down, and those whose size the reader cannot tell beforehand
    // are read in full. A 4000x3000 picture with limit 256 is read as 256x192.
    if (pixelSize && full.isValid()) {
        const int longer = std::max(full.width(), full.height());
        if (longer > *pixelSize)
            reader.setScaledSize(full.scaled(*pixelSize, *pixelSize, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull() || mask == ImageMask::none)
        return image;

    // The shorter side sets the square: 256x192 gives side 192, starting at x = 32. A masked
    // result can thus be smaller than the pixel size asked for.
    const int side = std::min(image.width(), image.height());
    const QRect square((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    if (mask == ImageMask::circle)
        clip.addEllipse(QRectF(0, 0, side, side));
    else
        clip.addRoundedRect(QRectF(0, 0, side, side), side * cornerFraction, side * cornerFraction);
    p.setClipPath(clip);
    p.drawImage(QPoint(0, 0), image, square);
    // Painting has to be finished before the image is handed on.
    p.end();
    return out;
}
