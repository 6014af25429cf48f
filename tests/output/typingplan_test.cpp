// What a typing sends: the keysyms of a text, the plan over existing keys and
// spare key codes, and the keymap generated for the virtual keyboard.
#include "output/keysynthesizer.h"
#include "output/typingplan.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace vesper {
namespace {

// Checks keysymsForText against hand-written keysym lists, one list per input text.
TEST(TypingKeysyms, EachCharacterOneKeysymLineBreaksAreReturn)
{
    struct Case {
        QString text;
        std::vector<std::uint32_t> keysyms;
    };
    // A character without a legacy keysym maps to 0x1000000 plus its code point: U+1F600 gives
    // 0x101F600 and U+202F gives 0x100202F.
    const Case cases[] = {
        {QStringLiteral("aZ"), {XKB_KEY_a, XKB_KEY_Z}},
        {QStringLiteral("É€"), {XKB_KEY_Eacute, XKB_KEY_EuroSign}},
        {QStringLiteral("œ«\u00a0»"),
         {XKB_KEY_oe, XKB_KEY_guillemotleft, XKB_KEY_nobreakspace, XKB_KEY_guillemotright}},
        // Line breaks of every platform are one Return each; a tab is Tab.
        {QStringLiteral("a\nb\r\nc\rd\te"),
         {XKB_KEY_a, XKB_KEY_Return, XKB_KEY_b, XKB_KEY_Return, XKB_KEY_c, XKB_KEY_Return,
          XKB_KEY_d, XKB_KEY_Tab, XKB_KEY_e}},
        // Characters outside the BMP and those without a legacy keysym.
        {QString::fromUcs4(U"\U0001F600\u202F"), {0x1000000u + 0x1F600u, 0x100202Fu}},
        // Other control characters are not typed.
        {QStringLiteral("a\u0007\u0085b"), {XKB_KEY_a, XKB_KEY_b}},
        {QString(), {}},
    };
    // Printing the text names the failing case.
    for (const Case &c : cases)
        EXPECT_EQ(keysymsForText(c.text), c.keysyms) << c.text.toStdString();
}

TEST(TypingPlan, ExistingKeysDirectlyOthersOnSpareCodesInBatches)
{
    // a sits plainly on code 24, while 2 is on code 11 and needs Shift.
    const std::map<std::uint32_t, KeyOnKeyboard> existing{{XKB_KEY_a, {24, false}},
                                                          {XKB_KEY_2, {11, true}}};
    // The key code the plan presses around each shifted key.
    constexpr unsigned shift = 50;
    struct Case {
        const char *name;
        std::vector<std::uint32_t> keysyms;
        std::vector<unsigned> spares;
        // Each TypingBatch pairs a remapping of spare codes to keysyms with the press and release
        // events sent after it; an empty remapping means only existing keys are used.
        std::vector<TypingBatch> plan;
    };
    // In the first case a is pressed and released on 24, then 2 is typed as Shift down, 11 down,
    // 11 up, Shift up, all in one batch with nothing remapped. With a single spare code and the
    // sequence œ, €, œ, every change of keysym starts a new batch that remaps 200. One keysym that
    // cannot be reached empties the whole plan rather than leaving it partial.
    const Case cases[] = {
        {"existing keys, Shift around the shifted one",
         {XKB_KEY_a, XKB_KEY_2},
         {200},
         {{{}, {{24, true}, {24, false}, {shift, true}, {11, true}, {11, false}, {shift, false}}}}},
        {"a keysym used twice keeps its spare code",
         {XKB_KEY_EuroSign, XKB_KEY_a, XKB_KEY_EuroSign},
         {200, 199},
         {{{{200, XKB_KEY_EuroSign}},
           {{200, true}, {200, false}, {24, true}, {24, false}, {200, true}, {200, false}}}}},
        {"more keysyms than spare codes: a new batch remaps them",
         {XKB_KEY_oe, XKB_KEY_EuroSign, XKB_KEY_oe},
         {200},
         {{{{200, XKB_KEY_oe}}, {{200, true}, {200, false}}},
          {{{200, XKB_KEY_EuroSign}}, {{200, true}, {200, false}}},
          {{{200, XKB_KEY_oe}}, {{200, true}, {200, false}}}}},
        {"no spare code for a missing keysym: nothing at all",
         {XKB_KEY_a, XKB_KEY_EuroSign},
         {},
         {}},
        {"nothing to type", {}, {200}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(planTyping(c.keysyms, existing, c.spares, shift), c.plan) << c.name;
    // A shifted key without a Shift key cannot be typed.
    EXPECT_TRUE(planTyping({XKB_KEY_2}, existing, {200}, 0).empty());
}

TEST(TypingPlan, TheGeneratedKeymapTypesEachKeysymOnItsCodeWhateverTheModifiers)
{
    // Codes 9 to 12 receive a Latin-1 letter, the euro sign, a keysym from the Unicode range and
    // Return.
    const std::vector<std::pair<unsigned, std::uint32_t>> remap{
        {9, XKB_KEY_Eacute}, {10, XKB_KEY_EuroSign}, {11, 0x100202Fu}, {12, XKB_KEY_Return}};
    const QByteArray text = keymapForKeysyms(remap);
    ASSERT_FALSE(text.isEmpty());
    // The receiver must be able to compile the keymap from this text alone.
    EXPECT_FALSE(text.contains("include")) << "the receiver needs the keymap whole";

    // One deleter overloaded for the three xkbcommon types, so each unique_ptr drops its own
    // reference.
    struct Free {
        void operator()(xkb_context *c) const { xkb_context_unref(c); }
        void operator()(xkb_keymap *k) const { xkb_keymap_unref(k); }
        void operator()(xkb_state *s) const { xkb_state_unref(s); }
    };
    // Without environment names, variables such as XKB_DEFAULT_LAYOUT cannot change the defaults,
    // so the result depends only on the generated text.
    std::unique_ptr<xkb_context, Free> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    std::unique_ptr<xkb_keymap, Free> keymap(xkb_keymap_new_from_buffer(
        context.get(), text.constData(), static_cast<size_t>(text.size()),
        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    ASSERT_TRUE(keymap);
    std::unique_ptr<xkb_state, Free> state(xkb_state_new(keymap.get()));
    // Looks up each code once with no modifiers and once with Shift depressed; if the keymap has
    // no Shift modifier, the mask stays 0.
    for (const bool shifted : {false, true}) {
        // A Shift announced by the device changes nothing.
        const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
        xkb_state_update_mask(state.get(), shifted && shift != XKB_MOD_INVALID ? 1u << shift : 0u,
                              0, 0, 0, 0, 0);
        for (const auto &[code, keysym] : remap)
            EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), code), keysym) << code;
    }
    // Every other code types nothing.
    EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), 38), XKB_KEY_NoSymbol);
}

TEST(TypingOnTheLayout, WhatADesktopTypingKeysymsCannotReachIsNamedBeforehand)
{
    // Plain, Shift and AltGr (Right Alt) reach the first key carrying a
    // keysym; a fourth level, or a keysym on no key, does not.
    const QByteArray fr = keymapFromNames(QStringLiteral("fr"));
    const QByteArray us = keymapFromNames(QStringLiteral("us"));
    // Two layouts in one keymap, one per group.
    const QByteArray usFr = keymapFromNames(QStringLiteral("us,fr"));
    ASSERT_FALSE(fr.isEmpty());
    ASSERT_FALSE(us.isEmpty());
    ASSERT_FALSE(usFr.isEmpty());
    // Uses narrow no-break spaces, which the plain sentence in the other tests lacks.
    const QString sentence =
        QStringLiteral("Élève, où est l'œuvre «\u202fÇa\u202f»\u202f? 42\u202f€");
    struct Case {
        const char *name;
        QByteArray keymap;
        QString text;
        QString beyond;
    };
    const Case cases[] = {
        {"fr: plain and shifted keys", fr, QStringLiteral("azAZ,?;./!\n\t"), QString()},
        {"fr: its accented letters", fr, QStringLiteral("éèàçù"), QString()},
        {"fr: AltGr's € « »", fr, QStringLiteral("€«»@#"), QString()},
        {"fr: capitals, ligatures and French spaces it lacks", fr,
         QStringLiteral("ÉÇœ\u202f\u00a0’"), QStringLiteral("ÉÇœ\u202f\u00a0’")},
        {"fr: the sentence", fr, sentence, QStringLiteral("Éœ\u202fÇ")},
        {"us: plain and shifted keys", us, QStringLiteral("azAZ,?!@\n"), QString()},
        // Its € is on a key code X clients cannot receive.
        {"us: the sentence", us, sentence, QStringLiteral("Éèùœ«\u202fÇ»€")},
        {"us,fr: typeable only when every layout has it", usFr, QStringLiteral("aéz"),
         QStringLiteral("é")},
        {"no keymap: nothing can be told typeable", QByteArray("not a keymap"),
         QStringLiteral("ab"), QStringLiteral("ab")},
        {"an empty text", fr, QString(), QString()},
    };
    // The keysym count must equal the number of code points in beyond, so both functions must
    // report each unreachable item once. A keymap that does not parse reports every character.
    for (const Case &c : cases) {
        EXPECT_EQ(charactersBeyondLayout(c.keymap, c.text), c.beyond) << c.name;
        EXPECT_EQ(keysymsBeyondLayout(c.keymap, keysymsForText(c.text)).size(),
                  static_cast<std::size_t>(c.beyond.toUcs4().size()))
            << c.name;
    }
}

} // namespace
} // namespace vesper
