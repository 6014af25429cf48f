#include "ui/settings/settingsheaderblob.h"

#include "ui/blob/blobshape.h"

#include <QConicalGradient>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesper {

namespace {

// One horizontal and one vertical box-blur pass over a premultiplied image.
void boxBlur(QImage &img, int radius)
{
    const int w = img.width(), h = img.height();
    std::vector<quint32> line(static_cast<std::size_t>(std::max(w, h)));
    auto pass = [&](int count, int length, auto pixel) {
        const int window = 2 * radius + 1;
        for (int k = 0; k < count; ++k) {
            for (int i = 0; i < length; ++i)
                line[static_cast<std::size_t>(i)] = *pixel(k, i);
            int sum[4] = {0, 0, 0, 0};
            auto add = [&](int i, int sign) {
                if (i < 0 || i >= length)
                    return;
                const quint32 v = line[static_cast<std::size_t>(i)];
                for (int c = 0; c < 4; ++c)
                    sum[c] += sign * static_cast<int>((v >> (8 * c)) & 0xFF);
            };
            for (int i = -radius; i < radius; ++i)
                add(i, 1);
            for (int i = 0; i < length; ++i) {
                add(i + radius, 1);
                quint32 out = 0;
                for (int c = 0; c < 4; ++c)
                    out |= static_cast<quint32>(sum[c] / window) << (8 * c);
                *pixel(k, i) = out;
                add(i - radius, -1);
            }
        }
    };
    pass(h, w, [&](int y, int x) { return reinterpret_cast<quint32 *>(img.scanLine(y)) + x; });
    pass(w, h, [&](int x, int y) { return reinterpret_cast<quint32 *>(img.scanLine(y)) + x; });
}

} // namespace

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
        c.setAlphaF(static_cast<float>(kShadowOpacity * c.alphaF()));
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
