#include "output/typingplan.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace vesper {

namespace {

/// Key codes of a generated keymap: X key codes stop at 255.
constexpr unsigned kFirstGeneratedCode = 9;
constexpr unsigned kLastGeneratedCode = 255;

} // namespace

std::vector<std::uint32_t> keysymsForText(const QString &text)
{
    std::vector<std::uint32_t> keysyms;
    const QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const uint point = points.at(i);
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
        if (point < 0x20 || (point >= 0x7f && point < 0xa0))
            continue;
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(point);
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
    std::map<std::uint32_t, unsigned> onSpare; // in the current batch
    for (const std::uint32_t keysym : keysyms) {
        unsigned code = 0;
        bool shift = false;
        if (const auto key = existing.find(keysym); key != existing.end()) {
            code = key->second.keycode;
            shift = key->second.shift;
            if (shift && shiftKey == 0)
                return {};
        } else if (const auto spare = onSpare.find(keysym); spare != onSpare.end()) {
            code = spare->second;
        } else {
            if (spareKeycodes.empty())
                return {};
            if (onSpare.size() == spareKeycodes.size()) {
                batches.push_back(std::move(batch));
                batch = {};
                onSpare.clear();
            }
            code = spareKeycodes[onSpare.size()];
            onSpare.emplace(keysym, code);
            batch.remap.emplace_back(code, keysym);
        }
        if (shift)
            batch.keys.push_back({shiftKey, true});
        batch.keys.push_back({code, true});
        batch.keys.push_back({code, false});
        if (shift)
            batch.keys.push_back({shiftKey, false});
    }
    if (!batch.keys.empty())
        batches.push_back(std::move(batch));
    return batches;
}

std::vector<unsigned> generatedKeymapCodes()
{
    std::vector<unsigned> codes;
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
        if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
            return {};
        keycodes += "    <K" + QByteArray::number(code) + "> = " + QByteArray::number(code) + ";\n";
        symbols +=
            "    key <K" + QByteArray::number(code) + "> { [ " + QByteArray(name) + " ] };\n";
    }
    keycodes += "};\n";
    symbols += "};\n";
    const QByteArray text = "xkb_keymap {\n" + keycodes +
                            "xkb_types \"vesper\" { include \"basic\" };\n"
                            "xkb_compatibility \"vesper\" { include \"basic\" };\n" +
                            symbols + "};\n";

    // Compiled here and written out whole, so that the receiver needs no
    // include files of its own.
    struct Free {
        void operator()(xkb_context *c) const { xkb_context_unref(c); }
        void operator()(xkb_keymap *k) const { xkb_keymap_unref(k); }
    };
    std::unique_ptr<xkb_context, Free> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        return {};
    std::unique_ptr<xkb_keymap, Free> keymap(xkb_keymap_new_from_buffer(
        context.get(), text.constData(), static_cast<size_t>(text.size()),
        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return {};
    char *full = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!full)
        return {};
    QByteArray result(full);
    free(full);
    return result;
}

} // namespace vesper
