#pragma once

#include "core/observable.h"
#include "desktop/desktopsession.h"
#include "store/permissionsmanager.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace vesper {

class DesktopPermissionProbe;
class KeySynthesizer;

/// What the desktop lets Vesper do: the desktop's probe, told what the back
/// ends in use report of themselves, under the permissions manager that the
/// cards and the tray read. Main thread.
class PermissionWiring : public QObject
{
    Q_OBJECT

public:
    explicit PermissionWiring(const DesktopSession &session, QObject *parent = nullptr);
    ~PermissionWiring() override;

    PermissionsManager &manager() { return m_manager; }

    /// The paste back end's own reports (null: there is none).
    void followKeys(KeySynthesizer *keys);
    /// The hotkey back end serving now (Unavailable: none).
    void setHotkeyBackend(HotkeyBackend serving);
    /// A control command came: on Wayland the compositor runs them, a hotkey.
    void noteControlCommand();
    /// What keeps the hotkey or the paste from working, as the back ends in
    /// use report it; nothing when both work (`vesper doctor` asks).
    std::optional<QString> keyboardAccessProblem() const;

    /// The launch: a first check (asking again for a missing microphone),
    /// then the periodic one.
    void start();
    /// From now on, accessGranted() each time input control becomes
    /// available; at once when it already is.
    void watchAccess();

Q_SIGNALS:
    /// Input control became available: the hotkey is registered again.
    void accessGranted();

private:
    /// Reads the permissions again from the event loop, never from inside a
    /// back end's report.
    void checkLater();

    DesktopPermissionProbe *m_probe = nullptr; // owned by m_manager
    PermissionsManager m_manager;
    std::optional<bool> m_lastAccess;
    std::vector<Subscription> m_subscriptions;
};

} // namespace vesper
