/*
 * Reads the session's environment into a FocusFacts and picks one source for learning which
 * application has the keyboard focus. The result also carries the socket path when the source
 * needs one, and a sentence for the log. readFocusFacts only copies environment variables;
 * chooseFocusSource depends on nothing but its argument, so it can be run on facts built by hand.
 * The order of the checks sets the priority: X11 first, then sway, i3 and Hyprland, with the
 * accessibility bus when none of these applies.
 */
#include "desktop/focuschoice.h"

namespace vesper {

namespace {

/// A file name of one component: no separator, not "." or "..".
bool plainName(const QString &name)
{
    // Rejecting separators and the dot names keeps the signature from climbing out of the hypr
    // directory once it is joined into a path below.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

} // namespace

FocusFacts readFocusFacts(bool wayland)
{
    FocusFacts facts;
    facts.wayland = wayland;
    facts.swaySocket = qEnvironmentVariable("SWAYSOCK");
    facts.i3Socket = qEnvironmentVariable("I3SOCK");
    facts.hyprlandSignature = qEnvironmentVariable("HYPRLAND_INSTANCE_SIGNATURE");
    facts.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return facts;
}

FocusChoice chooseFocusSource(const FocusFacts &facts)
{
    // An X11 session wins even when compositor variables such as SWAYSOCK are also set.
    if (!facts.wayland)
        return {FocusSourceKind::X11ActiveWindow,
                {},
                QStringLiteral("session X11 : la fenêtre active du gestionnaire de fenêtres")};
    // SWAYSOCK is tested before I3SOCK, so when both are set the sway socket is used; both lead to
    // the same I3Ipc kind.
    if (!facts.swaySocket.isEmpty())
        return {FocusSourceKind::I3Ipc, facts.swaySocket,
                QStringLiteral("sway : arbre des fenêtres par SWAYSOCK")};
    if (!facts.i3Socket.isEmpty())
        return {FocusSourceKind::I3Ipc, facts.i3Socket,
                QStringLiteral("compositeur compatible i3 : arbre des fenêtres par I3SOCK")};
    // Example: runtime dir "/run/user/1000" and signature "abc" give
    // "/run/user/1000/hypr/abc/.socket.sock". A relative runtime dir or a signature with a slash
    // falls through to the accessibility bus.
    if (plainName(facts.hyprlandSignature) && facts.runtimeDir.startsWith(QLatin1Char('/')))
        return {FocusSourceKind::Hyprland,
                facts.runtimeDir + QStringLiteral("/hypr/") + facts.hyprlandSignature +
                    QStringLiteral("/.socket.sock"),
                QStringLiteral("Hyprland : fenêtre active par son socket")};
    return {FocusSourceKind::Accessibility,
            {},
            QStringLiteral("bus d'accessibilité (AT-SPI) : l'application dont la fenêtre est "
                           "active")};
}

QString focusSourceName(FocusSourceKind kind)
{
    switch (kind) {
    case FocusSourceKind::X11ActiveWindow:
        return QStringLiteral("fenêtre active X11");
    case FocusSourceKind::I3Ipc:
        return QStringLiteral("IPC sway/i3");
    case FocusSourceKind::Hyprland:
        return QStringLiteral("IPC Hyprland");
    case FocusSourceKind::Accessibility:
        return QStringLiteral("AT-SPI");
    }
    // Reached only for a value outside the enumerators, which gets an empty name.
    return {};
}

} // namespace vesper
