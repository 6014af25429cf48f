#pragma once

#include "desktop/desktopsession.h"

#include <QString>

namespace vesper {

/// What to bind when Vesper has no hotkey of its own in a session: the
/// compositor's keys to the control commands.
QString controlCommandsGuide();

/// How to start a dictation in this session, in one sentence: the chord to
/// hold (for the portal, the keys the desktop bound to the shortcut), or the
/// control commands to bind. `serving` is the hotkey back end at work;
/// `chordName` the keys as the user presses them.
QString hotkeyGuide(HotkeyBackend serving, const QString &chordName);

} // namespace vesper
