#pragma once

#include "desktop/desktopsession.h"
#include "hotkey/hotkeymanager.h"

#include <QObject>
#include <QString>

namespace vesper {

class AppStateMachine;

/// The hotkey: its manager over the back end desktop/ chose (with its
/// fallbacks), registered for the stored chord and dictation mode and
/// following the settings; its press and release become the state
/// machine's commands. Main thread.
class HotkeyWiring : public QObject
{
    Q_OBJECT

public:
    HotkeyWiring(DesktopSession &session, AppStateMachine &machine, QObject *parent = nullptr);
    ~HotkeyWiring() override;

    HotkeyManager &manager() { return m_manager; }
    /// The hotkey back end at work, as the hotkey source reports it.
    HotkeyBackend serving() const { return m_serving; }
    /// The keys as the user presses them.
    QString chordName() const { return m_manager.currentChordName(); }

    /// The launch: the stored chord, registered for the stored mode; from
    /// now on the hotkey follows the settings, whoever changes them.
    void start();
    /// (Re-)registers the hotkey for the stored dictation mode.
    void registerForMode();
    /// Watches `chord` from now on.
    void applyChord(const HotkeyChord &chord);
    /// Lets the keys go until registerForMode() (a chord being recorded
    /// must not start a dictation; the application's end).
    void stop() { m_manager.stop(); }

Q_SIGNALS:
    /// Another hotkey back end serves (Unavailable: none).
    void servingChanged(vesper::HotkeyBackend serving);
    /// The keys to press changed: the desktop bound others, or the user chose others.
    void chordShown(const QString &name);

private:
    void onPushToTalkPress();

    AppStateMachine &m_machine;
    HotkeyBackend m_serving = HotkeyBackend::Unavailable;
    HotkeyManager m_manager;
};

} // namespace vesper
