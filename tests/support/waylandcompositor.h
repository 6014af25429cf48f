#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace vesper::test {

/// A headless Wayland compositor for one test: sway (data-control, virtual
/// keyboard, layer-shell), KWin (data-control, no virtual keyboard) or
/// Mutter (neither; XWayland, and its own remote-desktop D-Bus interface).
///
/// Both refuse to run as root, so the compositor runs as an unprivileged
/// user made for the tests ("vesper-wl", created on first use), with its own
/// runtime folder (mode 0700, owned by that user) holding its socket. Clients
/// connect through the socket's absolute path (clientEnvironment()); they
/// may run as root (this test process) or as the user (runAsUser()). The
/// compositor, and anything started with runAsUser(), lives in its own
/// process group, killed by stop() or destruction, and receives SIGKILL if
/// the test dies.
class WaylandCompositor
{
public:
    enum class Kind { Sway, KWin, Mutter };

    static constexpr const char *kUser = "vesper-wl";

    WaylandCompositor() = default;
    ~WaylandCompositor();
    WaylandCompositor(const WaylandCompositor &) = delete;
    WaylandCompositor &operator=(const WaylandCompositor &) = delete;

    /// The compositor's binary; empty when it is not installed.
    static QString binary(Kind kind);

    /// The keyboard layout the compositor starts with (XKB rule names), "fr"
    /// unless set before start().
    void setKeyboardLayout(const QString &layout) { m_layout = layout; }
    /// Runs PipeWire in the compositor's runtime folder, started before it
    /// (KWin offers screen casting, which KDE's RemoteDesktop portal needs,
    /// only when PipeWire runs at its start). Set before start().
    void setPipeWire(bool on) { m_pipeWire = on; }

    /// Starts it and waits for its socket. `swayConfig` is appended to the
    /// sway configuration (bindings, exec lines). With `xwayland`, sway and
    /// KWin start XWayland too (Mutter always does) and KWin lets any client
    /// take screenshots and emulate input. False (errorString()) on failure.
    bool start(Kind kind, const QString &swayConfig = {}, bool xwayland = false);
    void stop();

    /// Absolute path of the compositor's socket.
    QString socketPath() const;
    QString runtimeDir() const { return m_runtimeDir; }
    /// The environment for a client: WAYLAND_DISPLAY (absolute path),
    /// XDG_RUNTIME_DIR, no DISPLAY, the toolkit on its Wayland platform.
    QProcessEnvironment clientEnvironment() const;
    /// Its XWayland display (":N") and X authority file (may stay empty);
    /// empty before they exist or without XWayland.
    QString x11Display() const;
    QString xauthority() const;
    /// Waits until x11Display() is known and its socket exists.
    bool waitForX11(int timeoutMs);
    /// sway: its IPC socket (SWAYSOCK), for swaymsg; empty otherwise.
    QString swaySocket() const;
    /// The compositor's private session bus (KWin, Mutter), or empty.
    QString busAddress() const;

    /// Starts a program as the compositor's user in its environment, plus `extra`.
    std::unique_ptr<QProcess> runAsUser(const QString &program, const QStringList &args,
                                        const QProcessEnvironment &extra = {});
    /// Runs a client program (as root, in clientEnvironment()) to its end
    /// while this process's event loop keeps running — a clipboard served
    /// from this process stays served. Its standard output; `ok` tells
    /// whether it ran and exited with 0.
    QByteArray runClient(const QString &program, const QStringList &args, bool *ok = nullptr,
                         const QByteArray &input = {}) const;
    /// Every format on the clipboard with its bytes, read by wl-paste
    /// (data-control), a client independent of the test's others.
    std::map<QString, QByteArray> clipboard() const;

    /// Makes a path (and its parents up to /) reachable by the compositor's user.
    static bool makeReachable(const QString &path);

    /// The user's numeric id; 0 before start().
    uint userId() const { return m_uid; }
    uint groupId() const { return m_gid; }
    QString errorString() const { return m_error; }
    /// The compositor's own output so far (its log).
    QString log() const;

private:
    bool fail(const QString &message);
    bool ensureUser();

    Kind m_kind = Kind::Sway;
    QString m_layout = QStringLiteral("fr");
    bool m_pipeWire = false;
    uint m_uid = 0;
    uint m_gid = 0;
    QString m_runtimeDir;
    QString m_socketName;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

} // namespace vesper::test
