#include "app/firstrun.h"

#include "app/hotkeywiring.h"
#include "app/settingswindowhost.h"
#include "core/vesperlogger.h"
#include "desktop/hotkeyguide.h"
#include "store/settingsstore.h"
#include "ui/settings/firstrunsectionmodel.h"

namespace vesper {

FirstRun::FirstRun(SettingsWindowHost &settings, HotkeyWiring &hotkey, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hotkey(hotkey)
{
    connect(&m_settings, &SettingsWindowHost::opened, this, &FirstRun::updateGuide);
    connect(&m_hotkey, &HotkeyWiring::servingChanged, this, &FirstRun::updateGuide);
    connect(&m_hotkey, &HotkeyWiring::chordShown, this, &FirstRun::updateGuide);
}

void FirstRun::openOnFirstStart()
{
    SettingsStore &store = SettingsStore::shared();
    if (store.hasSettingsFile())
        return;
    vlog(QStringLiteral("AppDelegate: Premier démarrage — fenêtre des réglages, « Premiers pas »"));
    store.setFirstRunDismissed(false);
    m_settings.openAtFirstRun();
}

void FirstRun::updateGuide()
{
    if (SettingsWindow *window = m_settings.window())
        window->firstRun()->setHotkeyGuide(hotkeyGuide(m_hotkey.serving(), m_hotkey.chordName()));
}

} // namespace vesper
