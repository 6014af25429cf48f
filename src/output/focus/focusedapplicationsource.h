#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vesper {

/// How long one question about the focused application may take before it
/// is answered "unknown".
inline constexpr std::chrono::milliseconds kFocusQueryTimeout{300};
/// At most this many characters before the caret are read from the focused
/// field: enough to see a dictation arrive in it.
inline constexpr qsizetype kFieldReadLimit = 2000;

/// The window that has the keyboard focus, as far as a source can tell.
struct FocusedTarget {
    /// Which kind of client the window belongs to.
    enum class Client { Unknown, Wayland, X11 };

    /// What TerminalList matches: a Wayland app id, an X11 window class, or
    /// an accessible application name; empty when unknown.
    QString application;
    /// Names the window, the same name as long as that window lives; empty
    /// when unknown.
    QString window;
    /// X11 for an X client (on a Wayland desktop: an XWayland window).
    Client client = Client::Unknown;
    /// The focused text field, where the toolkit shows it (AT-SPI Text).
    struct Field {
        /// The caret's offset, in characters from the field's start.
        qsizetype caret = 0;
        /// The field's text before the caret, its last kFieldReadLimit
        /// characters at most; empty at the start of the field.
        QString beforeCaret;
        friend bool operator==(const Field &, const Field &) = default;
    };
    std::optional<Field> field;

    friend bool operator==(const FocusedTarget &, const FocusedTarget &) = default;
};

/// Tells which window has the keyboard focus, and what its focused field
/// holds before the caret where the toolkit shows it: the X11 window
/// manager, the compositor's own interface, or the accessibility bus.
class FocusedApplicationSource
{
public:
    /// Told once, from the event loop; empty fields where the source cannot tell.
    using Answer = std::function<void(const FocusedTarget &target)>;

    virtual ~FocusedApplicationSource() = default;
    /// Asks now; `answer` comes within the source's time-out at the latest.
    virtual void ask(Answer answer) = 0;
};

/// X11: the window manager's _NET_ACTIVE_WINDOW on the display named by
/// $DISPLAY (on a Wayland desktop, XWayland's: X clients only). Its class,
/// "x11:0x…" as the window's name, Client::X11.
std::unique_ptr<FocusedApplicationSource> makeX11FocusSource();

/// sway and i3-compatible compositors: `get_tree` over the IPC socket at
/// `socketPath` ($SWAYSOCK, $I3SOCK).
std::unique_ptr<FocusedApplicationSource>
makeI3FocusSource(QString socketPath, std::chrono::milliseconds timeout = kFocusQueryTimeout);

/// Hyprland: `j/activewindow` over its request socket at `socketPath`.
std::unique_ptr<FocusedApplicationSource>
makeHyprlandFocusSource(QString socketPath, std::chrono::milliseconds timeout = kFocusQueryTimeout);

/// The accessibility bus (AT-SPI) that `sessionBus` leads to: the
/// application whose window is active (KDE Plasma, GNOME), that window, and
/// the focused field's text before the caret.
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
/// The focused window in a `get_tree` answer: its `app_id` (Wayland), else
/// its `window_properties.class` (XWayland, i3); "sway:<id>" as its name; its
/// `shell` ("xwayland", "xdg_shell") telling the client. Empty when no window
/// is focused (an empty workspace) or the answer is not a tree.
FocusedTarget focusedTargetInI3Tree(const QByteArray &json);
/// The application alone of focusedTargetInI3Tree.
QString focusedApplicationInI3Tree(const QByteArray &json);
/// Hyprland's `j/activewindow` answer: its `class`, "hyprland:<address>",
/// and `xwayland`; empty without a window.
FocusedTarget hyprlandActiveWindow(const QByteArray &json);
/// The `class` alone of hyprlandActiveWindow.
QString hyprlandActiveWindowClass(const QByteArray &json);

/// Asks `window` (the window manager or compositor) and `fields` (the
/// accessibility bus) at once; the answer is the window's, with the field
/// `fields` saw (and its application and window where `window` names none).
std::unique_ptr<FocusedApplicationSource>
makeCombinedFocusSource(std::unique_ptr<FocusedApplicationSource> window,
                        std::unique_ptr<FocusedApplicationSource> fields);

} // namespace vesper
