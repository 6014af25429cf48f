#pragma once

#include "ui/blob/blobanimationengine.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace vesper {

/// The appearance card: the blob's style and colours (each choice stored at
/// once) and a live preview with its own engine, stepped at 30 Hz while the
/// window shows.
class AppearanceSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsWindow")

    /// The stored style string (may be none of the four styles).
    Q_PROPERTY(QString blobStyle READ blobStyle WRITE setBlobStyle NOTIFY settingsChanged)
    /// The colours, as read from the settings (with the standard fallbacks).
    Q_PROPERTY(QColor color1 READ color1 WRITE setColor1 NOTIFY settingsChanged)
    Q_PROPERTY(QColor color2 READ color2 WRITE setColor2 NOTIFY settingsChanged)
    /// The style segments: maps of "value" and "icon".
    Q_PROPERTY(QVariantList styleSegments READ styleSegments CONSTANT)
    /// The preset pairs: maps of "c1" and "c2" (#RRGGBB).
    Q_PROPERTY(QVariantList presets READ presets CONSTANT)
    Q_PROPERTY(QList<qreal> offsets READ offsets NOTIFY frameChanged)

public:
    static constexpr float kPreviewAmplitude = 0.2f;
    static constexpr double kPreviewTimeStep = 1.0 / 30.0;
    static constexpr int kBlobPoints = 10;

    explicit AppearanceSectionModel(std::chrono::microseconds stepInterval,
                                    QObject *parent = nullptr);

    QString blobStyle() const;
    void setBlobStyle(const QString &value);
    QColor color1() const;
    QColor color2() const;
    /// Stores the colour as #RRGGBB (its opacity dropped).
    void setColor1(const QColor &colour);
    void setColor2(const QColor &colour);
    static QVariantList styleSegments();
    static QVariantList presets();
    QList<qreal> offsets() const;

    /// Stores the preset's two colours as they are written in the table.
    Q_INVOKABLE void applyPreset(int index);

    void setAnimating(bool on);
    bool isAnimating() const { return m_timer.isActive(); }
    const BlobAnimationEngine &engine() const { return m_engine; }

Q_SIGNALS:
    void settingsChanged();
    void frameChanged();

private:
    BlobAnimationEngine m_engine{kBlobPoints};
    QTimer m_timer;
};

} // namespace vesper
