#include "ui/settings/gradienttitle.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vesper {

GradientTitle::GradientTitle(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    updateImplicitSize();
}

QFont GradientTitle::font() const
{
    QFont f;
    f.setPixelSize(m_pixelSize);
    f.setBold(true);
    return f;
}

void GradientTitle::updateImplicitSize()
{
    const QFontMetricsF metrics(font());
    setImplicitSize(metrics.horizontalAdvance(m_text), metrics.height());
}

void GradientTitle::setText(const QString &v)
{
    if (v == m_text)
        return;
    m_text = v;
    updateImplicitSize();
    Q_EMIT changed();
    update();
}

void GradientTitle::setPixelSize(int v)
{
    if (v == m_pixelSize || v <= 0)
        return;
    m_pixelSize = v;
    updateImplicitSize();
    Q_EMIT changed();
    update();
}

void GradientTitle::setColor1(const QColor &v)
{
    if (v == m_color1)
        return;
    m_color1 = v;
    Q_EMIT changed();
    update();
}

void GradientTitle::setColor2(const QColor &v)
{
    if (v == m_color2)
        return;
    m_color2 = v;
    Q_EMIT changed();
    update();
}

void GradientTitle::paint(QPainter *painter)
{
    const QFont f = font();
    const QFontMetricsF metrics(f);
    const double textWidth = metrics.horizontalAdvance(m_text);
    const double left = (width() - textWidth) / 2.0;
    const double baseline = (height() - metrics.height()) / 2.0 + metrics.ascent();

    QPainterPath path;
    path.addText(QPointF(left, baseline), f, m_text);
    QLinearGradient gradient(QPointF(left, 0), QPointF(left + textWidth, 0));
    gradient.setColorAt(0.0, m_color1);
    gradient.setColorAt(1.0, m_color2);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, gradient);
}

} // namespace vesper
