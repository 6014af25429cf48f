/*
 * Builds the key transitions for a paste. Held modifiers other than Control are released first;
 * the paste key is left out of that release. Then the first Control key is pressed and released
 * around the paste key, unless a Control key is already down. For example, with Alt held and no
 * Control held: Alt up, Control down, V down, V up, Control up.
 */
#include "text/keysynthesizer.h"

namespace vesper {

std::vector<SyntheticKey> pasteEvents(const KeyboardSnapshot &keyboard)
{
    if (keyboard.pasteKey == 0 || keyboard.controlKeys.empty())
        return {};

    std::vector<SyntheticKey> events;
    for (unsigned key : keyboard.heldKeys) {
        if (keyboard.otherModifierKeys.contains(key) && key != keyboard.pasteKey)
            events.push_back({key, false});
    }

    bool controlHeld = false;
    for (unsigned key : keyboard.controlKeys)
        controlHeld = controlHeld || keyboard.heldKeys.contains(key);
    const unsigned control = keyboard.controlKeys.front();

    if (!controlHeld)
        events.push_back({control, true});
    events.push_back({keyboard.pasteKey, true});
    events.push_back({keyboard.pasteKey, false});
    if (!controlHeld)
        events.push_back({control, false});
    return events;
}

} // namespace vesper
