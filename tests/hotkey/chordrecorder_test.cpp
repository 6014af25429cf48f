#include "core/chordrecorder.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <vector>

using namespace vesper;

namespace {

// Key presses in order, then the releases in the same order.
std::optional<HotkeyChord> record(const std::vector<int> &keys)
{
    ChordRecorder recorder;
    for (int k : keys)
        recorder.keyDown(k);
    std::optional<HotkeyChord> chord;
    for (int k : keys) {
        EXPECT_FALSE(chord.has_value()) << "complete before the last key went up";
        chord = recorder.keyUp(k);
    }
    return chord;
}

TEST(ChordRecorder, RecordsAndJudgesTheChordPressed)
{
    struct Case {
        std::vector<int> keys;
        const char *stored; ///< HotkeyChord::toString()
        bool accepted;
    };
    for (const Case &c : {
             Case{{KEY_LEFTALT, KEY_LEFTMETA}, "alt+super", true},
             Case{{KEY_RIGHTCTRL, KEY_LEFTSHIFT}, "ctrl+shift", true},
             Case{{KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT}, "ctrl+alt+shift", true},
             Case{{KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_LEFTMETA},
                  "ctrl+alt+shift+super",
                  false},
             Case{{KEY_RIGHTCTRL}, "rightctrl", true},
             Case{{KEY_RIGHTALT}, "rightalt", true},
             Case{{KEY_LEFTCTRL}, "leftctrl", false},
             Case{{KEY_RIGHTSHIFT}, "rightshift", false},
             Case{{KEY_LEFTMETA}, "leftsuper", false},
             Case{{KEY_F9}, "f9", true},
             Case{{KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_F9}, "ctrl+shift+f9", true},
             Case{{KEY_LEFTMETA, KEY_F13}, "super+key183", true},
             Case{{KEY_LEFTCTRL, KEY_LEFTALT, KEY_F9}, "ctrl+alt+f9", false}, // console switch
             Case{{KEY_PAUSE}, "pause", true},
             Case{{KEY_LEFTSHIFT, KEY_SCROLLLOCK}, "shift+scrolllock", true},
             Case{{KEY_A}, "key30", false},
             Case{{KEY_5}, "key6", false},
             Case{{KEY_ESC}, "key1", false},
             Case{{KEY_SPACE}, "space", false},
             Case{{KEY_LEFTCTRL, KEY_LEFTALT, KEY_D}, "ctrl+alt+key32", false},
             Case{{KEY_LEFTSHIFT, KEY_A}, "shift+key30", false},
         }) {
        const auto chord = record(c.keys);
        ASSERT_TRUE(chord.has_value()) << c.stored;
        EXPECT_EQ(chord->toString(), QString::fromLatin1(c.stored));
        const auto refusal = chordRefusal(*chord);
        EXPECT_EQ(!refusal.has_value(), c.accepted)
            << c.stored << ": " << refusal.value_or(QString()).toStdString();
    }
}

TEST(ChordRecorder, RefusalsSayWhy)
{
    const auto letter = chordRefusal(*record({KEY_A}));
    ASSERT_TRUE(letter);
    EXPECT_TRUE(letter->contains(QStringLiteral("gênerait la saisie"))) << letter->toStdString();
    const auto ctrl = chordRefusal(*record({KEY_LEFTCTRL}));
    ASSERT_TRUE(ctrl);
    EXPECT_TRUE(ctrl->contains(QStringLiteral("Ctrl droit ou Alt droit"))) << ctrl->toStdString();
    EXPECT_FALSE(chordRefusal(HotkeyChord::defaultChord()));
}

// Keys held before the recording began, and repeats, change nothing.
TEST(ChordRecorder, IgnoresReleasesOfEarlierPressesAndRepeats)
{
    ChordRecorder recorder;
    EXPECT_FALSE(recorder.keyUp(KEY_ENTER)); // the click or key that started the recording
    recorder.keyDown(KEY_RIGHTCTRL);
    recorder.keyDown(KEY_RIGHTCTRL);
    const auto chord = recorder.keyUp(KEY_RIGHTCTRL);
    ASSERT_TRUE(chord);
    EXPECT_EQ(chord->toString(), QStringLiteral("rightctrl"));
}

} // namespace
