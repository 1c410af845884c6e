/*
 * Fetches a picture through the shared image cache and paints it centred in the item. Changes to
 * the address, size, mask or corner lead to reload, which builds a cache key, then either takes
 * the cached picture or waits for the cache's signal. The key remembered last tells which answer
 * still belongs to this item.
 */
#include "message/images/CachedImageItem.h"

#include "message/images/ImageAddress.h"
#include "message/images/ImageCache.h"

#include <QPainter>

CachedImageItem::CachedImageItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void CachedImageItem::setSource(const QString& source)
{
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    reload();
}

void CachedImageItem::setTargetSize(qreal size)
{
    if (qFuzzyCompare(m_targetSize, size))
        return;
    m_targetSize = size;
    Q_EMIT targetSizeChanged();
    reload();
}

void CachedImageItem::setFillMode(FillMode mode)
{
    if (m_fillMode == mode)
        return;
    m_fillMode = mode;
    Q_EMIT fillModeChanged();
    // The fill mode is applied while painting and is not part of the request, so a repaint is
    // enough.
    update();
}

void CachedImageItem::setMask(Mask mask)
{
    if (m_mask == mask)
        return;
    m_mask = mask;
    Q_EMIT maskChanged();
    // The mask is cut into the cached picture, so another mask means another request.
    reload();
}

void CachedImageItem::setCornerFraction(qreal fraction)
{
    if (qFuzzyCompare(m_cornerFraction, fraction))
        return;
    m_cornerFraction = fraction;
    Q_EMIT cornerFractionChanged();
    reload();
}

void CachedImageItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    reload();
}

void CachedImageItem::reload()
{
    // Setters run one by one during creation; waiting for completion avoids a request for each
    // half-set state.
    if (!isComponentComplete())
        return;
    // Drops the wait for an earlier request, whose download goes on and can still fill the cache.
    QObject::disconnect(m_waiting);
    const std::optional<QUrl> url = images::fetchableUrl(m_source);
    if (!url) {
        m_key.clear();
        setImage({});
        return;
    }
    ImageRequest request;
    request.url = *url;
    request.pixelSize = images::targetPixelSize(m_targetSize);
    // The cast relies on Mask and ImageMask listing their values in the same order.
    request.mask = ImageMask(m_mask);
    // Zero for the other masks keeps an unused fraction from splitting the cache key.
    request.cornerFraction = m_mask == RoundedSquare ? m_cornerFraction : 0;
    const QString key = request.key();
    // The old picture stays if the key is unchanged. Target sizes 40 and 45 both map to 128
    // pixels, for example, so no flicker occurs.
    if (key != m_key)
        setImage({});
    m_key = key;
    ImageCache& cache = ImageCache::shared();
    if (const std::optional<QImage> hit = cache.cached(key)) {
        setImage(*hit);
        return;
    }
    // Connected before the request so that no answer can be missed. The signal reaches every
    // waiting item, hence the key check.
    m_waiting = connect(&cache, &ImageCache::loaded, this, [this](const QString& loadedKey, const QImage& image) {
        if (loadedKey != m_key)
            return;
        QObject::disconnect(m_waiting);
        setImage(image);
    });
    cache.request(request);
}

void CachedImageItem::setImage(const QImage& image)
{
    // Read before the assignment, so that hasImageChanged goes out only when a picture appears or
    // disappears.
    const bool had = hasImage();
    m_image = image;
    update();
    if (had != hasImage())
        Q_EMIT hasImageChanged();
}

void CachedImageItem::paint(QPainter* painter)
{
    if (m_image.isNull())
        return;
    const QRectF bounds = boundingRect();
    QSizeF drawn = m_image.size();
    // A 200x100 picture in a 50x50 item becomes 100x50 with Fill, losing 25 at each side to the
    // clip, and 50x25 with Fit.
    drawn.scale(bounds.size(), m_fillMode == Fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), drawn);
    target.moveCenter(bounds.center());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipRect(bounds);
    painter->drawImage(target, m_image);
}
