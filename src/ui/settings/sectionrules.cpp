/*
 * Implements the settings cards' decisions as plain functions. They build the microphone menu,
 * choose a model row's control, and format percentages, relative times and counts. None of them
 * touches a window or any stored state.
 */
#include "ui/settings/sectionrules.h"

#include <algorithm>

#include <cmath>

namespace vesper {

MicrophoneChoices microphoneChoices(const std::vector<InputSource> &sources, const QString &stored)
{
    MicrophoneChoices choices;
    choices.labels.append(QStringLiteral("Par défaut (système)"));
    choices.names.append(QString());
    for (const InputSource &source : sources) {
        // The count includes the source itself, so shared > 1 means another source has the same
        // description. Two sources described "USB Audio" are both shown as "USB Audio (name)" with
        // their own names.
        const auto shared =
            std::count_if(sources.begin(), sources.end(), [&](const InputSource &other) {
                return other.description == source.description;
            });
        choices.labels.append(shared > 1
                                  ? QStringLiteral("%1 (%2)").arg(source.description, source.name)
                                  : source.description);
        choices.names.append(source.name);
    }
    // An empty stored value means the default entry, so it is never appended as absent.
    if (!stored.isEmpty() && !choices.names.contains(stored)) {
        choices.labels.append(QStringLiteral("%1 (absent)").arg(stored));
        choices.names.append(stored);
    }
    // The index is never -1: an empty stored value matches the default at 0, and any other value
    // is either listed already or has just been appended.
    choices.index = static_cast<int>(choices.names.indexOf(stored));
    return choices;
}

ModelRowControl modelRowControl(bool embedded, bool downloaded, bool downloading, bool selected)
{
    // The rules run in order. A model neither embedded nor downloaded shows progress or download;
    // a downloaded one shows delete whether or not it is selected. An embedded one shows "Actif"
    // only when selected.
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
    // NaN or infinity is shown as "0%".
    if (!std::isfinite(progress))
        progress = 0.0;
    // Truncation, not rounding: 0.999 gives 99.9 and then "99%"; 1.0 gives "100%".
    const long long whole = static_cast<long long>(std::trunc(progress * 100.0));
    return QString::number(whole) + QLatin1Char('%');
}

QString relativeTimeText(const QDateTime &then, const QDateTime &now)
{
    // A "then" later than "now" gives a negative count and so "à l'instant". The other thresholds:
    // 59 s is still "à l'instant", 3600 s is "il y a 1 h", 24 to 47 h is "hier", and 48 h is "il y
    // a 2 j".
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
