#pragma once

#include "ui/blob/blobanimationengine.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace vesper {

/// Period of the settings header's blob animation (30 Hz).
inline constexpr std::chrono::microseconds kSettingsHeaderStepInterval{33'333};

/// The model behind the settings window's frame: the header's live blob (its
/// own engine, stepped at 30 Hz with a calm amplitude while the window shows),
/// the appearance colours (following the settings store's changes), and the
/// footer's version and web-site link.
class SettingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SettingsWindow")

    Q_PROPERTY(QColor color1 READ color1 NOTIFY frameChanged)
    Q_PROPERTY(QColor color2 READ color2 NOTIFY frameChanged)
    Q_PROPERTY(QList<qreal> offsets READ offsets NOTIFY frameChanged)
    Q_PROPERTY(QString versionString READ versionString CONSTANT)
    Q_PROPERTY(QString siteName READ siteName CONSTANT)

public:
    static constexpr int kBlobPoints = 10;
    static constexpr double kBlobBaseRadius = 28.0;
    static constexpr float kHeaderAmplitude = 0.15f;
    /// The engine advances by this much per step, whatever the timer's period.
    static constexpr double kHeaderTimeStep = 1.0 / 30.0;

    explicit SettingsController(
        std::chrono::microseconds stepInterval = kSettingsHeaderStepInterval,
        QObject *parent = nullptr);
    ~SettingsController() override;

    QColor color1() const { return m_color1; }
    QColor color2() const { return m_color2; }
    QList<qreal> offsets() const;

    /// The application's version, "1.0" when it has none.
    static QString versionString();
    static QString siteName();
    /// Opens the product web site in the default browser (the footer's link).
    Q_INVOKABLE void openSite() const;

    /// Starts or stops the header's animation; the window runs it while it shows.
    void setAnimating(bool on);
    bool isAnimating() const { return m_timer.isActive(); }
    const BlobAnimationEngine &engine() const { return m_engine; }

Q_SIGNALS:
    void frameChanged();

private:
    void step();
    void readColours();

    BlobAnimationEngine m_engine{kBlobPoints};
    QColor m_color1;
    QColor m_color2;
    QTimer m_timer;
};

} // namespace vesper
