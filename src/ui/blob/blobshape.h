#pragma once

#include "ui/blob/animatablevector.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <vector>

namespace vesper {

/// One cubic Bézier segment, from the end of the previous one to `end`.
struct CubicSegment {
    QPointF control1;
    QPointF control2;
    QPointF end;
    friend bool operator==(const CubicSegment &, const CubicSegment &) = default;
};

/// A closed outline as a start point and cubic segments; empty when there is
/// nothing to draw.
struct BlobOutline {
    QPointF start;
    std::vector<CubicSegment> segments;
    bool closed = false;

    bool isEmpty() const { return segments.empty(); }
    /// The outline as a painter path (moveTo, cubicTo…, closeSubpath).
    QPainterPath toPainterPath() const;
};

/// A ring of `pointCount` points around a centre, each pushed out from a
/// circle of `baseRadius` by its radial offset, joined by a closed uniform
/// Catmull-Rom spline.
class BlobShape
{
public:
    explicit BlobShape(int pointCount = 10, double baseRadius = 50.0);
    BlobShape(int pointCount, double baseRadius, AnimatableVector offsets);

    /// The outline around the centre of rect; the rect's size plays no part.
    /// Point 0 lies straight above the centre (y grows downwards) and the
    /// points run clockwise. Missing offsets count as 0, extra ones are ignored.
    BlobOutline path(const QRectF &rect) const;
    /// The ring of points the outline passes through.
    std::vector<QPointF> points(const QPointF &centre) const;

    const AnimatableVector &animatableData() const { return offsets; }
    void setAnimatableData(AnimatableVector data) { offsets = std::move(data); }

    int pointCount() const { return m_pointCount; }

    /// Closed uniform Catmull-Rom spline through points as cubic segments;
    /// fewer than 3 points give an empty outline.
    static BlobOutline catmullRomPath(const std::vector<QPointF> &points, bool closed);

    AnimatableVector offsets;
    double baseRadius = 50.0;

private:
    int m_pointCount = 10;
};

} // namespace vesper
