#pragma once

#include "core/appstate.h"

#include <QString>

#include <optional>
#include <vector>

namespace vesper {

/// What a tray menu entry does when chosen.
enum class TrayAction { None, TestOrStop, PasteLast, OpenSettings, OpenUpdate, Quit };

/// One entry of the tray menu, independent of any widget toolkit.
struct TrayMenuItem {
    enum class Kind { Caption, Separator, Label, Button };
    Kind kind = Kind::Separator;
    QString text;
    /// Icon resource name (":/icons/<name>.svg"), empty for none.
    QString icon;
    TrayAction action = TrayAction::None;
    /// Keyboard shortcut in portable text form ("Ctrl+Q"), empty for none.
    QString shortcut;

    friend bool operator==(const TrayMenuItem &, const TrayMenuItem &) = default;
};

/// The tray menu's entries, top to bottom, for the current state.
/// `updateVersion` is the version of an available update, if any; `chord`
/// names the hotkey ("Alt + Super"). With no speech model loaded, the idle
/// state line says that a model is missing. `permissionsProblem` (one line
/// per missing part) follows "Permissions manquantes" when given. While idle
/// with a dictation in the history, an entry pastes it again.
std::vector<TrayMenuItem> trayMenuItems(const AppState &state, bool permissionsComplete,
                                        const std::optional<QString> &updateVersion,
                                        const QString &chord, bool modelMissing = false,
                                        const QString &permissionsProblem = {},
                                        bool hasLastDictation = false);

} // namespace vesper
