#pragma once

// The decisions the settings cards make, free of any window so tests can ask
// them directly.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "audio/pulsesourcelist.h"

#include <array>
#include <chrono>
#include <vector>

namespace vesper {

using namespace std::chrono_literals;

// --- Dictation card -------------------------------------------------------

/// One entry of a pop-up menu: what it shows and what it stores.
struct MenuChoice {
    const char *label;
    const char *value;
};

/// "Mode": label → stored dictationMode.
inline constexpr std::array<MenuChoice, 2> kDictationModeChoices{{
    {"Maintenir (Push-to-talk)", "pushToTalk"},
    {"Appuyer/Rappuyer (Toggle)", "toggle"},
}};

/// "Sortie": label → stored outputMode.
inline constexpr std::array<MenuChoice, 4> kOutputModeChoices{{
    {"Auto", "auto"},
    {"Clipboard + Coller", "pasteOnly"},
    {"Clipboard seul", "clipboard"},
    {"Taper le texte", "type"},
}};

/// "Micro": the default source first, then every source the server has, by
/// description (the name added when two share one); a stored source the
/// server does not have now stays in the menu, marked absent, so the choice
/// shows. `names[i]` is what entry i stores ("" for the default).
struct MicrophoneChoices {
    QStringList labels;
    QStringList names;
    int index = 0;
};
MicrophoneChoices microphoneChoices(const std::vector<InputSource> &sources, const QString &stored);

// --- Model card ------------------------------------------------------------

/// What a model row shows at its right end.
enum class ModelRowControl {
    Progress,     ///< bar, percentage and cancel cross (a download runs)
    Download,     ///< "Telecharger"
    DeleteButton, ///< trash (and "Actif" when selected)
    Active,       ///< "Actif" alone
    None,
};

/// The row's control, by the first rule that matches. `embedded` means the
/// model ships with the application and its file is there; an embedded model
/// whose file is missing is offered for download like the others.
ModelRowControl modelRowControl(bool embedded, bool downloaded, bool downloading, bool selected);

/// A row reacts to a tap only when its model can be loaded.
bool modelRowTappable(bool embedded, bool downloaded);

/// Whole per cent, truncated: 0.999 → "99%".
QString progressPercentText(double progress);

// --- History card ----------------------------------------------------------

/// How long a row says "Copié" after a click.
inline constexpr std::chrono::milliseconds kCopiedDisplay = 1500ms;
/// How often the relative times are refreshed while the card shows.
inline constexpr std::chrono::milliseconds kRelativeTimeRefresh = 60s;
/// Rows listed when the card is unfolded.
inline constexpr int kHistoryRowsShown = 20;

/// "à l'instant", "il y a 5 min", "il y a 2 h", "hier", "il y a 3 j".
QString relativeTimeText(const QDateTime &then, const QDateTime &now);

/// "3 dictee(s)".
QString dictationCountText(int count);

// --- Appearance card ---------------------------------------------------------

/// A pair of blob colours offered in one tap (#RRGGBB).
struct ColourPreset {
    const char *c1;
    const char *c2;
};

inline constexpr std::array<ColourPreset, 5> kColourPresets{{
    {"#7B2FBE", "#2F80ED"},
    {"#FF0080", "#FF8C00"},
    {"#00C853", "#00BCD4"},
    {"#FFD700", "#FF4444"},
    {"#E91E63", "#9C27B0"},
}};

/// The style picker's segments: stored value and icon name.
inline constexpr std::array<MenuChoice, 4> kBlobStyleSegments{{
    {"circle.hexagongrid.fill", "organic"},
    {"waveform", "waveBar"},
    {"circle.circle", "ring"},
    {"smallcircle.filled.circle", "minimal"},
}};

// --- Permissions card ------------------------------------------------------

/// The desktops' sound settings, tried in this order when the microphone is
/// missing: program and arguments.
QList<QStringList> soundSettingsCommands();

/// The first command whose program `isAvailable` says exists, or none.
template<typename Predicate>
QStringList firstAvailableCommand(const QList<QStringList> &commands, Predicate isAvailable)
{
    for (const QStringList &command : commands) {
        if (!command.isEmpty() && isAvailable(command.first()))
            return command;
    }
    return {};
}

} // namespace vesper
