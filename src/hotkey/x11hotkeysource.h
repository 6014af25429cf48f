#pragma once

#include "hotkey/hotkeyeventsource.h"

#include <QByteArray>

#include <bitset>
#include <cstdint>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace vesper {

/// Hotkey events from the X server: XInput2 raw key events (XI 2.2) of the
/// master keyboards, selected on the root window over a connection of its
/// own, read on the main thread through a socket notifier. Raw events are
/// copies: nothing is grabbed, every key still reaches the focused window.
///
/// Alt and Super are recognised by the key codes that the keyboard map gives
/// the keysyms Alt_L, Alt_R, Meta_L, Meta_R, Super_L and Super_R; every key
/// code of the modifier map counts as a modifier event. The state starts from
/// the keyboard's current state, and a release sets "up" (the server may send
/// a release twice) rather than toggling.
class X11HotkeySource : public HotkeyEventSource
{
public:
    /// `display` as in $DISPLAY; empty means $DISPLAY.
    explicit X11HotkeySource(QByteArray display = {});
    ~X11HotkeySource() override;

    bool start(Callbacks callbacks) override;
    void stop() override;
    bool isEnabled() override;
    bool enable() override;

    /// The hotkey modifiers held as last seen.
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

    std::bitset<256> m_altCodes;
    std::bitset<256> m_superCodes;
    std::bitset<256> m_modifierCodes;
    std::bitset<256> m_held;
    ModifierState m_lastReported;
};

} // namespace vesper
