/*
 * Turns a ring of radial offsets into a smooth outline. points places one point per offset around
 * a centre, and catmullRomPath turns consecutive points into cubic Bézier segments. path chains
 * the two for a rectangle's centre, and BlobOutline::toPainterPath replays the segments into a
 * QPainterPath.
 */
#include "ui/blob/blobshape.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesper {

QPainterPath BlobOutline::toPainterPath() const
{
    QPainterPath path;
    // An outline from fewer than 3 points has no segments and gives an empty path.
    if (segments.empty())
        return path;
    path.moveTo(start);
    for (const auto &s : segments)
        path.cubicTo(s.control1, s.control2, s.end);
    if (closed)
        path.closeSubpath();
    return path;
}

BlobShape::BlobShape(int pointCount, double baseRadius)
    : BlobShape(pointCount, baseRadius,
                AnimatableVector(std::vector<double>(std::max(pointCount, 0), 0.0)))
{
}

BlobShape::BlobShape(int pointCount, double baseRadius, AnimatableVector offsets)
    : offsets(std::move(offsets))
    , baseRadius(baseRadius)
    , m_pointCount(std::max(pointCount, 0))
{
}

std::vector<QPointF> BlobShape::points(const QPointF &centre) const
{
    std::vector<QPointF> ring;
    if (m_pointCount <= 0)
        return ring;
    ring.reserve(m_pointCount);
    const double step = 2.0 * std::numbers::pi / static_cast<double>(m_pointCount);
    for (int i = 0; i < m_pointCount; ++i) {
        // Subtracting π/2 puts point 0 straight above the centre; with y growing downwards, rising
        // angles run clockwise. With 4 points that is top, right, bottom, left.
        const double angle = step * i - std::numbers::pi / 2.0;
        const auto index = static_cast<std::size_t>(i);
        const double offset = index < offsets.values.size() ? offsets.values[index] : 0.0;
        const double r = baseRadius + offset;
        ring.emplace_back(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
    }
    return ring;
}

BlobOutline BlobShape::path(const QRectF &rect) const
{
    return catmullRomPath(points(rect.center()), true);
}

BlobOutline BlobShape::catmullRomPath(const std::vector<QPointF> &p, bool closed)
{
    BlobOutline outline;
    const std::size_t n = p.size();
    if (n < 3)
        return outline;
    outline.start = p[0];
    outline.segments.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Indices wrap modulo n, so the last segment (i = n−1) runs from p[n−1] back to p[0],
        // shaped by p[n−2] and p[1].
        const QPointF &q0 = p[(i + n - 1) % n];
        const QPointF &q1 = p[i];
        const QPointF &q2 = p[(i + 1) % n];
        const QPointF &q3 = p[(i + 2) % n];
        // The Catmull-Rom tangents become Bézier controls q1 + (q2−q0)/6 and q2 − (q3−q1)/6. For
        // the evenly spaced points (0,0), (1,0), (2,0), (3,0) they are (4/3,0) and (5/3,0): a
        // straight segment.
        outline.segments.push_back({q1 + (q2 - q0) / 6.0, q2 - (q3 - q1) / 6.0, q2});
    }
    // The segments wrap around whatever `closed` is; the flag only decides whether toPainterPath
    // calls closeSubpath.
    outline.closed = closed;
    return outline;
}

} // namespace vesper
