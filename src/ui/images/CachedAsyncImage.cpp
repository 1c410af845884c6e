/*
 * Shows a remote picture as one scene graph node. A change of address, target size, window,
 * visibility or pixel ratio goes through refresh() to the load controller; its answer comes back
 * through applyImage(), which sets the current frame and, for an animated picture, a movie that
 * keeps replacing it. updatePaintNode() then turns the frame into a texture, and m_frameDirty
 * tells it when the present texture is out of date. While there is no picture, syncPlaceholder()
 * keeps one placeholder instance in its stead.
 */
#include "CachedAsyncImage.h"

#include "platform/ThreadHandover.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

CachedAsyncImage::CachedAsyncImage(QQuickItem* parent)
    : QQuickItem(parent)
{
    // Without this flag the scene graph never calls updatePaintNode().
    setFlag(ItemHasContents);
    connect(&m_controller, &ImageLoadController::imageChanged, this, &CachedAsyncImage::applyImage);
    connect(&m_controller, &ImageLoadController::statusChanged, this, [this] {
        syncPlaceholder();
        Q_EMIT statusChanged();
    });
}

CachedAsyncImage::~CachedAsyncImage() = default;

void CachedAsyncImage::setUrl(const QUrl& url)
{
    if (url == m_url)
        return;
    m_url = url;
    Q_EMIT urlChanged();
    refresh();
}

void CachedAsyncImage::setTargetSize(QSizeF size)
{
    if (size == m_targetSize)
        return;
    m_targetSize = size;
    Q_EMIT targetSizeChanged();
    refresh();
}

void CachedAsyncImage::setContentMode(ContentMode mode)
{
    if (mode == m_contentMode)
        return;
    m_contentMode = mode;
    Q_EMIT contentModeChanged();
    repaint();
}

void CachedAsyncImage::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    // The corners are part of the texture, so a new radius needs a new texture even at an
    // unchanged size.
    m_frameDirty = true;
    Q_EMIT radiusChanged();
    repaint();
}

void CachedAsyncImage::setPlaceholder(QQmlComponent* component)
{
    if (component == m_placeholder)
        return;
    if (m_placeholderItem)
        m_placeholderItem->deleteLater();
    m_placeholder = component;
    Q_EMIT placeholderChanged();
    syncPlaceholder();
}

qreal CachedAsyncImage::scale() const
{
    // Until the item has a window the application's ratio stands in; 0 stands for an unknown
    // scale, as in images::targetPixelSize().
    if (QQuickWindow* w = window())
        return w->effectiveDevicePixelRatio();
    return qGuiApp ? qGuiApp->devicePixelRatio() : 0;
}

void CachedAsyncImage::componentComplete()
{
    // The base call comes first: it makes isComponentComplete() true, without which refresh()
    // returns at once.
    QQuickItem::componentComplete();
    refresh();
}

void CachedAsyncImage::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged || change == ItemDevicePixelRatioHasChanged)
        refresh();
}

void CachedAsyncImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    // The request depends on targetSize and not on the item's geometry, so a resize draws again
    // without loading again.
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    repaint();
    if (m_placeholderItem)
        m_placeholderItem->setSize(newGeometry.size());
}

void CachedAsyncImage::refresh()
{
    // QML sets the properties one after another; waiting for the end sends one request with all of
    // them instead of several half-filled ones.
    if (!isComponentComplete())
        return;
    m_controller.setRequest(m_url, m_targetSize, scale());
    m_controller.setOnScreen(window() && isVisible());
    syncPlaceholder();
}

void CachedAsyncImage::applyImage()
{
    // Dropping the old movie first ends its frameChanged connection, so it can't overwrite m_frame
    // with a frame of the former picture.
    m_movie.reset();
    const auto& shown = m_controller.image();
    if (shown && shown->isAnimated()) {
        // The movie reads from this buffer for as long as it plays, so it owns it. The buffer
        // holds its own share of the bytes, which thus outlast the controller's picture.
        auto* buffer = new QBuffer;
        buffer->setData(shown->animatedData);
        buffer->open(QIODevice::ReadOnly);
        m_movie = std::make_unique<QMovie>();
        buffer->setParent(m_movie.get());
        m_movie->setDevice(buffer);
        m_movie->setCacheMode(QMovie::CacheAll);
        connect(m_movie.get(), &QMovie::frameChanged, this, [this] {
            m_frame = m_movie->currentImage();
            m_frameDirty = true;
            repaint();
        });
        m_movie->start();
    }
    // Set for an animated picture too, so there is something to draw even if the movie delivers no
    // frame.
    m_frame = shown ? shown->image : QImage();
    m_frameDirty = true;
    repaint();
    Q_EMIT imageChanged();
}

void CachedAsyncImage::syncPlaceholder()
{
    // This goes by the missing picture and not by the status, so the placeholder shows whatever
    // the reason for having none.
    const bool wanted = !m_controller.image().has_value() && m_placeholder && isComponentComplete();
    if (!wanted) {
        if (m_placeholderItem)
            m_placeholderItem->deleteLater();
        // Cleared at once and not when the deferred deletion runs, so that a call in between can
        // make a new instance.
        m_placeholderItem = nullptr;
        return;
    }
    if (m_placeholderItem || m_placeholderQueued)
        return;
    if (!m_placeholder->isReady()) {
        // A component declared beside this item is ready only once the
        // whole file is made: try again right after.
        m_placeholderQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_placeholderQueued = false;
                // Asked again before the call: a component that never becomes ready would
                // otherwise queue one retry after another without end.
                if (m_placeholder && m_placeholder->isReady())
                    syncPlaceholder();
            },
            Qt::QueuedConnection);
        return;
    }
    // In the component's own context, which a bound component requires.
    QObject* made = m_placeholder->create();
    auto* item = qobject_cast<QQuickItem*>(made);
    // Covers both a failed creation, where deleting null does nothing, and a root object that
    // can't be drawn as an item.
    if (!item) {
        delete made;
        return;
    }
    // Owned as well as drawn by this item: a visual parent alone never
    // deletes its children, and the placeholder would outlive the view.
    item->setParent(this);
    item->setParentItem(this);
    item->setSize(size());
    m_placeholderItem = item;
}

namespace {

// The picture drawn at `pixels` with rounded corners, from `source`.
QImage rounded(const QImage& frame, const QRectF& source, QSize pixels, qreal radius)
{
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), pixels), radius, radius);
    painter.setClipPath(path);
    painter.drawImage(QRectF(QPointF(0, 0), pixels), frame, source);
    return out;
}

} // namespace

void CachedAsyncImage::repaint()
{
    // The render thread reads what was set here while the scene graph's sync
    // holds this thread, a wait through Qt's own locks.
    ThreadHandover::release(this);
    update();
}

QSGNode* CachedAsyncImage::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    // Pairs with the release in repaint(), so code that changes a member read below has to end in
    // that call.
    ThreadHandover::acquire(this);
    auto* node = static_cast<QSGImageNode*>(old);
    if (m_frame.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture yet, even when the frame is the same as before.
        m_frameDirty = true;
    }
    const QSizeF image = m_frame.size();
    const QRectF bounds = boundingRect();
    QRectF source(QPointF(0, 0), image);
    QRectF target = bounds;
    if (m_contentMode == Fill) {
        // The middle of the picture, cut to the item's shape.
        const qreal fill = std::max(bounds.width() / image.width(), bounds.height() / image.height());
        // A 400 × 200 picture in a 100 × 100 item: fill is max(0.25, 0.5) = 0.5, the cut 200 ×
        // 200, taken from x = 100.
        const QSizeF cut(bounds.width() / fill, bounds.height() / fill);
        source = QRectF(QPointF((image.width() - cut.width()) / 2, (image.height() - cut.height()) / 2), cut);
    } else {
        const qreal fit = std::min(bounds.width() / image.width(), bounds.height() / image.height());
        // The same picture here: fit is 0.25, so it is drawn at 100 × 50, starting at y = 25.
        const QSizeF drawn = image * fit;
        target = QRectF(QPointF((bounds.width() - drawn.width()) / 2, (bounds.height() - drawn.height()) / 2), drawn);
    }
    if (m_radius > 0) {
        const qreal dpr = window()->effectiveDevicePixelRatio();
        const QSize pixels = (target.size() * dpr).toSize().expandedTo({ 1, 1 });
        // Rounded corners suit one pixel size only, so a resize makes a new texture; the
        // square-cornered branch keeps its texture and lets the node scale it.
        if (m_frameDirty || pixels != m_textureFor) {
            node->setTexture(window()->createTextureFromImage(rounded(m_frame, source, pixels, m_radius * dpr)));
            m_textureFor = pixels;
            m_frameDirty = false;
        }
        node->setSourceRect(QRectF(QPointF(0, 0), pixels));
    } else {
        if (m_frameDirty) {
            node->setTexture(window()->createTextureFromImage(m_frame));
            m_textureFor = {};
            m_frameDirty = false;
        }
        node->setSourceRect(source);
    }
    node->setRect(target);
    return node;
}
