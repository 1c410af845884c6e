/*
 * Keeps the last valid frame from the sink as an image and draws it through one scene graph node,
 * centred with its proportions kept. A frame's arrival only stores the image and asks for a
 * repaint; m_dirty then tells the paint step to upload it.
 */
#include "VideoFrameItem.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QVideoFrame>
#include <QVideoSink>

VideoFrameItem::VideoFrameItem(QQuickItem* parent)
    : QQuickItem(parent)
    , m_sink(new QVideoSink(this))
{
    setFlag(ItemHasContents);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoFrameItem::takeFrame);
}

VideoFrameItem::~VideoFrameItem() = default;

void VideoFrameItem::takeFrame(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return;
    QImage image = frame.toImage();
    if (image.isNull())
        return;
    m_frame = std::move(image);
    m_dirty = true;
    ++m_frameCount;
    Q_EMIT frameCountChanged();
    update();
}

QSGNode* VideoFrameItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGImageNode*>(old);
    if (m_frame.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture, so the kept frame is uploaded again even if an earlier node
        // showed it.
        m_dirty = true;
    }
    if (m_dirty) {
        node->setTexture(window()->createTextureFromImage(m_frame));
        m_dirty = false;
    }
    const QSizeF image = m_frame.size();
    const QRectF bounds = boundingRect();
    // The smaller ratio fits the whole picture: 1920x1080 in a 400x400 item is drawn 400x225, 87.5
    // from the top.
    const qreal fit = std::min(bounds.width() / image.width(), bounds.height() / image.height());
    const QSizeF drawn = image * fit;
    node->setSourceRect(QRectF(QPointF(0, 0), image));
    node->setRect(QRectF(QPointF((bounds.width() - drawn.width()) / 2, (bounds.height() - drawn.height()) / 2), drawn));
    return node;
}
