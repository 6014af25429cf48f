/*
 * Turns text into X keysyms, plans the key presses that type them, checks which keysyms a desktop
 * typing on the user's own keymap cannot reach, and builds the keymap a remapped batch needs.
 * keysymsForText feeds both planTyping and keysymsBeyondLayout, and charactersBeyondLayout maps
 * the keysyms found back to characters. generatedKeymapCodes supplies the spare codes that
 * planTyping fills, and keymapForKeysyms binds one batch's remap. Nothing is shared between calls:
 * each xkbcommon context and keymap is made and released inside the function that uses it.
 */
#include "output/typingplan.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace vesper {

namespace {

/// Key codes of a generated keymap: X key codes stop at 255.
constexpr unsigned kFirstGeneratedCode = 9;
// With the first code at 9, this gives 247 spare codes (9 to 255 inclusive).
constexpr unsigned kLastGeneratedCode = 255;
/// Right Alt on an evdev keyboard, the key a desktop presses for the third level.
constexpr xkb_keycode_t kRightAltKeycode = 108;
/// The levels such a desktop reaches: plain, Shift, AltGr.
constexpr xkb_level_index_t kReachableLevels = 3;

// Deleter for both xkbcommon handle types, so every early return releases them through unique_ptr.
struct Free {
    void operator()(xkb_context *c) const { xkb_context_unref(c); }
    void operator()(xkb_keymap *k) const { xkb_keymap_unref(k); }
};
using XkbContext = std::unique_ptr<xkb_context, Free>;
using XkbKeymap = std::unique_ptr<xkb_keymap, Free>;

/// The highest key code an X client (XWayland) can receive.
constexpr xkb_keycode_t kLastXKeycode = 255;

struct KeyLevel {
    xkb_keycode_t code = 0;
    xkb_level_index_t level = 0;
};

/// The first key carrying `keysym` in `layout`, and the level it has it on;
/// nullopt when no key does.
std::optional<KeyLevel> firstKeyOf(xkb_keymap *keymap, xkb_layout_index_t layout,
                                   xkb_keysym_t keysym)
{
    // Codes are scanned from lowest to highest, so the first match is the lowest-coded key, the
    // one such a desktop presses.
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= max; ++code) {
        // A key with fewer layouts than `layout` has nothing in it; it is skipped rather than
        // asked for levels.
        if (layout >= xkb_keymap_num_layouts_for_key(keymap, code))
            continue;
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t *syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] == keysym)
                    return KeyLevel{code, level};
            }
        }
    }
    return std::nullopt;
}

/// Whether Right Alt is AltGr (ISO_Level3_Shift) in `layout`.
bool rightAltIsAltGr(xkb_keymap *keymap, xkb_layout_index_t layout)
{
    if (layout >= xkb_keymap_num_layouts_for_key(keymap, kRightAltKeycode))
        return false;
    const xkb_keysym_t *syms = nullptr;
    // Only level 0 of Right Alt is looked at, and exactly one keysym must be there.
    const int count = xkb_keymap_key_get_syms_by_level(keymap, kRightAltKeycode, layout, 0, &syms);
    return count == 1 && syms[0] == XKB_KEY_ISO_Level3_Shift;
}

} // namespace

std::vector<std::uint32_t> keysymsForText(const QString &text)
{
    std::vector<std::uint32_t> keysyms;
    const QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const uint point = points.at(i);
        // "\r\n" gives one Return: the '\n' after a '\r' is consumed here, so "a\r\nb" yields a,
        // Return, b.
        if (point == '\r') {
            keysyms.push_back(XKB_KEY_Return);
            if (i + 1 < points.size() && points.at(i + 1) == '\n')
                ++i;
            continue;
        }
        if (point == '\n') {
            keysyms.push_back(XKB_KEY_Return);
            continue;
        }
        if (point == '\t') {
            keysyms.push_back(XKB_KEY_Tab);
            continue;
        }
        // The remaining C0 controls, DEL and the C1 range have no key to type them and are
        // dropped.
        if (point < 0x20 || (point >= 0x7f && point < 0xa0))
            continue;
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(point);
        // A code point with no keysym is dropped silently, so the result can be shorter than the
        // text.
        if (keysym != XKB_KEY_NoSymbol)
            keysyms.push_back(keysym);
    }
    return keysyms;
}

std::vector<TypingBatch> planTyping(const std::vector<std::uint32_t> &keysyms,
                                    const std::map<std::uint32_t, KeyOnKeyboard> &existing,
                                    const std::vector<unsigned> &spareKeycodes, unsigned shiftKey)
{
    std::vector<TypingBatch> batches;
    TypingBatch batch;
    // Reset whenever a batch is closed, so a keysym seen in an earlier batch gets a fresh spare
    // code in the new one.
    std::map<std::uint32_t, unsigned> onSpare; // in the current batch
    for (const std::uint32_t keysym : keysyms) {
        unsigned code = 0;
        bool shift = false;
        if (const auto key = existing.find(keysym); key != existing.end()) {
            code = key->second.keycode;
            shift = key->second.shift;
            // One shifted keysym without a Shift key makes the whole plan empty, not just that
            // keysym.
            if (shift && shiftKey == 0)
                return {};
        } else if (const auto spare = onSpare.find(keysym); spare != onSpare.end()) {
            code = spare->second;
        } else {
            if (spareKeycodes.empty())
                return {};
            // All spare codes are taken, so the batch closes. With spares [9, 10] and a, b, c
            // absent from `existing`: a→9, b→10, then c starts a second batch on 9.
            if (onSpare.size() == spareKeycodes.size()) {
                batches.push_back(std::move(batch));
                batch = {};
                onSpare.clear();
            }
            // The index equals the number of codes used so far, so spares are handed out in their
            // given order.
            code = spareKeycodes[onSpare.size()];
            onSpare.emplace(keysym, code);
            batch.remap.emplace_back(code, keysym);
        }
        // Shift goes down before the key and comes up after it, wrapping each shifted character on
        // its own.
        if (shift)
            batch.keys.push_back({shiftKey, true});
        batch.keys.push_back({code, true});
        batch.keys.push_back({code, false});
        if (shift)
            batch.keys.push_back({shiftKey, false});
    }
    // Empty input also yields an empty vector, the same result as an untypeable keysym.
    if (!batch.keys.empty())
        batches.push_back(std::move(batch));
    return batches;
}

std::vector<std::uint32_t> keysymsBeyondLayout(const QByteArray &keymapText,
                                               const std::vector<std::uint32_t> &keysyms)
{
    std::vector<std::uint32_t> beyond;
    const auto add = [&](std::uint32_t keysym) {
        // A linear search keeps the first occurrence order and drops repeats.
        if (std::find(beyond.begin(), beyond.end(), keysym) == beyond.end())
            beyond.push_back(keysym);
    };
    XkbContext context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    XkbKeymap keymap;
    if (context && !keymapText.isEmpty())
        keymap.reset(xkb_keymap_new_from_buffer(
            context.get(), keymapText.constData(), static_cast<size_t>(keymapText.size()),
            XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    // Without a compiled keymap, layouts is 0, so every keysym is reported as beyond the layout.
    const xkb_layout_index_t layouts = keymap ? xkb_keymap_num_layouts(keymap.get()) : 0;
    for (const std::uint32_t keysym : keysyms) {
        bool typeable = layouts > 0;
        // The loop stops at the first layout where the keysym is not typeable; it must pass in all
        // of them.
        for (xkb_layout_index_t layout = 0; typeable && layout < layouts; ++layout) {
            const std::optional<KeyLevel> key = firstKeyOf(keymap.get(), layout, keysym);
            // Levels 0 and 1 need only the key and Shift; level 2 counts only when Right Alt is
            // AltGr in that layout, and anything above is out of reach.
            typeable = key && key->code <= kLastXKeycode && key->level < kReachableLevels &&
                       (key->level < 2 || rightAltIsAltGr(keymap.get(), layout));
        }
        if (!typeable)
            add(keysym);
    }
    return beyond;
}

QString charactersBeyondLayout(const QByteArray &keymap, const QString &text)
{
    const std::vector<std::uint32_t> beyond = keysymsBeyondLayout(keymap, keysymsForText(text));
    QString characters;
    if (beyond.empty())
        return characters;
    // Each code point is converted on its own, so '\r' and '\n' of "\r\n" are each checked as
    // Return here.
    for (const uint point : text.toUcs4()) {
        // A single UCS-4 code point is rebuilt as a one-character string to reuse keysymsForText.
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t *>(&point), 1);
        for (const std::uint32_t keysym : keysymsForText(character)) {
            if (std::find(beyond.begin(), beyond.end(), keysym) != beyond.end() &&
                !characters.contains(character))
                characters += character;
        }
    }
    return characters;
}

std::vector<unsigned> generatedKeymapCodes()
{
    std::vector<unsigned> codes;
    // Inclusive range: 9 through 255.
    for (unsigned code = kFirstGeneratedCode; code <= kLastGeneratedCode; ++code)
        codes.push_back(code);
    return codes;
}

QByteArray keymapForKeysyms(const std::vector<std::pair<unsigned, std::uint32_t>> &remap)
{
    // Key names <Knnn> by code; one level each, so no modifier changes what
    // a key types.
    QByteArray keycodes = "xkb_keycodes \"vesper\" {\n    minimum = 8;\n    maximum = 255;\n";
    QByteArray symbols = "xkb_symbols \"vesper\" {\n";
    for (const auto &[code, keysym] : remap) {
        char name[64] = {};
        // A keysym without a name cannot be written into the keymap, and the whole keymap is given
        // up.
        if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
            return {};
        // The key name is the code itself, e.g. code 38 becomes <K38> = 38.
        keycodes += "    <K" + QByteArray::number(code) + "> = " + QByteArray::number(code) + ";\n";
        symbols +=
            "    key <K" + QByteArray::number(code) + "> { [ " + QByteArray(name) + " ] };\n";
    }
    keycodes += "};\n";
    symbols += "};\n";
    // The "basic" types and compatibility are resolved at compile time below, through the
    // context's include paths.
    const QByteArray text = "xkb_keymap {\n" + keycodes +
                            "xkb_types \"vesper\" { include \"basic\" };\n"
                            "xkb_compatibility \"vesper\" { include \"basic\" };\n" +
                            symbols + "};\n";

    // Compiled here and written out whole, so that the receiver needs no
    // include files of its own.
    XkbContext context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        return {};
    XkbKeymap keymap(xkb_keymap_new_from_buffer(
        context.get(), text.constData(), static_cast<size_t>(text.size()),
        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return {};
    // The returned string is allocated by xkbcommon and released with free() once copied.
    char *full = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!full)
        return {};
    QByteArray result(full);
    free(full);
    return result;
}

} // namespace vesper
