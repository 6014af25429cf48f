#include "app/hotkeywiring.h"

#include "app/backends.h"
#include "core/appstatemachine.h"
#include "core/vesperlogger.h"
#include "store/settingsstore.h"

namespace vesper {

HotkeyWiring::HotkeyWiring(DesktopSession &session, AppStateMachine &machine, QObject *parent)
    : QObject(parent)
    , m_machine(machine)
    , m_serving(session.choice().hotkey)
    , m_manager(makeHotkeySource(session, [this](HotkeyBackend serving) {
        m_serving = serving;
        Q_EMIT servingChanged(serving);
    }))
{
    // A press made by `vesper toggle` ends with its dictation, however that ends.
    connect(&m_machine, &AppStateMachine::stateChanged, this, [this](const AppState &state) {
        if (!state.isListening())
            m_manager.dropTogglePress();
    });
}

HotkeyWiring::~HotkeyWiring()
{
    m_manager.stop();
}

void HotkeyWiring::start()
{
    m_manager.setChord(SettingsStore::shared().hotkey());
    vlog(QStringLiteral("Raccourci : ") + m_manager.chord().displayName());
    // The desktop may bind other keys later (the user re-binds the portal
    // shortcut in its settings): the tray, the card and the log follow.
    connect(&m_manager, &HotkeyManager::chordNameChanged, this, [this](const QString &name) {
        vlog(QStringLiteral("Raccourci : ") + name);
        Q_EMIT chordShown(name);
    });
    registerForMode();
    const SettingsStore *settings = &SettingsStore::shared();
    connect(settings, &SettingsStore::dictationModeChanged, this, &HotkeyWiring::registerForMode);
    // Turned on or off, the keyboards are tried or let go.
    connect(settings, &SettingsStore::readInputDevicesChanged, this,
            &HotkeyWiring::registerForMode);
    connect(settings, &SettingsStore::hotkeyChanged, this, &HotkeyWiring::applyChord);
}

void HotkeyWiring::registerForMode()
{
    // The manager already calls these from the main thread's event loop (never
    // from inside the event source): no further hop. It is a member, so it
    // never calls them once this object is gone.
    if (SettingsStore::shared().dictationModeEnum() == DictationMode::Toggle) {
        m_manager.registerHotkey([this] { m_machine.toggleSession(); }, {});
    } else {
        m_manager.registerHotkey([this] { onPushToTalkPress(); },
                                 [this] { m_machine.endSession(); });
    }
}

void HotkeyWiring::applyChord(const HotkeyChord &chord)
{
    m_manager.setChord(chord);
    const QString name = m_manager.currentChordName();
    vlog(QStringLiteral("Raccourci : ") + name);
    Q_EMIT chordShown(name);
}

void HotkeyWiring::onPushToTalkPress()
{
    const AppState state = m_machine.state();
    if (state.isIdle())
        m_machine.startSession();
    else if (!state.isListening())
        m_machine.forceCancel();
}

} // namespace vesper
