#include "ui/settings/symbolicon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace vesper {

SymbolIcon::SymbolIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
}

QString SymbolIcon::resourcePath(const QString &name)
{
    const QString path = QStringLiteral(":/vesper/settings/icons/") + name + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

void SymbolIcon::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
    Q_EMIT changed();
}

void SymbolIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT changed();
}

void SymbolIcon::setSize(qreal size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    setImplicitSize(size, size);
    update();
    Q_EMIT changed();
}

void SymbolIcon::paint(QPainter *painter)
{
    const QString path = resourcePath(m_name);
    if (path.isEmpty() || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = window() ? window()->devicePixelRatio() : 1.0;
    const QSize pixels(qCeil(width() * dpr), qCeil(height() * dpr));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(path);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // The icon's shapes keep their coverage and take our colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), m_color);
    }
    image.setDevicePixelRatio(dpr);
    painter->drawImage(QRectF(0, 0, width(), height()), image);
}

} // namespace vesper
