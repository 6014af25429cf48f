#pragma once

#include <QString>

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>

namespace vesper {

/// The four modifiers a chord can hold.
enum class ChordModifier : std::uint8_t { Ctrl, Alt, Shift, Super };
/// Which key of a modifier counts: absent from the chord, either, left only or right only.
enum class ChordSide : std::uint8_t { None, Either, Left, Right };

/// The keys held for push-to-talk: a set of modifiers, each on either side or
/// on one side only, plus at most one other key. Keys are named by their Linux
/// input event code (linux/input-event-codes.h); an X11 key code is that code
/// plus 8. A value type: free of any windowing system.
class HotkeyChord
{
public:
    /// No key at all: never held.
    HotkeyChord() = default;

    /// Alt + Super, either side of each.
    static HotkeyChord defaultChord();
    /// Reads toString()'s form ("alt+super", "rightctrl", "ctrl+alt+f9", "super+key57");
    /// nothing for a malformed or empty text.
    static std::optional<HotkeyChord> fromString(const QString &text);

    HotkeyChord &withModifier(ChordModifier modifier, ChordSide side = ChordSide::Either);
    /// The non-modifier key (0: none). A modifier's code is taken as that modifier on its side.
    HotkeyChord &withKey(int code);

    ChordSide side(ChordModifier modifier) const
    {
        return m_sides[static_cast<std::size_t>(modifier)];
    }
    int key() const { return m_key; }
    bool isEmpty() const;
    bool hasModifiers() const;

    /// The modifier a key code is, with its side (Left or Right); nothing for other keys.
    struct ModifierKey {
        ChordModifier modifier;
        ChordSide side;
    };
    static std::optional<ModifierKey> modifierOf(int code);
    /// The code of a modifier's key on one side (Left or Right).
    static int codeOf(ChordModifier modifier, ChordSide side);

    /// Every code this chord looks at: its modifiers' keys on the sides that count, and its key.
    std::bitset<768> watchedCodes() const;

    /// As shown to the user: "Alt + Super", "Ctrl droit", "Ctrl + Alt + F9".
    QString displayName() const;
    /// As stored in the settings, read back by fromString().
    QString toString() const;
    /// A shortcut trigger in the desktop portals' form ("LOGO+ALT+space"). A
    /// trigger needs a key besides modifiers: a chord without one gets Space.
    QString portalTrigger() const;

    friend bool operator==(const HotkeyChord &, const HotkeyChord &) = default;

private:
    std::array<ChordSide, 4> m_sides{ChordSide::None, ChordSide::None, ChordSide::None,
                                     ChordSide::None};
    int m_key = 0;
};

/// Whether a chord is held, from the key-down and key-up events of one or
/// more keyboards. A key counts as held while any keyboard holds it; a
/// keyboard that goes away lets go of its keys. Modifiers outside the chord
/// neither make nor break it (Shift added while Alt + Super are held keeps the
/// chord held). A repeated key-up is harmless: it sets "up", it does not toggle.
class ChordTracker
{
public:
    explicit ChordTracker(HotkeyChord chord = HotkeyChord::defaultChord());

    const HotkeyChord &chord() const { return m_chord; }
    /// Whether the chord looks at this key; other keys are ignored.
    bool watches(int code) const;

    /// A key of keyboard `device` went down or up; returns whether the chord is held after it.
    bool feed(int device, int code, bool down);
    /// Keyboard `device` went away: its keys are up. Returns whether the chord is still held.
    bool dropDevice(int device);
    /// Forgets every key of every keyboard.
    void clear();

    bool held() const;
    /// Whether any key of this modifier is held (either side), for diagnostics.
    bool modifierHeld(ChordModifier modifier) const;

private:
    bool codeHeld(int code) const;

    HotkeyChord m_chord;
    std::bitset<768> m_watched;
    std::map<int, std::bitset<768>> m_held; ///< per keyboard, watched keys only
};

} // namespace vesper
