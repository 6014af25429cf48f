/*
 * Checks that chooseFocusSource picks the focus source a session can actually use, from a table of
 * session facts. Each row gives the expected source kind and socket path, and every choice must
 * carry a non-empty reason.
 */
#include "desktop/focuschoice.h"

#include <gtest/gtest.h>

namespace vesper {
namespace {

TEST(FocusChoice, EachSessionGetsTheSourceThatCanTell)
{
    // Each row holds the facts passed in, the expected source kind and the expected socket path,
    // which is empty when that source needs no socket.
    struct Case {
        const char *name;
        FocusFacts facts;
        FocusSourceKind kind;
        QString socket;
    };
    const QString run = QStringLiteral("/run/user/1000");
    const QString sway = QStringLiteral("/run/user/1000/sway-ipc.1000.42.sock");
    const QString i3 = QStringLiteral("/run/user/1000/i3/ipc-socket.7");
    // As the rows use them, the facts are a flag (false only in the X11 row), a sway socket, an i3
    // socket, a Hyprland signature and a runtime folder. Signature "abc_123" with folder
    // /run/user/1000 gives /run/user/1000/hypr/abc_123/.socket.sock. A signature like "../../tmp",
    // or one with no runtime folder, falls back to Accessibility.
    const Case cases[] = {
        {"X11, even with a stale SWAYSOCK",
         {false, sway, {}, {}, run},
         FocusSourceKind::X11ActiveWindow,
         {}},
        {"sway", {true, sway, {}, {}, run}, FocusSourceKind::I3Ipc, sway},
        {"sway wins over I3SOCK", {true, sway, i3, {}, run}, FocusSourceKind::I3Ipc, sway},
        {"an i3-compatible compositor", {true, {}, i3, {}, run}, FocusSourceKind::I3Ipc, i3},
        {"Hyprland",
         {true, {}, {}, QStringLiteral("abc_123"), run},
         FocusSourceKind::Hyprland,
         QStringLiteral("/run/user/1000/hypr/abc_123/.socket.sock")},
        {"a signature that is not a plain name",
         {true, {}, {}, QStringLiteral("../../tmp"), run},
         FocusSourceKind::Accessibility,
         {}},
        {"a signature without a runtime folder",
         {true, {}, {}, QStringLiteral("abc"), {}},
         FocusSourceKind::Accessibility,
         {}},
        {"KDE Plasma, GNOME and the rest",
         {true, {}, {}, {}, run},
         FocusSourceKind::Accessibility,
         {}},
    };
    for (const Case &c : cases) {
        const FocusChoice choice = chooseFocusSource(c.facts);
        EXPECT_EQ(choice.kind, c.kind) << c.name;
        EXPECT_EQ(choice.socketPath, c.socket) << c.name;
        EXPECT_FALSE(choice.reason.isEmpty()) << c.name;
    }
}

} // namespace
} // namespace vesper
