#pragma once

#include "desktop/desktopsession.h"

#include <QString>

#include <functional>
#include <memory>

namespace vesper {

class ClipboardAccess;
class FocusedApplicationSource;
class HotkeyEventSource;
class KeySynthesizer;
class LayerShellOverlay;
class OverlayWindow;
struct FocusChoice;

// The one place where the back ends are made. desktop/ chooses them
// (DesktopSession, chooseBackends, chooseFocusSource: pure, table-tested);
// each back end lives beside the logic it serves; these functions make the
// one chosen, and nothing else in src/ picks a back end.

/// This run's desktop session: read and logged on first use, then kept.
/// Main thread.
DesktopSession &desktopSession();

/// Why no keyboard under /dev/input can be read; empty when one can.
QString keyboardReadProblem();

/// The paste key back end desktop/ chose for `session`; nullptr when there
/// is none, or when the one chosen cannot be made (logged).
std::unique_ptr<KeySynthesizer> makeKeySynthesizer(DesktopSession &session);

/// The clipboard back end; nullptr means the toolkit's.
std::unique_ptr<ClipboardAccess> makeClipboard(DesktopSession &session);

/// The hotkey back end: the chosen one and its fallbacks, tried in order when
/// started; nullptr when there is none. `serving` learns which back end serves
/// after each start (Unavailable: none).
std::unique_ptr<HotkeyEventSource> makeHotkeySource(DesktopSession &session,
                                                    std::function<void(HotkeyBackend)> serving);

/// The keys that reach X clients of a Wayland desktop (XTest on XWayland),
/// where desktop/ chose to type to them so; nullptr otherwise.
std::unique_ptr<KeySynthesizer> makeXWaylandKeys(DesktopSession &session);

/// Where a delivery learns the focused window for `choice` (the window
/// manager or compositor), with the accessibility bus for its focused field.
std::unique_ptr<FocusedApplicationSource> makeFocusSource(const FocusChoice &choice);

/// Puts the overlay window on screen the way desktop/ chose: a layer-shell
/// surface, returned, where the compositor offers one; else the window
/// itself (through XWayland mapped only while it shows something).
std::unique_ptr<LayerShellOverlay> showOverlay(OverlayWindow &window, DesktopSession &session);

} // namespace vesper
