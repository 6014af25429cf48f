/*
 * Computes the tray menu as a flat list of items from the app state and a few flags, which
 * TrayController turns into actions. The order is: state caption, permissions label and problem
 * lines, an optional update button, the session buttons and settings, the chord caption, and Quit
 * with Ctrl+Q. Default-constructed items sit between these groups.
 */
#include "app/traymenumodel.h"

#include <QStringList>

namespace vesper {

std::vector<TrayMenuItem> trayMenuItems(const AppState &state, bool permissionsComplete,
                                        const std::optional<QString> &updateVersion,
                                        const QString &chord, bool modelMissing,
                                        const QString &permissionsProblem, bool hasLastDictation)
{
    using Kind = TrayMenuItem::Kind;
    std::vector<TrayMenuItem> items;
    // A missing model replaces the caption only while idle; a running session keeps showing its
    // own description.
    const QString caption = modelMissing && state.isIdle() ? errorMessage(VesperError::ModelMissing)
                                                           : state.description();
    items.push_back({Kind::Caption, caption, {}, TrayAction::None, {}});
    items.push_back({});
    if (permissionsComplete)
        items.push_back({Kind::Label,
                         QStringLiteral("Permissions OK"),
                         QStringLiteral("checkmark"),
                         TrayAction::None,
                         {}});
    else
        items.push_back({Kind::Label,
                         QStringLiteral("Permissions manquantes"),
                         QStringLiteral("warning"),
                         TrayAction::None,
                         {}});
    if (!permissionsComplete) {
        // Each non-empty line of the problem text becomes its own caption, so "A\n\nB" gives two
        // lines and an empty text gives none.
        for (const QString &line : permissionsProblem.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            items.push_back({Kind::Caption, line, {}, TrayAction::None, {}});
    }
    if (updateVersion) {
        // An update version "1.2" gives "Mise a jour v1.2 disponible".
        items.push_back(
            {Kind::Button,
             QStringLiteral("Mise a jour v") + *updateVersion + QStringLiteral(" disponible"),
             QStringLiteral("download"),
             TrayAction::OpenUpdate,
             {}});
    }
    items.push_back({});
    // Idle shows "Test dictée", plus "Coller la dernière dictée" when the history has one. Busy
    // shows "Forcer l'arrêt". Both session buttons use TestOrStop, which checks the state again at
    // click time.
    if (state.isIdle())
        items.push_back({Kind::Button,
                         QStringLiteral("Test dictée"),
                         QStringLiteral("mic"),
                         TrayAction::TestOrStop,
                         {}});
    if (state.isIdle() && hasLastDictation)
        items.push_back({Kind::Button,
                         QStringLiteral("Coller la dernière dictée"),
                         {},
                         TrayAction::PasteLast,
                         {}});
    if (!state.isIdle())
        items.push_back({Kind::Button,
                         QStringLiteral("Forcer l'arrêt"),
                         QStringLiteral("stop"),
                         TrayAction::TestOrStop,
                         {}});
    items.push_back({Kind::Button,
                     QStringLiteral("Réglages..."),
                     QStringLiteral("gear"),
                     TrayAction::OpenSettings,
                     {}});
    items.push_back({});
    items.push_back({Kind::Caption, chord, {}, TrayAction::None, {}});
    items.push_back({});
    items.push_back({Kind::Button,
                     QStringLiteral("Quitter Vesper"),
                     {},
                     TrayAction::Quit,
                     QStringLiteral("Ctrl+Q")});
    return items;
}

} // namespace vesper
