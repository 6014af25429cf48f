// XTest back end of the paste shortcut.
#include "output/keysynthesizer.h"
#include "output/typingplan.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace vesper {

namespace {

/// Where "v" sits on a standard evdev keyboard; used when the current layout
/// has no Latin "v" at all (e.g. Cyrillic only): toolkits match Ctrl+V on
/// that key through their Latin fallback.
constexpr unsigned kEvdevVKeycode = 55;

/// Between two batches of a long typing: the target reads the key map again
/// when it handles the first key after a change, so the next change waits.
constexpr std::chrono::milliseconds kRemapSettle{150};
/// How long the spare key codes keep their symbols after a typing, for a
/// target that handles the last keys late.
constexpr std::chrono::milliseconds kSpareRestoreDelay{1000};

/// The keyboard as a typing sees it: the keys that type a keysym as they
/// are (only while the first group is in force: another one's symbols would
/// differ), the key codes with no symbol, and the Caps Lock key when Caps
/// Lock is on (every letter would come out in capitals: it is turned off for
/// the typing and on again after).
struct TypingKeyboard {
    std::map<std::uint32_t, KeyOnKeyboard> existing;
    std::vector<unsigned> spares;
    unsigned capsLockKey = 0;
};

TypingKeyboard readTypingKeyboard(Display *display, const KeyboardSnapshot &keyboard)
{
    TypingKeyboard result;
    XkbStateRec state{};
    const bool known = XkbGetState(display, XkbUseCoreKbd, &state) == Success;
    const bool plain = known && state.group == 0;
    if (known && (state.locked_mods & LockMask) != 0)
        result.capsLockKey = XKeysymToKeycode(display, XK_Caps_Lock);
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    KeySym *syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode),
                                       maxCode - minCode + 1, &perCode);
    if (!syms)
        return result;
    std::set<unsigned> modifierKeys = keyboard.otherModifierKeys;
    modifierKeys.insert(keyboard.controlKeys.begin(), keyboard.controlKeys.end());
    for (int code = minCode; code <= maxCode; ++code) {
        const KeySym *row = syms + (code - minCode) * perCode;
        bool empty = true;
        for (int c = 0; c < perCode; ++c)
            empty = empty && row[c] == NoSymbol;
        const auto keycode = static_cast<unsigned>(code);
        if (empty && !modifierKeys.contains(keycode)) {
            result.spares.push_back(keycode);
            continue;
        }
        if (!plain)
            continue;
        if (perCode > 0 && row[0] != NoSymbol)
            result.existing.try_emplace(static_cast<std::uint32_t>(row[0]), keycode, false);
        if (perCode > 1 && row[1] != NoSymbol && !keyboard.shiftKeys.empty())
            result.existing.try_emplace(static_cast<std::uint32_t>(row[1]), keycode, true);
    }
    XFree(syms);
    // The highest codes first: the least likely to be bound by the desktop.
    std::reverse(result.spares.begin(), result.spares.end());
    return result;
}

/// Reads the keyboard map, modifier map and key state afresh on every call,
/// so a layout switched since the last paste is honoured.
KeyboardSnapshot readKeyboard(Display *display)
{
    KeyboardSnapshot snapshot;

    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (unsigned code = 0; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8)))
            snapshot.heldKeys.insert(code);
    }

    if (XModifierKeymap *map = XGetModifierMapping(display)) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                const unsigned code = map->modifiermap[modifier * map->max_keypermod + i];
                if (code == 0)
                    continue;
                if (modifier == ControlMapIndex)
                    snapshot.controlKeys.push_back(code);
                else
                    snapshot.otherModifierKeys.insert(code);
                if (modifier == ShiftMapIndex)
                    snapshot.shiftKeys.push_back(code);
            }
        }
        XFreeModifiermap(map);
    }

    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    KeySym *syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode),
                                       maxCode - minCode + 1, &perCode);
    if (syms) {
        // The unshifted level of the first group wins, then any other level
        // or group, then upper-case V.
        const auto find = [&](KeySym wanted, bool firstColumnOnly) -> unsigned {
            for (int code = minCode; code <= maxCode; ++code) {
                const int columns = firstColumnOnly ? 1 : perCode;
                for (int c = 0; c < columns; ++c) {
                    if (syms[(code - minCode) * perCode + c] == wanted)
                        return static_cast<unsigned>(code);
                }
            }
            return 0;
        };
        snapshot.pasteKey = find(XK_v, true);
        if (snapshot.pasteKey == 0)
            snapshot.pasteKey = find(XK_v, false);
        if (snapshot.pasteKey == 0)
            snapshot.pasteKey = find(XK_V, false);
        snapshot.insertKey = find(XK_Insert, false);
        XFree(syms);
    }
    if (snapshot.pasteKey == 0 && static_cast<int>(kEvdevVKeycode) >= minCode &&
        static_cast<int>(kEvdevVKeycode) <= maxCode)
        snapshot.pasteKey = kEvdevVKeycode;
    return snapshot;
}

class XTestKeySynthesizer : public KeySynthesizer
{
public:
    XTestKeySynthesizer()
    {
        m_restoreTimer.setSingleShot(true);
        QObject::connect(&m_restoreTimer, &QTimer::timeout, [this] { restoreSpares(); });
    }

    ~XTestKeySynthesizer() override
    {
        restoreSpares();
        if (m_display)
            XCloseDisplay(m_display);
    }

    void typeText(const QString &text, KeysDone done) override
    {
        Display *display = connection();
        if (!display)
            return finishKeysLater(std::move(done), KeysResult::Unavailable);
        const std::vector<std::uint32_t> keysyms = keysymsForText(text);
        // Spares still holding the last typing's symbols count as spare.
        m_restoreTimer.stop();
        restoreSpares();
        const unsigned tapped = useTheXTestKeymap(display);
        const KeyboardSnapshot keyboard = readKeyboard(display);
        TypingKeyboard typing = readTypingKeyboard(display, keyboard);
        // The target may read that key with the map it finds when it handles
        // it: its code never types a symbol of this text.
        std::erase(typing.spares, tapped);
        std::vector<TypingBatch> batches =
            planTyping(keysyms, typing.existing, typing.spares,
                       keyboard.shiftKeys.empty() ? 0 : keyboard.shiftKeys.front());
        if (batches.empty())
            return finishKeysLater(std::move(done),
                                   keysyms.empty() ? KeysResult::Sent : KeysResult::Unavailable);
        // The hotkey's modifiers, still held, would turn letters into shortcuts.
        for (unsigned held : keyboard.heldKeys) {
            if (keyboard.otherModifierKeys.contains(held) ||
                std::find(keyboard.controlKeys.begin(), keyboard.controlKeys.end(), held) !=
                    keyboard.controlKeys.end())
                XTestFakeKeyEvent(display, held, False, CurrentTime);
        }
        if (const unsigned caps = typing.capsLockKey) {
            const std::vector<SyntheticKey> tap{{caps, true}, {caps, false}};
            batches.front().keys.insert(batches.front().keys.begin(), tap.begin(), tap.end());
            batches.back().keys.insert(batches.back().keys.end(), tap.begin(), tap.end());
        }
        typeBatches(std::move(batches), 0, std::move(done));
    }

    void sendPasteChord(PasteChord chord, KeysDone done) override
    {
        finishKeysLater(std::move(done), send(chord));
    }

private:
    /// Types batch `next`, then the following ones after a pause each.
    void typeBatches(std::vector<TypingBatch> batches, std::size_t next, KeysDone done)
    {
        Display *display = m_display;
        const TypingBatch &batch = batches[next];
        for (const auto &[code, keysym] : batch.remap) {
            // The same symbol on both levels: a held Shift changes nothing.
            KeySym both[2] = {keysym, keysym};
            XChangeKeyboardMapping(display, static_cast<int>(code), 2, both, 1);
            m_remapped.insert(code);
        }
        XSync(display, False);
        // Only keys that type the text go out: a key map changed meanwhile
        // by someone else (a Wayland compositor giving XWayland its own)
        // stops the typing before this batch.
        if (!remapHolds(batch)) {
            restoreSpares();
            return finishKeysLater(std::move(done), KeysResult::Unavailable);
        }
        for (const SyntheticKey &key : batch.keys)
            XTestFakeKeyEvent(display, key.keycode, key.press ? True : False, CurrentTime);
        XSync(display, False);
        if (next + 1 >= batches.size()) {
            if (!m_remapped.empty())
                m_restoreTimer.start(kSpareRestoreDelay);
            return finishKeysLater(std::move(done), KeysResult::Sent);
        }
        QTimer::singleShot(
            kRemapSettle, &m_restoreTimer,
            [this, batches = std::move(batches), next, done = std::move(done)]() mutable {
                typeBatches(std::move(batches), next + 1, std::move(done));
            });
    }

    /// Makes the key map clients read the XTest keyboard's. A server may
    /// give its XTest device a key map of its own (XWayland keeps the one
    /// it started with while the compositor's keyboard has the user's):
    /// clients read keys with the map of the device that sent the last one,
    /// so one key without any symbol goes first, and the map read afterwards
    /// is the one the typed keys will be read with.
    /// The key code sent; 0 when there is no key without symbols.
    unsigned useTheXTestKeymap(Display *display)
    {
        const std::vector<unsigned> spares =
            readTypingKeyboard(display, readKeyboard(display)).spares;
        if (spares.empty())
            return 0;
        // The lowest: the typing takes the highest first.
        const unsigned code = spares.back();
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
        return code;
    }

    /// Whether each spare key code of `batch` types its keysym now.
    bool remapHolds(const TypingBatch &batch)
    {
        for (const auto &[code, keysym] : batch.remap) {
            int perCode = 0;
            KeySym *syms = XGetKeyboardMapping(m_display, static_cast<KeyCode>(code), 1, &perCode);
            const bool holds = syms && perCode > 0 && syms[0] == keysym;
            if (syms)
                XFree(syms);
            if (!holds)
                return false;
        }
        return true;
    }

    /// Gives the spare key codes used for typing their empty mapping back.
    void restoreSpares()
    {
        if (!m_display || m_remapped.empty())
            return;
        for (unsigned code : m_remapped) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(m_display, static_cast<int>(code), 1, &none, 1);
        }
        m_remapped.clear();
        XSync(m_display, False);
    }

    KeysResult send(PasteChord chord)
    {
        Display *display = connection();
        if (!display)
            return KeysResult::Unavailable;
        const std::vector<SyntheticKey> events = pasteEvents(readKeyboard(display), chord);
        if (events.empty())
            return KeysResult::Unavailable;
        for (const SyntheticKey &key : events)
            XTestFakeKeyEvent(display, key.keycode, key.press ? True : False, CurrentTime);
        XSync(display, False);
        return KeysResult::Sent;
    }

    Display *connection()
    {
        if (m_display || m_failed)
            return m_display;
        m_display = XOpenDisplay(nullptr);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (m_display && !XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor)) {
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
        m_failed = m_display == nullptr;
        return m_display;
    }

    Display *m_display = nullptr;
    bool m_failed = false;
    std::set<unsigned> m_remapped;
    QTimer m_restoreTimer;
};

} // namespace

std::unique_ptr<KeySynthesizer> makeXTestKeySynthesizer()
{
    return std::make_unique<XTestKeySynthesizer>();
}

} // namespace vesper
