#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vesper {

class AppStateMachine;
class HotkeyManager;
class PermissionWiring;
class SingleInstance;

/// What the running instance does for the commands that reach its socket:
/// `vesper press`, `release`, `toggle`, `cancel`, `paste-last`, and a later
/// start's "show" and `vesper doctor`'s "access". Main thread.
class ControlCommands : public QObject
{
    Q_OBJECT

public:
    /// `showSettings` opens the settings window, at the update card when told.
    ControlCommands(HotkeyManager &hotkey, AppStateMachine &machine, PermissionWiring &permissions,
                    std::function<void(bool updateCard)> showSettings, QObject *parent = nullptr);

    /// The commands a user runs, by name.
    static const QStringList &names();
    /// Handles every command on `instance`.
    void registerOn(SingleInstance &instance);

    /// press and release act as the hotkey's keys do (in the stored dictation
    /// mode, debounce and safety release included); toggle starts or ends a
    /// dictation in either mode — it ends whatever is listening, and a
    /// dictation it starts has no safety release; cancel drops the dictation
    /// under way; paste-last pastes the newest history entry again. Nothing
    /// on success, else the error text.
    std::optional<QString> run(const QString &command);
    /// Pastes the newest history entry again, with the confirmed paste.
    void pasteLast();
    /// The application is ending: every command is refused from now on.
    void refuse() { m_refused = true; }

private:
    HotkeyManager &m_hotkey;
    AppStateMachine &m_machine;
    PermissionWiring &m_permissions;
    std::function<void(bool)> m_showSettings;
    bool m_refused = false;
};

} // namespace vesper
