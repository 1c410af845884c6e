/*
 * Answers whether a point lies inside a bubble by replaying the segments of bubblePath into a
 * painter path, so the hit area follows the same geometry as the drawn outline.
 */
#include "BubbleOutline.h"

#include "BubblePath.h"

#include <QPainterPath>

#include <cmath>

bool BubbleOutline::contains(const QPointF& point) const
{
    QPainterPath path;
    for (const BubblePathSegment& s : bubblePath(m_width, m_height, m_isFromCurrentUser, m_showTail)) {
        switch (s.kind) {
        case BubblePathSegment::Move:
            path.moveTo(s.to);
            break;
        case BubblePathSegment::Line:
            path.lineTo(s.to);
            break;
        case BubblePathSegment::Quad:
            path.quadTo(s.control, s.to);
            break;
        case BubblePathSegment::Arc: {
            // A clockwise quarter circle on screen: its centre lies a
            // quarter turn from the chord's start.
            const QPointF from = path.currentPosition();
            const QPointF d = s.to - from;
            // For the top-right corner, from (w - r, 0) to (w, r), this gives (w - r, r). The
            // start angle is then 90 degrees, and the sweep of -90 ends at the right edge.
            const QPointF centre = from + QPointF((d.x() - d.y()) / 2, (d.x() + d.y()) / 2);
            const double start = std::atan2(centre.y() - from.y(), from.x() - centre.x()) * 180 / M_PI;
            const double r = s.radius;
            path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), start, -90);
            break;
        }
        }
    }
    path.closeSubpath();
    return path.contains(point);
}
