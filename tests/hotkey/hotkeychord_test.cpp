/*
 * Tests the chord type and the tracker that follows key events against it. Each stream case feeds
 * a fresh ChordTracker one recorded event at a time, per keyboard, and writes down after every
 * event whether the chord is held. That string is then compared with the expected one. HotkeyChord
 * is checked for its stored text, its shown name and its portal trigger, and the stored text must
 * parse back to the same chord. Malformed text must be refused.
 */
#include "core/hotkeychord.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <string>
#include <vector>

using namespace vesper;

namespace {

/// One recorded event: keyboard, key, down/up; or a keyboard that went away.
struct Event {
    // Keyboard id. The tracker keeps each keyboard's keys apart, so the same key down on two
    // keyboards stays held until both let it go.
    int device;
    int code;
    bool down;
    // When true, code and down are ignored and the event stands for the keyboard going away.
    bool removed = false;
};
Event down(int code, int device = 1)
{
    return {device, code, true};
}
Event up(int code, int device = 1)
{
    return {device, code, false};
}
// Code 0 and down false are placeholders; only the device matters for a removal.
Event gone(int device)
{
    return {device, 0, false, true};
}

// A parse failure is reported against the case table's text but still yields an empty chord, so
// the table can be built and the other cases still run.
HotkeyChord chord(const char *text)
{
    const auto parsed = HotkeyChord::fromString(QString::fromLatin1(text));
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(HotkeyChord());
}

struct StreamCase {
    const char *name;
    HotkeyChord chord;
    std::vector<Event> events;
    // One character per event, in order, so it has as many characters as there are events.
    std::string held; ///< the chord's state after each event: 1 held, 0 not
};

} // namespace

TEST(ChordTracker, FollowsRecordedEventStreams)
{
    const HotkeyChord altSuper = HotkeyChord::defaultChord();
    // Worked example for the first case: Alt down gives '0' (Super missing), Super down gives '1',
    // Alt up gives '0', and Super up gives '0', hence "0100".
    const StreamCase cases[] = {
        {"Alt then Super, let go in the same order",
         altSuper,
         {down(KEY_LEFTALT), down(KEY_LEFTMETA), up(KEY_LEFTALT), up(KEY_LEFTMETA)},
         "0100"},
        {"Super then Alt",
         altSuper,
         {down(KEY_LEFTMETA), down(KEY_LEFTALT), up(KEY_LEFTMETA), up(KEY_LEFTALT)},
         "0100"},
        {"right keys count for either side",
         altSuper,
         {down(KEY_RIGHTALT), down(KEY_RIGHTMETA), up(KEY_RIGHTMETA)},
         "010"},
        {"left Alt and right Super",
         altSuper,
         {down(KEY_RIGHTMETA), down(KEY_LEFTALT), up(KEY_LEFTALT)},
         "010"},
        {"both Alts: letting go of one keeps the chord",
         altSuper,
         {down(KEY_LEFTALT), down(KEY_RIGHTALT), down(KEY_LEFTMETA), up(KEY_LEFTALT),
          up(KEY_RIGHTALT)},
         "00110"},
        {"Shift added and removed while held changes nothing",
         altSuper,
         {down(KEY_LEFTALT), down(KEY_LEFTMETA), down(KEY_LEFTSHIFT), up(KEY_LEFTSHIFT),
          up(KEY_LEFTMETA)},
         "01110"},
        {"ordinary typing is ignored",
         altSuper,
         {down(KEY_A), down(KEY_LEFTALT), up(KEY_A), down(KEY_LEFTMETA)},
         "0001"},
        {"a repeated release sets up, it does not toggle",
         altSuper,
         {down(KEY_LEFTALT), up(KEY_LEFTALT), up(KEY_LEFTALT), down(KEY_LEFTMETA)},
         "0000"},
        {"a release never seen pressed is harmless",
         altSuper,
         {up(KEY_LEFTMETA), down(KEY_LEFTALT), down(KEY_LEFTMETA)},
         "001"},
        {"Alt on one keyboard, Super on a second",
         altSuper,
         {down(KEY_LEFTALT, 1), down(KEY_LEFTMETA, 2), up(KEY_LEFTALT, 1)},
         "010"},
        {"the same key on two keyboards is held until both let go",
         altSuper,
         {down(KEY_LEFTALT, 1), down(KEY_LEFTALT, 2), down(KEY_LEFTMETA, 1), up(KEY_LEFTALT, 1),
          up(KEY_LEFTALT, 2)},
         "00110"},
        {"a keyboard removed while held lets go of its keys",
         altSuper,
         {down(KEY_LEFTALT, 1), down(KEY_LEFTMETA, 1), gone(1)},
         "010"},
        {"removing another keyboard keeps the chord",
         altSuper,
         {down(KEY_LEFTALT, 1), down(KEY_LEFTMETA, 1), gone(2), up(KEY_LEFTMETA, 1)},
         "0110"},
        {"right Ctrl alone: left Ctrl does not count",
         chord("rightctrl"),
         {down(KEY_LEFTCTRL), down(KEY_RIGHTCTRL), up(KEY_RIGHTCTRL)},
         "010"},
        {"left Super + right Alt only",
         chord("leftsuper+rightalt"),
         {down(KEY_RIGHTMETA), down(KEY_LEFTALT), down(KEY_RIGHTALT), down(KEY_LEFTMETA)},
         "0001"},
        {"Ctrl + F9 in either order",
         chord("ctrl+f9"),
         {down(KEY_F9), down(KEY_RIGHTCTRL), up(KEY_F9), down(KEY_F9)},
         "0101"},
        {"Pause alone", chord("pause"), {down(KEY_PAUSE), up(KEY_PAUSE)}, "10"},
    };
    for (const StreamCase &c : cases) {
        // A fresh tracker per case, so no key state carries over between streams.
        ChordTracker tracker(c.chord);
        std::string held;
        for (const Event &e : c.events)
            held +=
                (e.removed ? tracker.dropDevice(e.device) : tracker.feed(e.device, e.code, e.down))
                    ? '1'
                    : '0';
        EXPECT_EQ(held, c.held) << c.name;
    }
}

TEST(ChordTracker, EmptyChordIsNeverHeldAndClearForgetsEverything)
{
    // An empty chord watches no key, so no event can ever make it held.
    ChordTracker empty{HotkeyChord()};
    EXPECT_FALSE(empty.feed(1, KEY_LEFTALT, true));
    EXPECT_FALSE(empty.watches(KEY_LEFTALT));

    ChordTracker tracker;
    tracker.feed(1, KEY_LEFTALT, true);
    // Left Alt on keyboard 1 plus right Super on keyboard 2 is enough for a default-constructed
    // tracker to report the chord held.
    EXPECT_TRUE(tracker.feed(2, KEY_RIGHTMETA, true));
    EXPECT_TRUE(tracker.modifierHeld(ChordModifier::Super));
    // clear forgets the keys of every keyboard, so both held() and the per-modifier state go
    // false.
    tracker.clear();
    EXPECT_FALSE(tracker.held());
    EXPECT_FALSE(tracker.modifierHeld(ChordModifier::Alt));
}

TEST(HotkeyChord, NamesAndStoredForms)
{
    struct Case {
        HotkeyChord chord;
        const char *stored;
        const char *shown;
        const char *trigger;
    };
    // For each row, stored is what toString writes, shown is displayName and trigger is
    // portalTrigger. A key with no name, such as keypad Enter, is stored as key plus its number,
    // and the portal trigger shows only its modifier with space.
    const Case cases[] = {
        {HotkeyChord::defaultChord(), "alt+super", "Alt + Super", "LOGO+ALT+space"},
        {HotkeyChord().withKey(KEY_RIGHTCTRL), "rightctrl", "Ctrl droit", "CTRL+space"},
        {HotkeyChord()
             .withModifier(ChordModifier::Ctrl)
             .withModifier(ChordModifier::Shift, ChordSide::Left),
         "ctrl+leftshift", "Ctrl + Maj gauche", "CTRL+SHIFT+space"},
        {HotkeyChord().withModifier(ChordModifier::Ctrl).withKey(KEY_F9), "ctrl+f9", "Ctrl + F9",
         "CTRL+F9"},
        {HotkeyChord().withKey(KEY_SCROLLLOCK), "scrolllock", "Arrêt défil", "Scroll_Lock"},
        {HotkeyChord().withModifier(ChordModifier::Super).withKey(KEY_KPENTER), "super+key96",
         "Super + touche 96", "LOGO+space"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.chord.toString(), QString::fromUtf8(c.stored));
        EXPECT_EQ(c.chord.displayName(), QString::fromUtf8(c.shown));
        EXPECT_EQ(c.chord.portalTrigger(), QString::fromUtf8(c.trigger));
        EXPECT_EQ(HotkeyChord::fromString(c.chord.toString()), c.chord) << c.stored;
    }
    // Parsing ignores spaces, letter case and the order of the parts.
    EXPECT_EQ(HotkeyChord::fromString(QStringLiteral(" Super + ALT ")),
              HotkeyChord::defaultChord());
}

TEST(HotkeyChord, MalformedTextIsRefused)
{
    // Refused: empty text, a dangling plus, a repeated modifier, a modifier given both plain and
    // with a side, an unknown name, two plain keys, and key numbers that are zero, too large or
    // not numeric.
    for (const char *text :
         {"", "+", "alt+", "alt+alt", "alt+leftalt", "hyper", "f9+pause", "key0", "key9999", "keyx",
          "key56"}) // key56 is left Alt: modifiers are named, not numbered
        EXPECT_FALSE(HotkeyChord::fromString(QString::fromLatin1(text))) << text;
}
