#include "ui/settings/appearancesectionmodel.h"

#include "store/colorhex.h"
#include "store/settingsstore.h"
#include "ui/settings/sectionrules.h"

#include <QVariantMap>

namespace vesper {

AppearanceSectionModel::AppearanceSectionModel(std::chrono::microseconds stepInterval,
                                               QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(stepInterval));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_engine.update(kPreviewAmplitude, kPreviewTimeStep);
        Q_EMIT frameChanged();
    });
    const SettingsStore *store = &SettingsStore::shared();
    connect(store, &SettingsStore::blobStyleChanged, this,
            &AppearanceSectionModel::settingsChanged);
    connect(store, &SettingsStore::blobColor1Changed, this,
            &AppearanceSectionModel::settingsChanged);
    connect(store, &SettingsStore::blobColor2Changed, this,
            &AppearanceSectionModel::settingsChanged);
}

QString AppearanceSectionModel::blobStyle() const
{
    return SettingsStore::shared().blobStyle();
}

void AppearanceSectionModel::setBlobStyle(const QString &value)
{
    SettingsStore::shared().setBlobStyle(value);
}

QColor AppearanceSectionModel::color1() const
{
    return SettingsStore::shared().color1();
}

QColor AppearanceSectionModel::color2() const
{
    return SettingsStore::shared().color2();
}

void AppearanceSectionModel::setColor1(const QColor &colour)
{
    SettingsStore::shared().setBlobColor1(toHex(colour));
}

void AppearanceSectionModel::setColor2(const QColor &colour)
{
    SettingsStore::shared().setBlobColor2(toHex(colour));
}

QVariantList AppearanceSectionModel::styleSegments()
{
    QVariantList list;
    for (const MenuChoice &segment : kBlobStyleSegments) {
        list.append(QVariantMap{{QStringLiteral("value"), QString::fromLatin1(segment.value)},
                                {QStringLiteral("icon"), QString::fromLatin1(segment.label)}});
    }
    return list;
}

QVariantList AppearanceSectionModel::presets()
{
    QVariantList list;
    for (const ColourPreset &preset : kColourPresets) {
        list.append(QVariantMap{{QStringLiteral("c1"), QString::fromLatin1(preset.c1)},
                                {QStringLiteral("c2"), QString::fromLatin1(preset.c2)}});
    }
    return list;
}

QList<qreal> AppearanceSectionModel::offsets() const
{
    const auto values = m_engine.offsets().values;
    return QList<qreal>(values.begin(), values.end());
}

void AppearanceSectionModel::applyPreset(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= kColourPresets.size())
        return;
    const ColourPreset &preset = kColourPresets[static_cast<std::size_t>(index)];
    SettingsStore::shared().setBlobColor1(QString::fromLatin1(preset.c1));
    SettingsStore::shared().setBlobColor2(QString::fromLatin1(preset.c2));
}

void AppearanceSectionModel::setAnimating(bool on)
{
    if (on == m_timer.isActive())
        return;
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}

} // namespace vesper
