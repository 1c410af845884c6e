#include "BubblePath.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr double kCorner = 12;

BubblePathSegment move(double x, double y) { return { BubblePathSegment::Move, { x, y }, {}, 0 }; }
BubblePathSegment line(double x, double y) { return { BubblePathSegment::Line, { x, y }, {}, 0 }; }
BubblePathSegment quad(double cx, double cy, double x, double y)
{
    return { BubblePathSegment::Quad, { x, y }, { cx, cy }, 0 };
}
BubblePathSegment arc(double r, double x, double y) { return { BubblePathSegment::Arc, { x, y }, {}, r }; }

QString number(double v) { return QString::number(v, 'g', 10); }

} // namespace

QList<BubblePathSegment> bubblePath(double w, double h, bool isFromCurrentUser, bool showTail)
{
    if (!showTail) {
        // A bubble smaller than two corners keeps round ends.
        const double r = std::max(0.0, std::min({ kCorner, w / 2, h / 2 }));
        return { move(r, 0), line(w - r, 0),   arc(r, w, r), line(w, h - r), arc(r, w - r, h),
                 line(r, h), arc(r, 0, h - r), line(0, r),   arc(r, r, 0) };
    }
    QList<BubblePathSegment> p { move(12, 0), line(w - 12, 0), quad(w, 0, w, 12) };
    if (!isFromCurrentUser) {
        p << line(w, h - 14) << quad(w, h - 2, w - 12, h - 2) << line(8, h - 2) << quad(2, h, -8, h)
          << quad(0, h, 0, h - 8);
    } else {
        p << line(w, h - 8) << quad(w, h, w + 8, h) << quad(w - 2, h, w - 8, h - 2) << line(12, h - 2)
          << quad(0, h - 2, 0, h - 14);
    }
    p << line(0, 12) << quad(0, 0, 12, 0);
    return p;
}

QString bubblePathSvg(const QList<BubblePathSegment>& path)
{
    QStringList out;
    for (const BubblePathSegment& s : path) {
        const QString to = number(s.to.x()) + QLatin1Char(' ') + number(s.to.y());
        switch (s.kind) {
        case BubblePathSegment::Move:
            out << QStringLiteral("M ") + to;
            break;
        case BubblePathSegment::Line:
            out << QStringLiteral("L ") + to;
            break;
        case BubblePathSegment::Quad:
            out << QStringLiteral("Q %1 %2 ").arg(number(s.control.x()), number(s.control.y())) + to;
            break;
        case BubblePathSegment::Arc:
            out << QStringLiteral("A %1 %1 0 0 1 ").arg(number(s.radius)) + to;
            break;
        }
    }
    out << QStringLiteral("Z");
    return out.join(QLatin1Char(' '));
}
