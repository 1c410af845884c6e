#include "BubblePath.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr double kCorner = 12;

BubblePathSegment move(double x, double y) { return { BubblePathSegment::Move, { x, y }, {}, 0 }; }
BubblePathSegment line(double x, double y) { return { BubblePathSegment::Line, { x, y }, {}, 0 }; }
BubblePathSegment quad(double cx, double cy, double x, double y)
{
    return { BubblePathSegment::Quad, { x, y }, { cx, cy }, 0 };
}
BubblePathSegment arc(double r, double x, double y) { return { BubblePathSegment::Arc, { x, y }, {}, r }; }

// The t in (0, 1) where a quadratic's x reaches `edge`.
double crossing(double x0, double cx, double x1, double edge)
{
    const double a = x0 - 2 * cx + x1;
    const double b = 2 * (cx - x0);
    const double c = x0 - edge;
    if (std::abs(a) < 1e-12)
        return -c / b;
    const double root = std::sqrt(b * b - 4 * a * c);
    for (const double t : { (-b + root) / (2 * a), (-b - root) / (2 * a) }) {
        if (t > 0 && t < 1)
            return t;
    }
    return 0;
}

QPointF lerp(QPointF a, QPointF b, double t) { return a + (b - a) * t; }

// Most points of an outline are whole: written as integers they skip the
// general formatter, which cost every new row more than its outline did.
void appendNumber(QString& out, double v)
{
    if (v == std::trunc(v) && std::abs(v) < 1e9) {
        char digits[24];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, qint64(v));
        out += QLatin1String(digits, written.ptr - digits);
        return;
    }
    out += QString::number(v, 'g', 10);
}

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

QList<BubblePathSegment> bubbleFillPath(double w, double h, bool isFromCurrentUser, bool showTail)
{
    if (!showTail)
        return bubblePath(w, h, isFromCurrentUser, showTail);
    // The tail's tip is two quadratics beyond the side edge: the fill keeps
    // the part of the lower one inside and goes up the edge from there.
    QList<BubblePathSegment> p { move(12, 0), line(w - 12, 0), quad(w, 0, w, 12) };
    if (!isFromCurrentUser) {
        const QPointF from(8, h - 2), control(2, h), to(-8, h);
        const double t = crossing(from.x(), control.x(), to.x(), 0);
        const QPointF c = lerp(from, control, t);
        const QPointF edge = lerp(c, lerp(control, to, t), t);
        p << line(w, h - 14) << quad(w, h - 2, w - 12, h - 2) << line(8, h - 2) << quad(c.x(), c.y(), 0, edge.y());
    } else {
        const QPointF from(w + 8, h), control(w - 2, h), to(w - 8, h - 2);
        const double t = crossing(from.x(), control.x(), to.x(), w);
        const QPointF c = lerp(control, to, t);
        const QPointF edge = lerp(lerp(from, control, t), c, t);
        p << line(w, edge.y()) << quad(c.x(), c.y(), w - 8, h - 2) << line(12, h - 2) << quad(0, h - 2, 0, h - 14);
    }
    p << line(0, 12) << quad(0, 0, 12, 0);
    return p;
}

QString bubblePathSvg(const QList<BubblePathSegment>& path)
{
    // Written into one string: a list of pieces and formatted arguments
    // cost each new row about as much as the rest of its outline.
    QString out;
    out.reserve(path.size() * 24 + 2);
    for (const BubblePathSegment& s : path) {
        switch (s.kind) {
        case BubblePathSegment::Move:
            out += QLatin1String("M ");
            break;
        case BubblePathSegment::Line:
            out += QLatin1String("L ");
            break;
        case BubblePathSegment::Quad:
            out += QLatin1String("Q ");
            appendNumber(out, s.control.x());
            out += QLatin1Char(' ');
            appendNumber(out, s.control.y());
            out += QLatin1Char(' ');
            break;
        case BubblePathSegment::Arc:
            out += QLatin1String("A ");
            appendNumber(out, s.radius);
            out += QLatin1Char(' ');
            appendNumber(out, s.radius);
            out += QLatin1String(" 0 0 1 ");
            break;
        }
        appendNumber(out, s.to.x());
        out += QLatin1Char(' ');
        appendNumber(out, s.to.y());
        out += QLatin1Char(' ');
    }
    out += QLatin1Char('Z');
    return out;
}
