/*
 * Drives the settings header's blob. A precise timer calls step, which advances the engine by a
 * fixed time step and amplitude and emits frameChanged so QML rereads the offsets. Colours are
 * cached from SettingsStore at construction and read again on each colour-change signal, which
 * also emits frameChanged.
 */
#include "ui/settings/settingscontroller.h"

#include "store/settingsstore.h"
#include "ui/settings/productsite.h"

#include <QCoreApplication>

namespace vesper {

SettingsController::SettingsController(std::chrono::microseconds stepInterval, QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    // duration_cast truncates 33,333 µs to 33 ms, so the timer fires about 30.3 times a second
    // while each step still advances the engine by 1/30 s.
    m_timer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(stepInterval));
    connect(&m_timer, &QTimer::timeout, this, &SettingsController::step);
    // The colours are read before the signals are connected, so the first frame has them.
    readColours();
    // A colour picked in the appearance section shows at once.
    const auto coloursChanged = [this] {
        readColours();
        Q_EMIT frameChanged();
    };
    connect(&SettingsStore::shared(), &SettingsStore::blobColor1Changed, this, coloursChanged);
    connect(&SettingsStore::shared(), &SettingsStore::blobColor2Changed, this, coloursChanged);
}

SettingsController::~SettingsController() = default;

QList<qreal> SettingsController::offsets() const
{
    const auto values = m_engine.offsets().values;
    // The engine's values are copied into a QList that QML can read.
    return QList<qreal>(values.begin(), values.end());
}

QString SettingsController::versionString()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0") : version;
}

QString SettingsController::siteName()
{
    return productSiteName();
}

void SettingsController::openSite() const
{
    // Whether the site opened is not reported to QML.
    openProductSite();
}

void SettingsController::setAnimating(bool on)
{
    // A repeated request for the current state does nothing, so a second start never restarts the
    // timer's period.
    if (on == m_timer.isActive())
        return;
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}

void SettingsController::step()
{
    m_engine.update(kHeaderAmplitude, kHeaderTimeStep);
    Q_EMIT frameChanged();
}

void SettingsController::readColours()
{
    const SettingsStore &settings = SettingsStore::shared();
    m_color1 = settings.color1();
    m_color2 = settings.color2();
}

} // namespace vesper
