#pragma once

#include <memory>
#include <set>
#include <vector>

namespace vesper {

/// Injects the paste shortcut into the application that has the keyboard focus.
class KeySynthesizer
{
public:
    virtual ~KeySynthesizer() = default;
    /// Sends Ctrl+V with Control as the only held modifier. Returns false when
    /// no event could be sent (no display, no XTest, no usable key).
    virtual bool sendPaste() = 0;
};

/// The X11 back end (XTest) on the display named by $DISPLAY.
std::unique_ptr<KeySynthesizer> makeXTestKeySynthesizer();

/// One synthetic key transition, by X key code.
struct SyntheticKey {
    unsigned keycode = 0;
    bool press = false;
    friend bool operator==(const SyntheticKey &, const SyntheticKey &) = default;
};

/// The keyboard as the paste sees it.
struct KeyboardSnapshot {
    std::set<unsigned> heldKeys;          ///< key codes currently down
    std::vector<unsigned> controlKeys;    ///< key codes bound to Control
    std::set<unsigned> otherModifierKeys; ///< key codes bound to any other modifier
    unsigned pasteKey = 0;                ///< key code that produces "v"; 0 if none
};

/// The events that make the focused window see Ctrl+V and nothing else.
///
/// Modifier keys still held (the hotkey's Alt and Super, either side) are
/// released first, otherwise the paste arrives as Ctrl+Alt+Super+V and does
/// nothing. They are not pressed again afterwards: the user is about to let
/// go of them, and a re-press made after (or racing with) that real release
/// would leave the modifier logically down with no key physically held, which
/// is a stuck modifier. Without the re-press the server sees the key up now,
/// and the user's own release later is ignored as a duplicate, so the
/// keyboard state ends correct either way. Control is pressed only if no
/// Control key is already down, and released only if it was pressed here.
/// Empty when there is no usable Control or "v" key.
std::vector<SyntheticKey> pasteEvents(const KeyboardSnapshot &keyboard);

} // namespace vesper
