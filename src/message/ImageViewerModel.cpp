/*
 * Keeps the zoom and pan of an image viewer and changes them on pinch, wheel, drag, click and key
 * input. Scale and offset each have a live and a saved value: a gesture works out the live one
 * from the saved one, and its end stores the result for the next gesture. All four are written
 * together in set(), along with the motion the change should be shown with. The model also decides
 * whether an attachment shows its remote picture, a local thumbnail or a failure.
 */
#include "ImageViewerModel.h"

#include "message/MessageAttachmentsLayout.h"
#include "model/QmlValue.h"
#include "ui/images/ImageLoadController.h"

#include <QQmlEngine>
#include <QUrl>

#include <algorithm>
#include <cmath>

ImageViewerModel::ImageViewerModel(QObject* parent)
    : QObject(parent)
{
}

void ImageViewerModel::setAttachmentId(const QString& id)
{
    if (m_attachmentId == id)
        return;
    m_attachmentId = id;
    // A gesture still under way belongs to the old picture. With its flag cleared, a late
    // wheelPinchEnded() or dragEnded() saves nothing.
    m_pinching = m_dragging = m_wheelPinching = false;
    reset(Motion::Immediate);
    Q_EMIT attachmentIdChanged();
}

void ImageViewerModel::setViewerSize(QSizeF size)
{
    if (m_viewerSize == size)
        return;
    m_viewerSize = size;
    Q_EMIT viewerSizeChanged();
}

QPointF ImageViewerModel::clampedOffset(QPointF offset, double s, QSizeF size)
{
    if (s <= 1)
        return {};
    // Without a size the limits below could be negative, and std::clamp needs its low bound no
    // higher than its high one.
    if (size.width() <= 0 || size.height() <= 0)
        return offset;
    // The viewer's size bounds it, not the fitted image's.
    const double limitX = (s - 1) * size.width() * 0.5;
    // At scale 2 a viewer 800 wide lets the picture move 400 either way.
    const double limitY = (s - 1) * size.height() * 0.5;
    return { std::clamp(offset.x(), -limitX, limitX), std::clamp(offset.y(), -limitY, limitY) };
}

// The magnification counts from the start of the gesture, so it multiplies the saved scale: 1.5 on
// a saved 2 asks for 3. The threshold holds back only the start; once pinching, values near 1 are
// followed too.
void ImageViewerModel::pinchChanged(double magnification)
{
    if (!m_pinching && std::abs(magnification - 1) < kPinchThreshold)
        return;
    m_pinching = true;
    // Some give past the resting limits while the fingers move.
    const double s = std::clamp(m_savedScale * magnification, kMinScale * 0.5, kMaxScale * 1.2);
    set(s, m_savedScale, m_offset, m_savedOffset, Motion::Immediate);
}

void ImageViewerModel::pinchEnded()
{
    m_pinching = false;
    // The extra give is taken back here. A scale within 0.01 of the minimum also drops the pan,
    // which centres the picture.
    const double target = std::clamp(m_scale, kMinScale, kMaxScale);
    // The pan is not re-limited here: the next drag does that.
    const QPointF pan = target <= kMinScale + 0.01 ? QPointF() : m_savedOffset;
    set(target, target, pan, pan, Motion::Spring);
}

// An angle of 120 multiplies by kWheelStep once, 60 by its square root, and -120 divides by it.
// Small steps gather in the product until it passes the pinch threshold. The scale is saved only
// when wheelPinchEnded() follows.
void ImageViewerModel::wheelZoomed(double angleDelta)
{
    if (!m_wheelPinching) {
        m_wheelPinching = true;
        m_wheelMagnification = 1;
    }
    // Held within the pinch's own give, so turning back acts at once.
    m_wheelMagnification = std::clamp(m_wheelMagnification * std::pow(kWheelStep, angleDelta / 120),
                                      kMinScale * 0.5 / m_savedScale, kMaxScale * 1.2 / m_savedScale);
    pinchChanged(m_wheelMagnification);
}

void ImageViewerModel::wheelPinchEnded()
{
    if (!m_wheelPinching)
        return;
    m_wheelPinching = false;
    pinchEnded();
}

void ImageViewerModel::dragChanged(QPointF translation)
{
    if (!isZoomed())
        return;
    // The translation is measured from the start of the drag, so it is added to the saved offset
    // and not to the live one.
    if (!m_dragging && std::hypot(translation.x(), translation.y()) < kDragThreshold)
        return;
    m_dragging = true;
    set(m_scale, m_savedScale, clampedOffset(m_savedOffset + translation, m_scale, m_viewerSize), m_savedOffset,
        Motion::Immediate);
}

void ImageViewerModel::dragEnded()
{
    // The flag is cleared even when the zoom was reset during the drag, so the next drag must pass
    // the threshold again.
    const bool dragged = m_dragging;
    m_dragging = false;
    if (!isZoomed() || !dragged)
        return;
    set(m_scale, m_savedScale, m_offset, m_offset, Motion::Immediate);
}

void ImageViewerModel::doubleClicked(QPointF point)
{
    if (isZoomed()) {
        reset(Motion::Spring);
        return;
    }
    // The clicked point moves towards the centre.
    const double grow = kDoubleTapScale - 1;
    // If the scale were 2 in a viewer 800 wide, a click at x = 200 would give (400 - 200) × 1 =
    // 200, inside the limit of 400.
    const QPointF target = clampedOffset(
        QPointF((m_viewerSize.width() / 2 - point.x()) * grow, (m_viewerSize.height() / 2 - point.y()) * grow),
        kDoubleTapScale, m_viewerSize);
    set(kDoubleTapScale, kDoubleTapScale, target, target, Motion::SlowSpring);
}

void ImageViewerModel::backdropClicked()
{
    if (isZoomed())
        reset(Motion::Spring);
}

// From a zoomed picture it takes two presses to leave: the first resets the zoom, the second asks
// to dismiss.
void ImageViewerModel::escapePressed()
{
    if (isZoomed())
        reset(Motion::Spring);
    else
        Q_EMIT dismissRequested();
}

ImageViewerModel::Content ImageViewerModel::content(const QString& url, bool hasLocalThumbnail)
{
    if (!url.isEmpty() && ImageLoadController::isFetchable(QUrl(url)))
        return Content::Remote;
    return hasLocalThumbnail ? Content::LocalThumbnail : Content::Failure;
}

ImageViewerModel::Content ImageViewerModel::contentFor(const QVariant& value) const
{
    const QVariantMap attachment = qmlFields(value);
    const QString url = attachment.value(QStringLiteral("url")).toString();
    // Asked first without a thumbnail, so the thumbnail lookup runs only when the address cannot
    // be fetched.
    if (content(url, false) == Content::Remote)
        return Content::Remote;
    return content(url,
                   MessageAttachmentsLayout::hasLocalThumbnail(qmlEngine(this),
                                                               attachment.value(QStringLiteral("id")).toString()));
}

QString ImageViewerModel::localThumbnailSource(const QString& attachmentId) const
{
    return MessageAttachmentsLayout::localThumbnailSource(attachmentId);
}

void ImageViewerModel::set(double scale, double savedScale, QPointF offset, QPointF savedOffset, Motion motion)
{
    if (m_scale == scale && m_savedScale == savedScale && m_offset == offset && m_savedOffset == savedOffset
        && m_motion == motion)
        return;
    // The motion is announced before the state, so whoever reacts to stateChanged already finds
    // the motion that goes with it.
    if (m_motion != motion) {
        m_motion = motion;
        Q_EMIT motionChanged();
    }
    m_scale = scale;
    m_savedScale = savedScale;
    m_offset = offset;
    m_savedOffset = savedOffset;
    Q_EMIT stateChanged();
}

void ImageViewerModel::reset(Motion motion) { set(kMinScale, kMinScale, {}, {}, motion); }
