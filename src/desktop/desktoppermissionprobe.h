#pragma once

#include "desktop/backendstate.h"
#include "desktop/desktopsession.h"
#include "store/permissionsmanager.h"

#include <QString>

#include <functional>
#include <memory>

namespace vesper {

/// The desktop's answers to "can Vesper hear and type?": the sound server's
/// default source through libpulse; on X11 the X extensions the hotkey and
/// the paste need; on Wayland what the hotkey and paste back ends in use
/// report of themselves (told by whoever made them).
class DesktopPermissionProbe : public PermissionProbe
{
public:
    /// For `session`; `inputDevices` says why no keyboard under /dev/input can
    /// be read (may be empty: not looked at).
    DesktopPermissionProbe(SessionInfo session, BackendChoice choice,
                           InputDeviceCheck inputDevices);

    bool microphoneAvailable() override;
    QString microphoneProblem() override;
    bool inputControlAvailable() override;
    QString inputControlProblem() override;
    PermissionStatus microphoneStatus() override;
    /// The paste back end and what it last reported; on X11 as of the last
    /// inputControlAvailable().
    std::optional<PermissionStatus> keyboardStatus() override;
    /// The hotkey back end serving; on X11 as of the last inputControlAvailable().
    std::optional<PermissionStatus> shortcutStatus() override;

    /// The hotkey back end serving now; Unavailable when none does.
    void setHotkeyBackend(HotkeyBackend backend) { m_hotkey = backend; }
    /// A control command (`vesper press`…) came: the compositor runs them,
    /// which is a hotkey.
    void noteControlCommand() { m_controlCommandsSeen = true; }
    /// What the paste back end in use last reported.
    void setPasteAccess(KeyboardAccess access) { m_paste = access; }

    /// What keeps the hotkey from working here and the fix; empty when it works.
    QString hotkeyProblem() const;
    /// What keeps the paste from working here and the fix; empty when it
    /// works or has not been asked for yet.
    QString pasteProblem() const;

    /// How PipeWire is looked for (tests); by default pipeWireRunning().
    void setPipeWireCheck(std::function<bool()> check) { m_pipeWire = std::move(check); }

private:
    /// The X extensions the hotkey (XInput2 2.2) and the paste (XTest) need.
    struct XExtensions {
        bool xinput = false;
        bool xtest = false;
    };
    static XExtensions readXExtensions();

    SessionInfo m_session;
    BackendChoice m_choice;
    InputDeviceCheck m_inputDevices;
    HotkeyBackend m_hotkey = HotkeyBackend::Unavailable;
    bool m_controlCommandsSeen = false;
    KeyboardAccess m_paste = KeyboardAccess::Granted;
    XExtensions m_x;
    std::function<bool()> m_pipeWire;
};

/// The probe for the session the environment names, before any back end
/// reports (X11 sessions, `vesper doctor`).
std::unique_ptr<DesktopPermissionProbe> makeDesktopPermissionProbe();

} // namespace vesper
