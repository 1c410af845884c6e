#pragma once

#include <QList>
#include <QPointF>
#include <QString>

// One step of a bubble's outline. Arcs are quarter circles of `radius`.
struct BubblePathSegment {
    enum Kind { Move, Line, Quad, Arc };
    Kind kind = Move;
    QPointF to;
    // Quad: the control point.
    QPointF control;
    double radius = 0;
    friend bool operator==(const BubblePathSegment&, const BubblePathSegment&) = default;
};

// The outline of a bubble of w × h, from its top-left corner: a rounded
// rectangle of 12-point corners, or, with a tail, quadratic corners and a
// body that ends 2 points above the bottom, with a tail reaching 8 points
// out at the bottom corner on the sender's side (right for the user's own).
QList<BubblePathSegment> bubblePath(double w, double h, bool isFromCurrentUser, bool showTail);

// The outline cut at the bubble's bounds, for its fill: the tail's tip
// outside them shows the border alone.
QList<BubblePathSegment> bubbleFillPath(double w, double h, bool isFromCurrentUser, bool showTail);

// The outline as SVG path data, for a Shape's PathSvg.
QString bubblePathSvg(const QList<BubblePathSegment>& path);
