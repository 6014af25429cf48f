#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vesper {

/// Paints the blob graphics of one style ("organic", "waveBar", "ring",
/// "minimal") around the item's centre: outline, gradients, glow and shadow.
/// Labels and icons are laid out by the QML view on top of it. Any view with
/// its own BlobAnimationEngine can use it (offsets, time, colours as inputs).
class BlobCanvas : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString blobStyle MEMBER m_style WRITE setBlobStyle NOTIFY changed)
    Q_PROPERTY(QColor color1 MEMBER m_color1 WRITE setColor1 NOTIFY changed)
    Q_PROPERTY(QColor color2 MEMBER m_color2 WRITE setColor2 NOTIFY changed)
    Q_PROPERTY(QList<qreal> offsets MEMBER m_offsets WRITE setOffsets NOTIFY changed)
    Q_PROPERTY(double time MEMBER m_time WRITE setTime NOTIFY changed)
    Q_PROPERTY(double amplitude MEMBER m_amplitude WRITE setAmplitude NOTIFY changed)
    Q_PROPERTY(double ringThickness MEMBER m_ringThickness WRITE setRingThickness NOTIFY changed)
    Q_PROPERTY(double dotSize MEMBER m_dotSize WRITE setDotSize NOTIFY changed)
    Q_PROPERTY(double baseRadius MEMBER m_baseRadius WRITE setBaseRadius NOTIFY changed)

public:
    static constexpr double kBlobSize = 160.0;
    static constexpr double kBaseRadius = 45.0;

    explicit BlobCanvas(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    void setBlobStyle(const QString &v) { assign(m_style, v); }
    void setColor1(const QColor &v) { assign(m_color1, v); }
    void setColor2(const QColor &v) { assign(m_color2, v); }
    void setOffsets(const QList<qreal> &v) { assign(m_offsets, v); }
    void setTime(double v) { assign(m_time, v); }
    void setAmplitude(double v) { assign(m_amplitude, v); }
    void setRingThickness(double v) { assign(m_ringThickness, v); }
    void setDotSize(double v) { assign(m_dotSize, v); }
    void setBaseRadius(double v) { assign(m_baseRadius, v); }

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

    void paintOrganic(QPainter &p, const QPointF &c);
    void paintWaveBar(QPainter &p, const QPointF &c);
    void paintRing(QPainter &p, const QPointF &c);
    void paintMinimal(QPainter &p, const QPointF &c);

    QString m_style = QStringLiteral("organic");
    QColor m_color1 = Qt::magenta;
    QColor m_color2 = Qt::blue;
    QList<qreal> m_offsets;
    double m_time = 0.0;
    double m_amplitude = 0.0;
    double m_ringThickness = 4.0;
    double m_dotSize = 16.0;
    double m_baseRadius = kBaseRadius;
};

} // namespace vesper
