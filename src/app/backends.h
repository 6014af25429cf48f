#pragma once

#include "desktop/desktopsession.h"

#include <QString>

#include <functional>
#include <memory>

namespace vesper {

class ClipboardAccess;
class HotkeyEventSource;
class KeySynthesizer;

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

} // namespace vesper
