// Keymap reading shared by the key synthesis back ends that send their own
// keymap (the virtual keyboard).
#include "output/keysynthesizer.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace vesper {

namespace {

/// Where "v" sits on a standard evdev keyboard (see the XTest back end).
constexpr unsigned kEvdevVKeycode = 55;

struct ContextDeleter {
    void operator()(xkb_context *context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

Context newContext()
{
    return Context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
}

/// The first key code whose symbols match, on the first level of the first
/// layout only, or on any level of any layout.
unsigned findKey(xkb_keymap *keymap, xkb_keysym_t wanted, bool firstLevelOnly)
{
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = min; code <= max; ++code) {
        const xkb_layout_index_t layouts =
            firstLevelOnly
                ? std::min<xkb_layout_index_t>(1, xkb_keymap_num_layouts_for_key(keymap, code))
                : xkb_keymap_num_layouts_for_key(keymap, code);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels =
                firstLevelOnly ? 1 : xkb_keymap_num_levels_for_key(keymap, code, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t *syms = nullptr;
                const int count =
                    xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
                for (int i = 0; i < count; ++i) {
                    if (syms[i] == wanted)
                        return code;
                }
            }
        }
    }
    return 0;
}

} // namespace

KeymapKeys keymapKeys(const QByteArray &text)
{
    KeymapKeys keys;
    Context context = newContext();
    if (!context || text.isEmpty())
        return keys;
    Keymap keymap(xkb_keymap_new_from_buffer(
        context.get(), text.constData(), static_cast<size_t>(text.size()),
        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return keys;

    keys.control = findKey(keymap.get(), XKB_KEY_Control_L, true);
    if (keys.control == 0)
        keys.control = findKey(keymap.get(), XKB_KEY_Control_R, true);
    const xkb_mod_index_t control = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
    if (control != XKB_MOD_INVALID)
        keys.controlMask = 1u << control;

    keys.shift = findKey(keymap.get(), XKB_KEY_Shift_L, true);
    if (keys.shift == 0)
        keys.shift = findKey(keymap.get(), XKB_KEY_Shift_R, true);
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    if (shift != XKB_MOD_INVALID)
        keys.shiftMask = 1u << shift;

    keys.insert = findKey(keymap.get(), XKB_KEY_Insert, false);

    keys.paste = findKey(keymap.get(), XKB_KEY_v, true);
    if (keys.paste == 0)
        keys.paste = findKey(keymap.get(), XKB_KEY_v, false);
    if (keys.paste == 0)
        keys.paste = findKey(keymap.get(), XKB_KEY_V, false);
    if (keys.paste == 0 && xkb_keymap_key_get_name(keymap.get(), kEvdevVKeycode))
        keys.paste = kEvdevVKeycode;

    // A named key without any symbol; the highest such code is the least
    // likely to be bound by a desktop to anything.
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap.get());
    for (xkb_keycode_t code = xkb_keymap_max_keycode(keymap.get()); code >= min && code > 8;
         --code) {
        if (xkb_keymap_key_get_name(keymap.get(), code) &&
            xkb_keymap_num_layouts_for_key(keymap.get(), code) == 0) {
            keys.harmless = code;
            break;
        }
    }
    return keys;
}

QByteArray keymapFromNames(const QString &layout, const QString &variant)
{
    Context context = newContext();
    if (!context)
        return {};
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    const xkb_rule_names names{"evdev", "pc105", layoutName.constData(),
                               variant.isEmpty() ? nullptr : variantName.constData(), nullptr};
    Keymap keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return {};
    char *text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text)
        return {};
    QByteArray result(text);
    free(text);
    return result;
}

} // namespace vesper
