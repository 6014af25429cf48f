#pragma once

#include "core/hotkeychord.h"

#include <QString>

#include <optional>
#include <set>

namespace vesper {

/// Why a chord cannot be the dictation hotkey, in words for the user; nothing
/// when it can. Accepted: two or three modifiers; Right Ctrl or Right Alt
/// alone; a function key, Pause or Scroll Lock, with or without modifiers.
/// Everything else would fire while the user types (the keys are watched,
/// never swallowed) and is refused.
std::optional<QString> chordRefusal(const HotkeyChord &chord);

/// Records the next chord pressed, from key events by Linux input code: the
/// chord is every key held together, complete when the last one is let go.
/// Two or more modifiers, or modifiers with a key, count on either side;
/// a modifier alone keeps its side (Right Ctrl).
class ChordRecorder
{
public:
    void keyDown(int code);
    /// The recorded chord once no key is held any more; nothing before.
    std::optional<HotkeyChord> keyUp(int code);
    void clear();

private:
    std::set<int> m_held;
    std::set<int> m_pressed; ///< every key held since the first went down
};

} // namespace vesper
