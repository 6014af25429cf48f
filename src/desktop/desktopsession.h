#pragma once

#include "core/appstate.h"
#include "desktop/focuschoice.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vesper {

class WaylandConnection;

/// What the desktop session offers, read once at launch.
struct SessionInfo {
    QString sessionType;    ///< $XDG_SESSION_TYPE ("x11", "wayland", "tty", or empty)
    QString desktop;        ///< $XDG_CURRENT_DESKTOP
    QString waylandDisplay; ///< $WAYLAND_DISPLAY
    QString x11Display;     ///< $DISPLAY
    bool waylandReachable = false;
    /// The compositor's globals: interface name → version.
    std::map<QString, std::uint32_t> waylandGlobals;
    /// RemoteDesktop portal version; 0 when the portal or the interface is absent.
    std::uint32_t remoteDesktopPortalVersion = 0;
    std::uint32_t clipboardPortalVersion = 0;
    /// GlobalShortcuts portal version; 0 when absent.
    std::uint32_t globalShortcutsPortalVersion = 0;
    /// PipeWire does not answer on its socket (looked at in KDE sessions,
    /// whose RemoteDesktop portal needs it).
    bool pipeWireMissing = false;
    /// The user allows reading the keyboards under /dev/input (setting `readInputDevices`).
    bool readInputDevices = false;
    /// Why no keyboard under /dev/input can be read; empty when one can or
    /// when the reader is off (then it is not looked at).
    QString inputDeviceProblem;

    /// A Wayland session: a compositor answers (the session type says so, or
    /// it is unset and WAYLAND_DISPLAY leads to one).
    bool isWayland() const;
    bool offers(const QString &interface) const { return waylandGlobals.contains(interface); }
};

enum class PasteBackend { XTest, VirtualKeyboard, RemoteDesktopPortal, Unavailable };
enum class ClipboardBackend { Toolkit, DataControl, XWayland, Unavailable };
enum class HotkeyBackend {
    XInput2,
    GlobalShortcutsPortal,
    InputDevices,
    XInput2XWaylandOnly,
    Unavailable
};
/// How the overlay is put on screen: an X11 override-redirect window (X11,
/// or XWayland), a layer-shell surface of the compositor, or not at all.
enum class OverlayBackend { X11Window, LayerShell, Unavailable };

/// The back ends chosen for a session and why, in words for the log and for
/// `vesper doctor`.
struct BackendChoice {
    HotkeyBackend hotkey = HotkeyBackend::Unavailable;
    QString hotkeyReason;
    /// The back ends tried when the first one fails at run time (the desktop
    /// refuses the binding, the keyboards cannot be read), in order.
    std::vector<HotkeyBackend> hotkeyFallbacks;
    PasteBackend paste = PasteBackend::Unavailable;
    QString pasteReason;
    /// Typing into an X client of a Wayland desktop goes through XTest on
    /// the XWayland display: the virtual keyboard's own keymap never reaches
    /// XWayland, which reads its keys with the compositor's.
    bool xwaylandTyping = false;
    ClipboardBackend clipboard = ClipboardBackend::Unavailable;
    QString clipboardReason;
    /// The toolkit platform the windows use: "xcb" on X11 and, through
    /// XWayland, on Wayland when an X display exists; else "wayland".
    QString qtPlatform;
    OverlayBackend overlay = OverlayBackend::Unavailable;
    QString overlayReason;
    /// The overlay window is mapped only while it shows something: through
    /// XWayland it would take the clicks over its square all the time.
    bool overlayUnmappedWhenHidden = false;
};

QString backendName(PasteBackend backend);
QString backendName(ClipboardBackend backend);
QString backendName(HotkeyBackend backend);
QString backendName(OverlayBackend backend);

/// Why no keyboard under /dev/input can be read; empty when one can.
using InputDeviceCheck = std::function<QString()>;

/// Reads the environment, lists the compositor's globals, asks the portal on
/// the session bus which interfaces it has and, when the user allows it,
/// whether a keyboard under /dev/input can be read (`inputDevices`).
SessionInfo readSession(const InputDeviceCheck &inputDevices);
/// The environment part of readSession(), without any connection: enough to
/// choose the toolkit platform before the application object exists.
SessionInfo readSessionEnvironment();

/// Whether typing into X clients takes XTest on XWayland (see BackendChoice).
bool chooseXWaylandTyping(const SessionInfo &session);

/// One capability's choice for a session, with the reason in words.
struct HotkeyChoice {
    HotkeyBackend backend = HotkeyBackend::Unavailable;
    QString reason;
    /// Tried in order when the first fails at run time.
    std::vector<HotkeyBackend> fallbacks;
};
struct PasteChoice {
    PasteBackend backend = PasteBackend::Unavailable;
    QString reason;
};
struct ClipboardChoice {
    ClipboardBackend backend = ClipboardBackend::Unavailable;
    QString reason;
};
struct OverlayChoice {
    OverlayBackend backend = OverlayBackend::Unavailable;
    QString reason;
    bool unmappedWhenHidden = false;
};

/// One pure choice per capability. X11 sessions keep XInput2, XTest, the
/// toolkit's clipboard and an override-redirect window; Wayland sessions get
/// the compositor's protocols where it offers them, else the portal, else
/// XWayland.
HotkeyChoice chooseHotkey(const SessionInfo &session);
PasteChoice choosePaste(const SessionInfo &session);
ClipboardChoice chooseClipboard(const SessionInfo &session);
OverlayChoice chooseOverlay(const SessionInfo &session);
/// "xcb" on X11 and, through XWayland, on Wayland when an X display exists;
/// else "wayland".
QString chooseQtPlatform(const SessionInfo &session);

/// The choices above for that session, together.
BackendChoice chooseBackends(const SessionInfo &session);

/// The way a dictation takes in output mode `mode` on the back ends of
/// `choice`, and why, in a sentence for the settings' "Sortie" row
/// ("Auto ici : collage par XTest (session X11)").
QString outputPathNote(OutputMode mode, const BackendChoice &choice);

/// The session read once and the back ends chosen for it, logged on
/// creation: choice(), and focus() where the paste learns the focused
/// application. The back ends themselves are made by the application from
/// them (app/backends.*). Main thread.
class DesktopSession
{
public:
    /// `log` writes the choice to the log.
    DesktopSession(SessionInfo info, bool log);

    const SessionInfo &info() const { return m_info; }
    const BackendChoice &choice() const { return m_choice; }
    /// chooseFocusSource() over this session and the environment's sockets.
    const FocusChoice &focus() const { return m_focus; }

    /// The connection to the compositor the Wayland back ends share, opened
    /// on first use; nullptr outside Wayland or when no compositor answers.
    std::shared_ptr<WaylandConnection> wayland();

    /// Lines describing the session and the choice, for the log and `vesper doctor`.
    QStringList describe() const;

private:
    SessionInfo m_info;
    BackendChoice m_choice;
    FocusChoice m_focus;
    std::weak_ptr<WaylandConnection> m_wayland;
};

} // namespace vesper
