/*
 * Paints one of four blob styles from its QML properties. Each setter goes through assign, which
 * ignores an unchanged value and otherwise emits changed and schedules a repaint. paint picks the
 * style by name, and any unrecognised string gets the organic blob. Each style mixes direct fills
 * with drawBlurred, which renders a glow or shadow into a quarter-size image, box-blurs it three
 * times and stretches it back over the item. withAlpha supplies the translucent colours and conic
 * the two-colour sweep gradients.
 */
#include "ui/overlay/blobcanvas.h"

#include "ui/blob/blobshape.h"
#include "ui/overlay/boxblur.h"
#include "ui/overlay/overlaytext.h"

#include <QConicalGradient>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace vesper {

namespace {

QColor withAlpha(QColor c, double alpha)
{
    // The factor multiplies the colour's own alpha after clamping to [0,1]: a colour at alpha 0.5
    // with factor 0.4 ends at 0.2.
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0) * c.alphaF()));
    return c;
}

// Draws what `draw` paints, blurred by roughly a Gaussian of the given radius
// (three box passes on a quarter-resolution copy, scaled back up smoothly).
void drawBlurred(QPainter &p, const QSizeF &size, double radius, const QPointF &offset,
                 const std::function<void(QPainter &)> &draw)
{
    constexpr int kDown = 4;
    const int margin = static_cast<int>(std::ceil(radius));
    // For a 200×100 item and radius 30: margin 30, 2·30/4 = 15, so the image is 200/4+15+2 = 67 by
    // 100/4+15+2 = 42.
    const QSize small(static_cast<int>(size.width()) / kDown + 2 * margin / kDown + 2,
                      static_cast<int>(size.height()) / kDown + 2 * margin / kDown + 2);
    QImage img(small, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter q(&img);
        q.setRenderHint(QPainter::Antialiasing);
        q.scale(1.0 / kDown, 1.0 / kDown);
        // The translate comes after the scale, so the margin is in item units, a quarter of it in
        // image pixels; it leaves room for the blur to spread past the drawing.
        q.translate(margin, margin);
        draw(q);
    }
    // The box radius is radius/8 rounded, at least 1: 30 gives 4, 10 gives 1.
    const int boxRadius = std::max(1, static_cast<int>(std::lround(radius / 2.0 / kDown)));
    for (int i = 0; i < 3; ++i)
        boxBlur(img, boxRadius);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image is stretched by 4 and moved back by the margin, so the blurred drawing lines up
    // with the item, shifted by offset.
    p.drawImage(
        QRectF(offset.x() - margin, offset.y() - margin, img.width() * kDown, img.height() * kDown),
        img);
    p.restore();
}

QConicalGradient conic(const QPointF &c, double startDegreesClockwise, const QColor &a,
                       const QColor &b)
{
    // Qt counts angles anticlockwise; the colour ring is symmetric, so only the
    // start angle needs turning round.
    QConicalGradient g(c, -startDegreesClockwise);
    // Colour a at both ends and b halfway gives a seamless ring.
    g.setColorAt(0.0, a);
    g.setColorAt(0.5, b);
    g.setColorAt(1.0, a);
    return g;
}

} // namespace

BlobCanvas::BlobCanvas(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void BlobCanvas::paint(QPainter *painter)
{
    QPainter &p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    if (m_style == QLatin1String("waveBar"))
        paintWaveBar(p, c);
    else if (m_style == QLatin1String("ring"))
        paintRing(p, c);
    else if (m_style == QLatin1String("minimal"))
        paintMinimal(p, c);
    else
        paintOrganic(p, c);
}

void BlobCanvas::paintOrganic(QPainter &p, const QPointF &c)
{
    // The shape always has 10 points: missing offsets count as 0 and extra ones are ignored; only
    // the item's centre matters.
    std::vector<double> values(m_offsets.begin(), m_offsets.end());
    const BlobShape shape(10, m_baseRadius, AnimatableVector(std::move(values)));
    const QPainterPath path =
        shape.path(QRectF(QPointF(0, 0), QSizeF(width(), height()))).toPainterPath();
    const QSizeF size(width(), height());

    // Glow.
    const QConicalGradient glow = conic(c, 0, withAlpha(m_color1, 0.35), withAlpha(m_color2, 0.35));
    // Glow, then shadow 8 lower, then body, then highlight: each later fill paints over the
    // earlier ones.
    drawBlurred(p, size, 30, {}, [&](QPainter &q) { q.fillPath(path, glow); });
    // Drop shadow of the body.
    drawBlurred(p, size, 20, {0, 8},
                [&](QPainter &q) { q.fillPath(path, withAlpha(m_color1, 0.4)); });
    // Body, with a soft highlight from the top-left corner of its frame.
    p.fillPath(path, conic(c, 0, m_color1, m_color2));
    // half scales 80 by m_baseRadius/45. At the default radius 45 the highlight centre sits 80
    // left and 80 above the centre, with radius 54.
    const double half = m_baseRadius / kBaseRadius * kBlobSize / 2.0;
    QRadialGradient light(c - QPointF(half, half), m_baseRadius * 1.2);
    light.setColorAt(0.0, QColor(255, 255, 255, 64));
    light.setColorAt(1.0, Qt::transparent);
    p.fillPath(path, light);
}

void BlobCanvas::paintWaveBar(QPainter &p, const QPointF &c)
{
    // A 220×56 capsule around the centre; corner radius 28, half its height, makes the ends fully
    // round.
    const QRectF capsule(c.x() - 110, c.y() - 28, 220, 56);
    QPainterPath shape;
    shape.addRoundedRect(capsule, 28, 28);
    drawBlurred(p, QSizeF(width(), height()), 15, {0, 5},
                [&](QPainter &q) { q.fillPath(shape, withAlpha(m_color1, 0.3)); });
    // A dark translucent pane standing in for the platform's thin material.
    p.fillPath(shape, QColor(34, 34, 40, 170));
    QLinearGradient border(capsule.topLeft(), capsule.topRight());
    border.setColorAt(0, m_color1);
    border.setColorAt(1, m_color2);
    p.setPen(QPen(QBrush(border), 2));
    p.setBrush(Qt::NoBrush);
    // Inset by 1 with radius 27, so the 2-wide pen's outer edge runs along the capsule's edge.
    p.drawRoundedRect(capsule.adjusted(1, 1, -1, -1), 27, 27);

    // 20 bars 4 wide with 3 between them, then the state icon (laid out by the
    // view): the row is 160 wide and centred. The second ten bars repeat the
    // first ten so the whole row moves.
    constexpr int kBars = 20;
    const double rowLeft = c.x() - 80.0;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < kBars; ++i) {
        double level = 0.0;
        if (!m_offsets.isEmpty())
            level = std::abs(m_offsets[i % m_offsets.size()]);
        const double h = std::max(4.0, level * 1.2 + 4.0);
        const QRectF bar(rowLeft + i * 7.0, c.y() - h / 2.0, 4.0, h);
        QLinearGradient g(bar.bottomLeft(), bar.topLeft());
        g.setColorAt(0, m_color1);
        g.setColorAt(1, m_color2);
        p.setBrush(g);
        p.drawRoundedRect(bar, 2, 2);
    }
}

void BlobCanvas::paintRing(QPainter &p, const QPointF &c)
{
    const double t = m_ringThickness;
    const QRectF circle(c.x() - 50, c.y() - 50, 100, 100);
    // The gradient's start turns 60 degrees per unit of m_time, so the colours sweep around the
    // ring.
    const QConicalGradient g = conic(c, m_time * 60.0, m_color1, m_color2);
    p.setBrush(Qt::NoBrush);
    drawBlurred(p, QSizeF(width(), height()), 12, {}, [&](QPainter &q) {
        q.setPen(QPen(QBrush(g), t + 8));
        q.drawEllipse(circle);
    });
    p.setPen(QPen(QBrush(g), t));
    p.drawEllipse(circle);
    p.setPen(Qt::NoPen);
    // The hole disc is 100 − 2t wide, at least 0. With t = 4 it is 92 wide and paints over the
    // inner part of the glow.
    p.setBrush(overlayRingHole());
    const double hole = std::max(0.0, 100.0 - 2.0 * t);
    p.drawEllipse(c, hole / 2.0, hole / 2.0);
}

void BlobCanvas::paintMinimal(QPainter &p, const QPointF &c)
{
    p.setPen(Qt::NoPen);
    // The halo radius is 40 at amplitude 0 and 70 at 1. The stop at 10/outer keeps the inner 10
    // units at full alpha (0.25 when outer is 40). The ellipse is 50 in radius, so a wider halo is
    // cut off at 50.
    const double outer = 40.0 + 30.0 * m_amplitude;
    QRadialGradient halo(c, outer);
    halo.setColorAt(0.0, withAlpha(m_color1, 0.4));
    halo.setColorAt(std::min(1.0, 10.0 / outer), withAlpha(m_color1, 0.4));
    halo.setColorAt(1.0, withAlpha(m_color1, 0.0));
    p.setBrush(halo);
    p.drawEllipse(c, 50, 50);

    const double d = m_dotSize;
    const QRectF dot(c.x() - d / 2, c.y() - d / 2, d, d);
    // A half-alpha blurred copy of the dot is drawn under the sharp gradient dot as its glow.
    drawBlurred(p, QSizeF(width(), height()), 10, {}, [&](QPainter &q) {
        q.setPen(Qt::NoPen);
        q.setBrush(withAlpha(m_color1, 0.5));
        q.drawEllipse(dot);
    });
    QLinearGradient g(dot.topLeft(), dot.bottomRight());
    g.setColorAt(0, m_color1);
    g.setColorAt(1, m_color2);
    p.setBrush(g);
    p.drawEllipse(dot);
}

} // namespace vesper
