#pragma once

#include "desktop/backendstate.h"
#include "output/terminals.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace vesper {

class WaylandConnection;

/// What became of a request to send keys.
enum class KeysResult {
    Sent,        ///< every key event went out to the desktop
    Unavailable, ///< nothing was sent: no display, no session, no usable key
    Refused,     ///< the desktop or the user refused the keyboard
    /// Nothing was sent: the desktop is asking the user whether Vesper may
    /// use the keyboard, and no answer has come yet.
    AwaitingConsent,
};

/// Told once, on the main thread, from the event loop (never from inside
/// the call that started the request).
using KeysDone = std::function<void(KeysResult)>;

/// Calls `done` with `result` from the event loop of the calling thread.
void finishKeysLater(KeysDone done, KeysResult result);

/// Injects the paste shortcut into the application that has the keyboard focus.
class KeySynthesizer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~KeySynthesizer() override = default;
    /// Sends `chord` as the only held keys (Ctrl+V with Control as the only
    /// held modifier, by default). A chord whose keys the keymap lacks is
    /// answered Unavailable. Returns at once; a back end that must wait
    /// (a session the desktop is still opening) answers when it knows.
    virtual void sendPasteChord(PasteChord chord, KeysDone done) = 0;
    /// Types `text` into the focused application key by key, without the
    /// clipboard; line breaks are Return. Sent once every key went out (and
    /// the keyboard is the user's again); a text holding characters
    /// untypeable() names is refused whole (Unavailable, nothing sent).
    /// Returns at once. This default types nothing: Unavailable.
    virtual void typeText(const QString &text, KeysDone done);
    /// The characters of `text` this back end cannot type now, each once, in
    /// the order they come: decided before any key is sent. Empty when all
    /// can (this default).
    virtual QString untypeable(const QString &text);
    /// Whether the desktop lets this back end send keys now.
    virtual KeyboardAccess access() const { return KeyboardAccess::Granted; }

Q_SIGNALS:
    /// access() changed: the desktop asked the user, the user answered, the
    /// back end was lost.
    void accessChanged(vesper::KeyboardAccess access);
};

/// The X11 back end (XTest) on the display named by $DISPLAY.
std::unique_ptr<KeySynthesizer> makeXTestKeySynthesizer();

/// The virtual-keyboard protocol (wlroots compositors, Hyprland): one
/// keyboard device with the user's keymap, made now and kept. nullptr when
/// the compositor does not offer the protocol or has no seat.
std::unique_ptr<KeySynthesizer>
makeVirtualKeyboardSynthesizer(std::shared_ptr<WaylandConnection> wayland);

/// One synthetic key transition, by X key code.
struct SyntheticKey {
    unsigned keycode = 0;
    bool press = false;
    friend bool operator==(const SyntheticKey &, const SyntheticKey &) = default;
};

/// The keyboard as the paste sees it.
struct KeyboardSnapshot {
    std::set<unsigned> heldKeys;          ///< key codes currently down
    std::vector<unsigned> controlKeys;    ///< key codes bound to Control
    std::set<unsigned> otherModifierKeys; ///< key codes bound to any other modifier
    unsigned pasteKey = 0;                ///< key code that produces "v"; 0 if none
    std::vector<unsigned> shiftKeys;      ///< key codes bound to Shift
    unsigned insertKey = 0;               ///< key code of Insert; 0 if none
};

/// The keys of an XKB keymap the paste needs, by X key code (evdev + 8).
struct KeymapKeys {
    unsigned control = 0;     ///< a key whose first level is Control_L (else Control_R)
    unsigned controlMask = 0; ///< the Control modifier's bit
    unsigned paste = 0;       ///< "v", found as the XTest back end finds it
    unsigned shift = 0;       ///< a key whose first level is Shift_L (else Shift_R)
    unsigned shiftMask = 0;   ///< the Shift modifier's bit
    unsigned insert = 0;      ///< Insert, for the xterm family's Shift+Insert
    /// A key that produces no symbol at all: sent first by a new device,
    /// which some compositors lose, so that the lost key is never the paste.
    unsigned harmless = 0;
};

/// Reads the keys from a keymap in XKB text form; all zero when it does not compile.
KeymapKeys keymapKeys(const QByteArray &keymap);

/// The keymap text for XKB rule names ("fr", "us,ru", "us" + "dvorak"):
/// what a session without a physical keyboard falls back to.
QByteArray keymapFromNames(const QString &layout, const QString &variant = {});

/// The events that make the focused window see Ctrl+V and nothing else.
///
/// Modifier keys still held (the hotkey's Alt and Super, either side) are
/// released first, otherwise the paste arrives as Ctrl+Alt+Super+V and does
/// nothing. They are not pressed again afterwards: the user is about to let
/// go of them, and a re-press made after (or racing with) that real release
/// would leave the modifier logically down with no key physically held, which
/// is a stuck modifier. Without the re-press the server sees the key up now,
/// and the user's own release later is ignored as a duplicate, so the
/// keyboard state ends correct either way. Control is pressed only if no
/// Control key is already down, and released only if it was pressed here.
/// Empty when there is no usable Control or "v" key.
///
/// Another `chord` works the same way: Ctrl+Shift+V adds a Shift key
/// around "v"; Shift+Insert also releases a held Control. Empty when a key
/// the chord needs is missing.
std::vector<SyntheticKey> pasteEvents(const KeyboardSnapshot &keyboard,
                                      PasteChord chord = PasteChord::ControlV);

} // namespace vesper
