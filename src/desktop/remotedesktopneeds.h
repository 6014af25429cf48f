#pragma once

#include <QString>

#include <cstdint>

namespace vesper {

/// What KDE's RemoteDesktop portal says when it cannot open a session for
/// want of PipeWire: the cause, in the words the user reads.
inline constexpr const char *kPipeWireMissing =
    "PipeWire ne tourne pas : le portail de bureau à distance de KDE en a besoin";

/// Whether PipeWire answers on its socket: $PIPEWIRE_REMOTE when it names
/// one, else "pipewire-0" in $PIPEWIRE_RUNTIME_DIR or $XDG_RUNTIME_DIR. A
/// socket file nobody listens on (a server that crashed) is not running.
bool pipeWireRunning();

/// Whether $XDG_CURRENT_DESKTOP (a list separated by colons) names KDE.
bool isKdeDesktop(const QString &desktop);
/// Whether it names GNOME.
bool isGnomeDesktop(const QString &desktop);

/// The cause and the fix of a RemoteDesktop portal CreateSession that failed
/// with the portal's `code` on `desktop`, when it is known: KDE answers 2
/// without PipeWire. Empty when nothing more than the code can be said.
QString remoteDesktopFailureCause(const QString &desktop, std::uint32_t code, bool pipeWire);

/// What the user does about it: start PipeWire, then dictate again; the
/// text waits on the clipboard meanwhile.
QString pipeWireFix();

/// What the desktop's consent means for the paste on `desktop`, when it is
/// asked and how long it lasts with RemoteDesktop portal `version` (from 2
/// the desktop may keep it across launches): GNOME's dialog has an "Allow
/// remote interaction" box that must be ticked, or the grant carries no keyboard.
QString keyboardConsentNote(const QString &desktop, std::uint32_t version);

} // namespace vesper
