// Virtual-keyboard back end of the paste shortcut (wlroots compositors,
// Hyprland).
#include "output/keysynthesizer.h"

#include "desktop/waylandconnection.h"
#include "output/wayland/seatkeymap.h"
#include "output/typingplan.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <ctime>

#include <sys/mman.h>
#include <unistd.h>

namespace vesper {

namespace {

std::uint32_t nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

class VirtualKeyboardSynthesizer : public KeySynthesizer
{
public:
    VirtualKeyboardSynthesizer(std::shared_ptr<WaylandConnection> wayland,
                               zwp_virtual_keyboard_manager_v1 *manager, wl_seat *seat)
        : m_wayland(wayland)
        , m_manager(manager)
        , m_keymap(std::move(wayland))
    {
        m_device = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager, seat);
        upload(m_keymap.current());
        // A new device's first key may be lost: it is one that types nothing.
        const unsigned harmless = m_keys.harmless ? m_keys.harmless : m_keys.control;
        if (harmless) {
            key(harmless, true);
            key(harmless, false);
        }
        m_wayland->roundtrip();
    }

    ~VirtualKeyboardSynthesizer() override
    {
        if (m_device)
            zwp_virtual_keyboard_v1_destroy(m_device);
        // The manager has no destructor request.
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_manager));
        m_wayland->flush();
    }

    void sendPasteChord(PasteChord chord, KeysDone done) override
    {
        finishKeysLater(std::move(done), sendChord(chord));
    }

    void typeText(const QString &text, KeysDone done) override
    {
        finishKeysLater(std::move(done), type(text));
    }

private:
    /// Each batch of the text goes out with a keymap of its own that holds
    /// exactly its keysyms, one per key and without levels, so that no
    /// layout and no modifier the user holds changes what arrives; then the
    /// user's keymap comes back. The compositor hands each keymap to the
    /// focused client before the keys that follow it.
    KeysResult type(const QString &text)
    {
        const QByteArray userKeymap = m_keymap.current();
        if (m_wayland->isBroken())
            return KeysResult::Unavailable;
        const std::vector<std::uint32_t> keysyms = keysymsForText(text);
        if (keysyms.empty())
            return KeysResult::Sent;
        const std::vector<TypingBatch> batches = planTyping(keysyms, {}, generatedKeymapCodes());
        if (batches.empty())
            return KeysResult::Unavailable;
        KeysResult result = KeysResult::Sent;
        for (const TypingBatch &batch : batches) {
            const QByteArray keymap = keymapForKeysyms(batch.remap);
            if (keymap.isEmpty()) {
                result = KeysResult::Unavailable;
                break;
            }
            upload(keymap);
            m_modifiers = 0;
            zwp_virtual_keyboard_v1_modifiers(m_device, 0, 0, 0, 0);
            for (const SyntheticKey &event : batch.keys)
                rawKey(event.keycode, event.press);
        }
        upload(userKeymap);
        zwp_virtual_keyboard_v1_modifiers(m_device, 0, 0, 0, 0);
        if (!m_wayland->roundtrip())
            return KeysResult::Unavailable;
        return result;
    }

    KeysResult sendChord(PasteChord chord)
    {
        // A layout switched since the last paste arrives here.
        const QByteArray keymap = m_keymap.current();
        if (m_wayland->isBroken())
            return KeysResult::Unavailable;
        if (keymap != m_uploaded)
            upload(keymap);
        KeyboardSnapshot keyboard;
        if (m_keys.control)
            keyboard.controlKeys.push_back(m_keys.control);
        if (m_keys.shift)
            keyboard.shiftKeys.push_back(m_keys.shift);
        keyboard.pasteKey = m_keys.paste;
        keyboard.insertKey = m_keys.insert;
        // This device holds no key: its own modifier state is empty, whatever
        // the user still holds on the real keyboard.
        const std::vector<SyntheticKey> events = pasteEvents(keyboard, chord);
        if (events.empty())
            return KeysResult::Unavailable;
        for (const SyntheticKey &event : events)
            key(event.keycode, event.press);
        return m_wayland->roundtrip() ? KeysResult::Sent : KeysResult::Unavailable;
    }

    void upload(const QByteArray &keymap)
    {
        m_keys = keymapKeys(keymap);
        const int fd = ::memfd_create("vesper-keymap", MFD_CLOEXEC);
        if (fd < 0)
            return;
        const QByteArray text = keymap + '\0';
        if (::write(fd, text.constData(), static_cast<size_t>(text.size())) != text.size()) {
            ::close(fd);
            return;
        }
        zwp_virtual_keyboard_v1_keymap(m_device, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(text.size()));
        ::close(fd);
        m_uploaded = keymap;
    }

    void rawKey(unsigned xkbCode, bool press)
    {
        zwp_virtual_keyboard_v1_key(m_device, nowMs(), xkbCode - 8,
                                    press ? WL_KEYBOARD_KEY_STATE_PRESSED
                                          : WL_KEYBOARD_KEY_STATE_RELEASED);
    }

    /// One key transition by X key code; the device's modifier state follows
    /// Control and Shift, since the protocol leaves the modifiers to the client.
    void key(unsigned xkbCode, bool press)
    {
        rawKey(xkbCode, press);
        const unsigned mask = xkbCode == m_keys.control ? m_keys.controlMask
                              : xkbCode == m_keys.shift ? m_keys.shiftMask
                                                        : 0;
        if (mask == 0)
            return;
        m_modifiers = press ? (m_modifiers | mask) : (m_modifiers & ~mask);
        zwp_virtual_keyboard_v1_modifiers(m_device, m_modifiers, 0, 0, 0);
    }

    std::shared_ptr<WaylandConnection> m_wayland;
    zwp_virtual_keyboard_manager_v1 *m_manager = nullptr;
    SeatKeymap m_keymap;
    zwp_virtual_keyboard_v1 *m_device = nullptr;
    QByteArray m_uploaded;
    KeymapKeys m_keys;
    unsigned m_modifiers = 0; ///< depressed modifiers this device announced
};

} // namespace

std::unique_ptr<KeySynthesizer>
makeVirtualKeyboardSynthesizer(std::shared_ptr<WaylandConnection> wayland)
{
    if (!wayland)
        return nullptr;
    auto *manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
        wayland->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!manager)
        return nullptr;
    wl_seat *seat = wayland->seat();
    if (!seat) {
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(manager));
        return nullptr;
    }
    return std::make_unique<VirtualKeyboardSynthesizer>(std::move(wayland), manager, seat);
}

} // namespace vesper
