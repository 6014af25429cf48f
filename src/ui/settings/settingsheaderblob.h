#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vesper {

/// The settings header's blob: a 10-point blob shape of the given base radius
/// around the item's centre, filled with a conic gradient [color1, color2,
/// color1] starting on the right, over a soft drop shadow of color1 (opacity
/// 0.25, radius 8, no offset). The item should leave room around the shape for
/// the shadow.
class SettingsHeaderBlob : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QColor color1 MEMBER m_color1 WRITE setColor1 NOTIFY changed)
    Q_PROPERTY(QColor color2 MEMBER m_color2 WRITE setColor2 NOTIFY changed)
    Q_PROPERTY(QList<qreal> offsets MEMBER m_offsets WRITE setOffsets NOTIFY changed)
    Q_PROPERTY(double baseRadius MEMBER m_baseRadius WRITE setBaseRadius NOTIFY changed)
    Q_PROPERTY(double shadowOpacity MEMBER m_shadowOpacity WRITE setShadowOpacity NOTIFY changed)

public:
    static constexpr int kPoints = 10;
    static constexpr double kShadowOpacity = 0.25;
    static constexpr double kShadowRadius = 8.0;

    explicit SettingsHeaderBlob(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    void setColor1(const QColor &v) { assign(m_color1, v); }
    void setColor2(const QColor &v) { assign(m_color2, v); }
    void setOffsets(const QList<qreal> &v) { assign(m_offsets, v); }
    void setBaseRadius(double v) { assign(m_baseRadius, v); }
    void setShadowOpacity(double v) { assign(m_shadowOpacity, v); }

Q_SIGNALS:
    void changed();

private:
    template<typename T> void assign(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        Q_EMIT changed();
        update();
    }

    QColor m_color1 = Qt::magenta;
    QColor m_color2 = Qt::blue;
    QList<qreal> m_offsets;
    double m_baseRadius = 28.0;
    double m_shadowOpacity = kShadowOpacity;
};

} // namespace vesper
