#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesper {

/// One of our symbol icons (qrc:/vesper/settings/icons/<name>.svg, white
/// shapes on transparency) painted in `color`. Its implicit size is `size`.
class SymbolIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString name MEMBER m_name WRITE setName NOTIFY changed)
    Q_PROPERTY(QColor color MEMBER m_color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal size MEMBER m_size WRITE setSize NOTIFY changed)

public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    void setName(const QString &name);
    void setColor(const QColor &color);
    void setSize(qreal size);

    /// Resource path of a symbol, "" when there is no such icon.
    static QString resourcePath(const QString &name);

Q_SIGNALS:
    void changed();

private:
    QString m_name;
    QColor m_color = Qt::white;
    qreal m_size = 12;
};

} // namespace vesper
