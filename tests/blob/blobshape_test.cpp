/*
 * Checks how BlobShape turns a point count, a base radius and per-point offsets into a closed
 * outline of cubic segments around a rectangle's centre. The tests follow the points on the
 * circle, the Catmull-Rom control points between neighbours, how short or long offset vectors are
 * handled, the empty result below three points, and the offsets exposed as animatable data.
 */
#include "ui/blob/blobshape.h"

#include <gtest/gtest.h>

#include <QPainterPath>

#include <cmath>
#include <numbers>

using namespace vesper;

namespace {
// Tolerance for coordinates that go through sines and cosines, where exact equality would fail on
// rounding.
constexpr double kEps = 1e-9;

void expectNear(const QPointF &a, const QPointF &b)
{
    EXPECT_NEAR(a.x(), b.x(), kEps);
    EXPECT_NEAR(a.y(), b.y(), kEps);
}
} // namespace

TEST(BlobShape, ZeroOffsetsLieOnTheBaseCircleStartingAtTheTop)
{
    const BlobShape shape(10, 45.0, AnimatableVector(std::vector<double>(10, 0.0)));
    // The centre is x = 20 + 200/2 = 120 and y = 30 + 100/2 = 80, so a first point at radius 45
    // straight up lands on (120, 35).
    const QRectF rect(20, 30, 200, 100); // centre (120, 80)
    const BlobOutline outline = shape.path(rect);
    ASSERT_EQ(outline.segments.size(), 10u);
    EXPECT_TRUE(outline.closed);
    expectNear(outline.start, QPointF(120, 80 - 45));
    // Every segment ends on the circle; the last one returns to the start.
    for (const auto &s : outline.segments)
        EXPECT_NEAR(std::hypot(s.end.x() - 120, s.end.y() - 80), 45.0, kEps);
    expectNear(outline.segments.back().end, outline.start);
    // Clockwise on screen: point 1 is to the right of point 0.
    EXPECT_GT(outline.segments.front().end.x(), 120.0);

    // Only the centre matters.
    const BlobOutline other = shape.path(QRectF(110, 70, 20, 20));
    // Exact equality holds because the rectangle (110, 70, 20, 20) has the same centre (120, 80),
    // so both paths run the same arithmetic on the same doubles.
    EXPECT_EQ(other.start, outline.start);
    EXPECT_EQ(other.segments, outline.segments);
}

TEST(BlobShape, SegmentsFollowTheCatmullRomControlPoints)
{
    const std::vector<QPointF> p{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const BlobOutline o = BlobShape::catmullRomPath(p, true);
    ASSERT_EQ(o.segments.size(), 4u);
    // Segment 0: Q0 = P3, Q1 = P0, Q2 = P1, Q3 = P2.
    expectNear(o.segments[0].control1, p[0] + (p[1] - p[3]) / 6.0);
    expectNear(o.segments[0].control2, p[1] - (p[2] - p[0]) / 6.0);
    expectNear(o.segments[0].end, p[1]);
    // Segment 3 wraps: Q0 = P2, Q1 = P3, Q2 = P0, Q3 = P1.
    expectNear(o.segments[3].control1, p[3] + (p[0] - p[2]) / 6.0);
    expectNear(o.segments[3].control2, p[0] - (p[1] - p[3]) / 6.0);

    // Open outlines wrap around the same way and only skip the closing.
    const BlobOutline open = BlobShape::catmullRomPath(p, false);
    EXPECT_FALSE(open.closed);
    EXPECT_EQ(open.segments, o.segments);

    const QPainterPath path = o.toPainterPath();
    // One move-to, then three elements for each cubic curve: 1 + 4 × 3 = 13.
    EXPECT_EQ(path.elementCount(), 1 + 4 * 3);
    // (5, 5) is the middle of the square, so it must fall inside the filled outline.
    EXPECT_TRUE(path.contains(QPointF(5, 5)));
}

TEST(BlobShape, MissingOffsetsCountAsZeroAndExtraOnesAreIgnored)
{
    const QRectF rect(0, 0, 100, 100);
    const BlobShape shortOffsets(10, 40.0, AnimatableVector({5.0, -5.0}));
    const auto pts = shortOffsets.points(rect.center());
    ASSERT_EQ(pts.size(), 10u);
    // Offsets {5, -5} apply only to points 0 and 1: 40 + 5 = 45 and 40 - 5 = 35; the other eight
    // stay at 40.
    EXPECT_NEAR(std::hypot(pts[0].x() - 50, pts[0].y() - 50), 45.0, kEps);
    EXPECT_NEAR(std::hypot(pts[1].x() - 50, pts[1].y() - 50), 35.0, kEps);
    for (std::size_t i = 2; i < pts.size(); ++i)
        EXPECT_NEAR(std::hypot(pts[i].x() - 50, pts[i].y() - 50), 40.0, kEps);

    std::vector<double> many(12, 0.0);
    many[10] = many[11] = 99.0;
    const BlobShape extra(10, 40.0, AnimatableVector(many));
    // Entries 10 and 11 lie past the tenth point, so their value of 99 must change nothing
    // compared with a shape built with no offsets at all.
    EXPECT_EQ(extra.path(rect).segments, BlobShape(10, 40.0).path(rect).segments);
}

TEST(BlobShape, FewerThanThreePointsGiveAnEmptyOutline)
{
    // A negative count is included to check that it behaves like zero points.
    for (int count : {-1, 0, 1, 2}) {
        const BlobShape shape(count, 45.0);
        const BlobOutline outline = shape.path(QRectF(0, 0, 10, 10));
        EXPECT_TRUE(outline.isEmpty()) << count;
        EXPECT_TRUE(outline.toPainterPath().isEmpty()) << count;
    }
    // Three is the smallest count that yields segments, one per point.
    EXPECT_EQ(BlobShape(3, 45.0).path(QRectF(0, 0, 10, 10)).segments.size(), 3u);
}

TEST(BlobShape, AnimatableDataIsTheOffsets)
{
    BlobShape shape(10, 45.0);
    EXPECT_EQ(shape.animatableData(), AnimatableVector(std::vector<double>(10, 0.0)));
    // The shorter vector is stored as given and the point count stays at 10; as checked above, the
    // missing entries act as zeros.
    shape.setAnimatableData(AnimatableVector({1.0}));
    EXPECT_EQ(shape.offsets, AnimatableVector({1.0}));
    EXPECT_EQ(shape.pointCount(), 10);
}
