#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesper {

/// One line of bold text painted with a horizontal gradient from color1 (left
/// edge of the text) to color2 (right edge). Its implicit size is the text's.
class GradientTitle : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString text MEMBER m_text WRITE setText NOTIFY changed)
    Q_PROPERTY(int pixelSize MEMBER m_pixelSize WRITE setPixelSize NOTIFY changed)
    Q_PROPERTY(QColor color1 MEMBER m_color1 WRITE setColor1 NOTIFY changed)
    Q_PROPERTY(QColor color2 MEMBER m_color2 WRITE setColor2 NOTIFY changed)

public:
    explicit GradientTitle(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    void setText(const QString &v);
    void setPixelSize(int v);
    void setColor1(const QColor &v);
    void setColor2(const QColor &v);

Q_SIGNALS:
    void changed();

private:
    QFont font() const;
    void updateImplicitSize();

    QString m_text;
    int m_pixelSize = 24;
    QColor m_color1 = Qt::white;
    QColor m_color2 = Qt::white;
};

} // namespace vesper
