// The keys the virtual keyboard sends, read from real XKB keymaps.
#include "output/keysynthesizer.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

namespace vesper {
namespace {

struct LayoutCase {
    const char *name;
    const char *layout;
    const char *variant;
    unsigned paste; // X key code expected for "v"
};

class KeymapPasteKey : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(KeymapPasteKey, FindsVControlAndASilentKey)
{
    const LayoutCase c = GetParam();
    const QByteArray keymap = keymapFromNames(QLatin1String(c.layout), QLatin1String(c.variant));
    ASSERT_FALSE(keymap.isEmpty());
    const KeymapKeys keys = keymapKeys(keymap);
    EXPECT_EQ(keys.paste, c.paste);
    EXPECT_EQ(keys.control, 37u); // Control_L on evdev keyboards
    EXPECT_EQ(keys.controlMask, 1u << 2);
    EXPECT_EQ(keys.shift, 50u); // Shift_L, for the terminals' Ctrl+Shift+V
    EXPECT_EQ(keys.shiftMask, 1u << 0);
    EXPECT_EQ(keys.insert, 118u); // for the xterm family's Shift+Insert

    // The first key a new device sends types nothing, on any level.
    ASSERT_NE(keys.harmless, 0u);
    EXPECT_NE(keys.harmless, keys.paste);
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap *compiled = xkb_keymap_new_from_string(
        context, keymap.constData(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(compiled, nullptr);
    xkb_state *state = xkb_state_new(compiled);
    EXPECT_EQ(xkb_state_key_get_one_sym(state, keys.harmless), unsigned(XKB_KEY_NoSymbol));
    xkb_state_update_key(state, keys.control, XKB_KEY_DOWN);
    EXPECT_TRUE(xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_DEPRESSED) >
                0);
    xkb_state_update_key(state, keys.control, XKB_KEY_UP);
    // In the layout that has a Latin "v" (the first, except for ru,us).
    bool typesV = false;
    for (xkb_layout_index_t layout = 0;
         layout < xkb_keymap_num_layouts_for_key(compiled, keys.paste); ++layout) {
        const xkb_keysym_t *syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(compiled, keys.paste, layout, 0, &syms);
        typesV = typesV || (count == 1 && syms[0] == XKB_KEY_v);
    }
    EXPECT_TRUE(typesV) << "the paste key types no v";
    xkb_state_unref(state);
    xkb_keymap_unref(compiled);
    xkb_context_unref(context);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeymapPasteKey,
                         ::testing::Values(LayoutCase{"us", "us", "", 55},
                                           LayoutCase{"french", "fr", "", 55},
                                           LayoutCase{"german", "de", "", 55},
                                           // "v" sits where "." is on a QWERTY keyboard.
                                           LayoutCase{"dvorak", "us", "dvorak", 60},
                                           // Latin in the second layout only: found there.
                                           LayoutCase{"russian_then_us", "ru,us", "", 55}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KeymapKeys, ACyrillicOnlyLayoutFallsBackToTheEvdevVKey)
{
    // No Latin "v" anywhere: toolkits match Ctrl+V on the key's position.
    const KeymapKeys keys = keymapKeys(keymapFromNames(QStringLiteral("ru")));
    EXPECT_EQ(keys.paste, 55u);
}

TEST(KeymapKeys, GarbageIsNoKeymap)
{
    const KeymapKeys keys = keymapKeys("xkb_keymap { nonsense");
    EXPECT_EQ(keys.paste, 0u);
    EXPECT_EQ(keys.control, 0u);
}

} // namespace
} // namespace vesper
