#pragma once

#include "output/keysynthesizer.h"

#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vesper {

/// The X keysyms that type `text`, one per character: a line break ("\n",
/// "\r\n" or "\r") is Return and a tab is Tab; other control characters are
/// left out.
std::vector<std::uint32_t> keysymsForText(const QString &text);

/// A key of the current layout that types a keysym, with Shift or without.
struct KeyOnKeyboard {
    unsigned keycode = 0;
    bool shift = false;
    friend bool operator==(const KeyOnKeyboard &, const KeyOnKeyboard &) = default;
};

/// One step of a typing: keysyms put on spare key codes, then the key
/// transitions that type with them.
struct TypingBatch {
    /// Spare key code → the keysym it types in this batch.
    std::vector<std::pair<unsigned, std::uint32_t>> remap;
    std::vector<SyntheticKey> keys;
    friend bool operator==(const TypingBatch &, const TypingBatch &) = default;
};

/// Plans typing `keysyms`. A keysym found in `existing` is typed with its own
/// key (Shift, `shiftKey`, around it when it needs it); every other one goes
/// on a spare key code (one with no symbol), each different keysym on its own
/// code. When the text needs more different keysyms than there are spare
/// codes, it is cut into batches, each with its own remapping. Empty when a
/// keysym cannot be typed at all (no spare code, or Shift needed and none).
std::vector<TypingBatch> planTyping(const std::vector<std::uint32_t> &keysyms,
                                    const std::map<std::uint32_t, KeyOnKeyboard> &existing,
                                    const std::vector<unsigned> &spareKeycodes,
                                    unsigned shiftKey = 0);

/// A self-contained XKB keymap (text form) in which key code `spare` types
/// `keysym` on every level, for each pair of `remap`; nothing else is bound.
/// Empty when it does not compile.
QByteArray keymapForKeysyms(const std::vector<std::pair<unsigned, std::uint32_t>> &remap);

/// The keysyms of `keysyms`, each once and in order, that a desktop typing
/// by keysym on the user's own layout (the RemoteDesktop portal of KDE
/// Plasma and GNOME) cannot type with `keymap`: such a desktop presses the
/// first key (lowest code) that carries the keysym in the layout in force,
/// plainly, with Shift or with AltGr (Right Alt), and drops or mistypes the
/// rest; a key code beyond 255 never reaches an X client (XWayland). A
/// keysym counts as typeable only when it is so in every layout of the
/// keymap (the one in force is not known here). All of them when the keymap
/// does not compile.
std::vector<std::uint32_t> keysymsBeyondLayout(const QByteArray &keymap,
                                               const std::vector<std::uint32_t> &keysyms);

/// The characters of `text` whose keysyms keysymsBeyondLayout names, each
/// once and in order.
QString charactersBeyondLayout(const QByteArray &keymap, const QString &text);

/// The key codes a generated keymap (keymapForKeysyms) may use: 9 onwards.
std::vector<unsigned> generatedKeymapCodes();

} // namespace vesper
