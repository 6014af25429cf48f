/*
 * Default KeySynthesizer typing, which answers Unavailable and sends nothing, a helper that
 * reports a result from the event loop, and pasteEvents, which turns a keyboard snapshot and a
 * chord into an ordered list of key presses and releases.
 */
#include "output/keysynthesizer.h"

#include <QTimer>

#include <algorithm>

namespace vesper {

void finishKeysLater(KeysDone done, KeysResult result)
{
    // With no callback, nothing is posted.
    if (!done)
        return;
    QTimer::singleShot(0, [done = std::move(done), result] { done(result); });
}

void KeySynthesizer::typeText(const QString &, KeysDone done)
{
    finishKeysLater(std::move(done), KeysResult::Unavailable);
}

QString KeySynthesizer::untypeable(const QString &)
{
    return {};
}

std::vector<SyntheticKey> pasteEvents(const KeyboardSnapshot &keyboard, PasteChord chord)
{
    // Control is used by every chord except ShiftInsert, and Shift by every chord except ControlV;
    // ShiftInsert strikes Insert and the others strike the "v" key.
    const bool control = chord != PasteChord::ShiftInsert;
    const bool shift = chord != PasteChord::ControlV;
    const unsigned key = chord == PasteChord::ShiftInsert ? keyboard.insertKey : keyboard.pasteKey;
    if (key == 0 || (control && keyboard.controlKeys.empty()) ||
        (shift && keyboard.shiftKeys.empty()))
        return {};

    const auto isControl = [&](unsigned k) {
        return std::find(keyboard.controlKeys.begin(), keyboard.controlKeys.end(), k) !=
               keyboard.controlKeys.end();
    };
    std::vector<SyntheticKey> events;
    for (unsigned held : keyboard.heldKeys) {
        // Held keys bound to other modifiers are released, and so are held Control keys for
        // ShiftInsert, but never the chord's own key; for ControlV with Alt and Control held, only
        // Alt is released.
        const bool release =
            (keyboard.otherModifierKeys.contains(held) || (!control && isControl(held))) &&
            held != key;
        if (release)
            events.push_back({held, false});
    }

    bool controlHeld = false;
    if (control) {
        for (unsigned k : keyboard.controlKeys)
            controlHeld = controlHeld || keyboard.heldKeys.contains(k);
    }
    // front() cannot meet an empty list here, since the earlier return covers that case.
    const unsigned controlKey = control ? keyboard.controlKeys.front() : 0;
    const unsigned shiftKey = shift ? keyboard.shiftKeys.front() : 0;

    // For ControlV with nothing held, the result is Control down, v down, v up, Control up; with
    // Control already held, only v down and v up.
    if (control && !controlHeld)
        events.push_back({controlKey, true});
    if (shift)
        events.push_back({shiftKey, true});
    events.push_back({key, true});
    events.push_back({key, false});
    if (shift)
        events.push_back({shiftKey, false});
    if (control && !controlHeld)
        events.push_back({controlKey, false});
    return events;
}

} // namespace vesper
