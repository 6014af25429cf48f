#include "ui/settings/settingsheaderblob.h"

#include "ui/blob/blobshape.h"
#include "ui/overlay/boxblur.h"

#include <QConicalGradient>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesper {

SettingsHeaderBlob::SettingsHeaderBlob(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SettingsHeaderBlob::paint(QPainter *painter)
{
    const int w = static_cast<int>(std::ceil(width()));
    const int h = static_cast<int>(std::ceil(height()));
    if (w <= 0 || h <= 0)
        return;
    std::vector<double> values(m_offsets.begin(), m_offsets.end());
    const BlobShape shape(kPoints, m_baseRadius, AnimatableVector(std::move(values)));
    const QPainterPath path = shape.path(QRectF(0, 0, width(), height())).toPainterPath();
    const QPointF centre(width() / 2.0, height() / 2.0);

    // Shadow: the shape in color1 at a quarter opacity, blurred (three box
    // passes come close to a Gaussian of the shadow's radius).
    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter q(&shadow);
        q.setRenderHint(QPainter::Antialiasing);
        QColor c = m_color1;
        c.setAlphaF(static_cast<float>(m_shadowOpacity * c.alphaF()));
        q.fillPath(path, c);
    }
    const int boxRadius = std::max(1, static_cast<int>(std::lround(kShadowRadius / 2.5)));
    for (int i = 0; i < 3; ++i)
        boxBlur(shadow, boxRadius);

    QPainter &p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(QPointF(0, 0), shadow);

    // Body: the conic gradient starts at angle 0 (the right-hand side). The
    // colour ring is symmetric, so Qt's anticlockwise direction draws the same.
    QConicalGradient fill(centre, 0.0);
    fill.setColorAt(0.0, m_color1);
    fill.setColorAt(0.5, m_color2);
    fill.setColorAt(1.0, m_color1);
    p.fillPath(path, fill);
}

} // namespace vesper
