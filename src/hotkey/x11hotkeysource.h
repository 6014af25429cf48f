#pragma once

#include "hotkey/hotkeyeventsource.h"

#include <QByteArray>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace vesper {

/// Which of Alt and Super are held (either side counts), for diagnostics.
struct ModifierState {
    bool alt = false;
    bool super = false;

    bool both() const { return alt && super; }
    friend bool operator==(const ModifierState &, const ModifierState &) = default;
};

/// Hotkey events from the X server: XInput2 raw key events (XI 2.2) of the
/// master keyboards, selected on the root window over a connection of its
/// own, read on the main thread through a socket notifier. Raw events are
/// copies: nothing is grabbed, every key still reaches the focused window.
///
/// Modifiers are recognised by the keysyms the keyboard map gives their key
/// codes: Alt_L/Meta_L and Alt_R/Meta_R are left and right Alt, Super_L and
/// Super_R are Super, Control_* Ctrl and Shift_* Shift (so AltGr, which most
/// layouts map to ISO_Level3_Shift, is not Alt). Any other key is its input
/// event code (the X key code minus 8). The chord's state starts from the
/// keyboard's current state, and a release sets "up" (the server may send a
/// release twice) rather than toggling.
class X11HotkeySource : public HotkeyEventSource
{
public:
    /// `display` as in $DISPLAY; empty means $DISPLAY.
    explicit X11HotkeySource(QByteArray display = {});
    ~X11HotkeySource() override;

    bool start(const HotkeyChord &chord, Callbacks callbacks) override;
    void stop() override;
    bool isEnabled() override;
    bool enable() override;
    QString listenerName() const override { return QStringLiteral("écouteur XInput2"); }

    /// Alt and Super as last seen (when the chord watches them).
    ModifierState state() const;
    /// The resource-id base of the current connection, which names this
    /// client to the server (0 when not connected). For diagnostics and tests.
    std::uint32_t clientResourceBase() const;

private:
    bool connectAndSelect();
    void disconnect();
    void dropNotifier();
    bool loadKeyCodes();
    bool readKeyboardState();
    /// The tracker rebuilt from the X key codes held; returns whether the chord is held.
    bool retrack();
    void onReadable();
    /// Handles events already read from the socket (after a round trip).
    void processQueued();
    void handleEvent(const void *event);
    void checkConnection();

    QByteArray m_display;
    Callbacks m_callbacks;
    bool m_started = false;
    bool m_lossReported = false;

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint8_t m_xiOpcode = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;

    ChordTracker m_tracker;
    std::array<int, 256> m_codes{}; ///< X key code → input event code the chord sees (0: none)
    std::bitset<256> m_held;        ///< X key codes held among those the chord watches
    bool m_lastReported = false;
};

} // namespace vesper
