// How to dictate, in the words "Premiers pas" and `vesper doctor` share.
#include "desktop/hotkeyguide.h"

#include <gtest/gtest.h>

using namespace vesper;

TEST(HotkeyGuide, SaysTheKeysToHoldOrTheCommandsToBind)
{
    const QString chord = QStringLiteral("Alt + Super");
    // The whole commands guide is searched for as one string, so a backend's guide counts as
    // naming the commands only if it contains this exact text.
    const QString commands = controlCommandsGuide();
    // Each row gives the backend, whether its guide must show the chord, whether it must show the
    // commands guide, and one more phrase it must contain. The XWayland-only backend must show
    // both the chord and the commands guide.
    const struct {
        HotkeyBackend serving;
        bool namesKeys;
        bool namesCommands;
        const char *also;
    } cases[] = {
        {HotkeyBackend::XInput2, true, false, "Maintenez"},
        {HotkeyBackend::InputDevices, true, false, "Maintenez"},
        {HotkeyBackend::GlobalShortcutsPortal, true, false, "« Dictée (maintenir) »"},
        {HotkeyBackend::XInput2XWaylandOnly, true, true, "XWayland"},
        {HotkeyBackend::Unavailable, false, true, "Pas de raccourci"},
    };
    for (const auto &c : cases) {
        const QString guide = hotkeyGuide(c.serving, chord);
        SCOPED_TRACE(guide.toStdString());
        EXPECT_EQ(guide.contains(chord), c.namesKeys);
        EXPECT_EQ(guide.contains(commands), c.namesCommands);
        EXPECT_TRUE(guide.contains(QString::fromUtf8(c.also)));
    }
    // The commands guide must quote both the press and the release command.
    EXPECT_TRUE(commands.contains(QStringLiteral("« vesper press »")));
    EXPECT_TRUE(commands.contains(QStringLiteral("« vesper release »")));
}
