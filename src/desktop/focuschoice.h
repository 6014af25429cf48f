#pragma once

#include <QString>

namespace vesper {

/// Where the paste learns which application has the keyboard focus (a
/// terminal gets its own chord).
enum class FocusSourceKind {
    X11ActiveWindow, ///< the window manager's _NET_ACTIVE_WINDOW
    I3Ipc,           ///< sway and i3-compatible compositors, `get_tree`
    Hyprland,        ///< Hyprland's request socket, `j/activewindow`
    Accessibility,   ///< the accessibility bus (AT-SPI): KDE Plasma, GNOME, others
};

/// What the choice depends on, from the environment.
struct FocusFacts {
    bool wayland = false;
    QString swaySocket;        ///< $SWAYSOCK
    QString i3Socket;          ///< $I3SOCK
    QString hyprlandSignature; ///< $HYPRLAND_INSTANCE_SIGNATURE
    QString runtimeDir;        ///< $XDG_RUNTIME_DIR
};

struct FocusChoice {
    FocusSourceKind kind = FocusSourceKind::Accessibility;
    /// The compositor's socket (I3Ipc, Hyprland).
    QString socketPath;
    /// Why, in words for the log and `vesper doctor`.
    QString reason;
    friend bool operator==(const FocusChoice &, const FocusChoice &) = default;
};

/// The environment part of the facts; `wayland` as the session reader says.
FocusFacts readFocusFacts(bool wayland);

/// X11 sessions keep the active window; on Wayland the compositor's own
/// interface where it has one, else the accessibility bus.
FocusChoice chooseFocusSource(const FocusFacts &facts);

/// The name of a source as the log shows it.
QString focusSourceName(FocusSourceKind kind);

} // namespace vesper
