#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace vesper {

/// How long one question about the focused application may take before it
/// is answered "unknown".
inline constexpr std::chrono::milliseconds kFocusQueryTimeout{300};

/// Tells which application has the keyboard focus where the display server
/// does not (Wayland): the compositor's own interface, or the accessibility
/// bus. The answer is what TerminalList matches: a Wayland app id, an X11
/// window class, or an accessible application name.
class FocusedApplicationSource
{
public:
    /// Told once, from the event loop; empty when the source cannot tell.
    using Answer = std::function<void(const QString &application)>;

    virtual ~FocusedApplicationSource() = default;
    /// Asks now; `answer` comes within the source's time-out at the latest.
    virtual void ask(Answer answer) = 0;
};

/// sway and i3-compatible compositors: `get_tree` over the IPC socket at
/// `socketPath` ($SWAYSOCK, $I3SOCK).
std::unique_ptr<FocusedApplicationSource>
makeI3FocusSource(QString socketPath, std::chrono::milliseconds timeout = kFocusQueryTimeout);

/// Hyprland: `j/activewindow` over its request socket at `socketPath`.
std::unique_ptr<FocusedApplicationSource>
makeHyprlandFocusSource(QString socketPath, std::chrono::milliseconds timeout = kFocusQueryTimeout);

/// The accessibility bus (AT-SPI) that `sessionBus` leads to: the
/// application whose window is active (KDE Plasma, GNOME).
std::unique_ptr<FocusedApplicationSource>
makeAccessibilityFocusSource(QDBusConnection sessionBus,
                             std::chrono::milliseconds timeout = kFocusQueryTimeout);

// The messages of the compositors' interfaces, read and written without any
// connection.

/// The i3 IPC message types used here.
inline constexpr std::uint32_t kI3GetTree = 4;
/// "i3-ipc", then the payload's length and the message type (native byte
/// order), then the payload.
QByteArray i3IpcMessage(std::uint32_t type, const QByteArray &payload = {});
/// The payload of the first whole message at the start of `buffer` and how
/// many bytes it took; nothing (0 bytes) while the message is incomplete,
/// -1 bytes when the buffer does not start with a message.
std::pair<QByteArray, qsizetype> i3IpcPayload(const QByteArray &buffer);
/// The focused window's application in a `get_tree` answer: its `app_id`
/// (Wayland), else its `window_properties.class` (XWayland, i3); empty when
/// no window is focused (an empty workspace) or the answer is not a tree.
QString focusedApplicationInI3Tree(const QByteArray &json);
/// The `class` of Hyprland's `j/activewindow` answer; empty without one.
QString hyprlandActiveWindowClass(const QByteArray &json);

} // namespace vesper
