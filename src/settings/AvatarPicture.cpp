/*
 * Downloads a picture, decodes and shrinks it on a worker thread, and paints it cropped to rounded
 * corners. Each load takes a new generation number, and both later steps, the finished reply and
 * the finished decode, compare theirs with the current one and drop out when a newer load has
 * begun. Item state is changed only on the GUI thread; the worker gets copies.
 */
#include "settings/AvatarPicture.h"

#include "api/HttpSession.h"
#include "ui/images/ImageAddress.h"
#include "ui/images/ImageCache.h"

#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int kTransferTimeoutMs = 60000;

} // namespace

AvatarPicture::AvatarPicture(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

AvatarPicture::~AvatarPicture()
{
    // Raised before abort(), which can emit finished at once: the handler then sees an old
    // generation and leaves the item alone.
    ++m_generation;
    if (m_reply)
        m_reply->abort();
}

void AvatarPicture::setSource(const QUrl& source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    load();
}

void AvatarPicture::setRadius(qreal radius)
{
    // qFuzzyCompare is relative, so a radius of 0 equals only 0 and any real change from it gets
    // through.
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void AvatarPicture::load()
{
    ++m_generation;
    if (m_reply)
        m_reply->abort();
    // The old picture goes at once, so it is not shown under the new address while that loads or
    // after it fails.
    m_image = QImage();
    update();
    // An address that may not be fetched ends here: an empty one is simply no picture, any other
    // is an error.
    if (!images::fetchableUrl(m_source.toString())) {
        setStatus(m_source.isEmpty() ? Status::Null : Status::Error);
        return;
    }
    setStatus(Status::Loading);
    QNetworkRequest request(m_source);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = HttpSession::manager().get(request);
    m_reply = reply;
    const quint64 generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        // Comes before the generation check so that a superseded reply is freed too.
        reply->deleteLater();
        if (generation != m_generation)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            setStatus(Status::Error);
            return;
        }
        // A large photo takes a while to decode: off the GUI thread.
        const QByteArray bytes = reply->readAll();
        // Device pixels, worked out here because the worker must not touch the item: 64 by 64 at a
        // ratio of 2 gives 128 by 128.
        const QSize pixels = (size() * (window() ? window()->devicePixelRatio() : 1.0)).toSize();
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
            watcher->deleteLater();
            // The source may have changed again during the decode, after the first check passed.
            if (generation != m_generation)
                return;
            m_image = watcher->result();
            setStatus(m_image.isNull() ? Status::Error : Status::Ready);
            update();
        });
        watcher->setFuture(QtConcurrent::run([bytes, pixels] {
            ImageCache::applyDecodeLimit();
            const QImage image = QImage::fromData(bytes);
            // An item without a size yet gives no target, so the picture stays at full size and
            // paint() scales it.
            if (image.isNull() || pixels.isEmpty())
                return image;
            // Covers the target and keeps the proportions: 400 by 200 for a 100 by 100 target
            // becomes 200 by 100, and paint() crops the rest.
            return image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        }));
    });
}

void AvatarPicture::paint(QPainter* painter)
{
    if (m_image.isNull())
        return;
    const QRectF bounds = boundingRect();
    // Fill the square: crop the longer side in the middle.
    const QSizeF scaled = QSizeF(m_image.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
    // The visible part in image pixels. For a 200 by 100 image in a 100 by 100 item it is 100 by
    // 100, and the source rectangle starts at x = 50.
    const QSizeF cut(m_image.width() * bounds.width() / scaled.width(),
                     m_image.height() * bounds.height() / scaled.height());
    const QRectF source((m_image.width() - cut.width()) / 2, (m_image.height() - cut.height()) / 2, cut.width(),
                        cut.height());
    QPainterPath corners;
    corners.addRoundedRect(bounds, m_radius, m_radius);
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter->setClipPath(corners);
    painter->drawImage(bounds, m_image, source);
}

void AvatarPicture::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}
