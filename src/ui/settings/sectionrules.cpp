#include "ui/settings/sectionrules.h"

#include <cmath>

namespace vesper {

ModelRowControl modelRowControl(bool embedded, bool downloaded, bool downloading, bool selected)
{
    if (!embedded && !downloaded)
        return downloading ? ModelRowControl::Progress : ModelRowControl::Download;
    if (!embedded)
        return ModelRowControl::DeleteButton;
    return selected ? ModelRowControl::Active : ModelRowControl::None;
}

bool modelRowTappable(bool embedded, bool downloaded)
{
    return embedded || downloaded;
}

QString progressPercentText(double progress)
{
    if (!std::isfinite(progress))
        progress = 0.0;
    const long long whole = static_cast<long long>(std::trunc(progress * 100.0));
    return QString::number(whole) + QLatin1Char('%');
}

QString relativeTimeText(const QDateTime &then, const QDateTime &now)
{
    const qint64 seconds = then.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("à l'instant");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("il y a %1 min").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("il y a %1 h").arg(hours);
    const qint64 days = hours / 24;
    if (days < 2)
        return QStringLiteral("hier");
    return QStringLiteral("il y a %1 j").arg(days);
}

QString dictationCountText(int count)
{
    return QString::number(count) + QStringLiteral(" dictee(s)");
}

QList<QStringList> soundSettingsCommands()
{
    return {
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("pavucontrol")},
    };
}

} // namespace vesper
