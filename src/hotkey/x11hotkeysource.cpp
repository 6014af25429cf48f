#include "hotkey/x11hotkeysource.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace vesper {

namespace {

// Keysyms (X11/keysymdef.h) of the modifiers, with the key they stand for.
struct ModifierSym {
    xcb_keysym_t sym;
    ChordModifier modifier;
    ChordSide side;
};
constexpr ModifierSym kModifierSyms[] = {
    {0xffe1, ChordModifier::Shift, ChordSide::Left},  // Shift_L
    {0xffe2, ChordModifier::Shift, ChordSide::Right}, // Shift_R
    {0xffe3, ChordModifier::Ctrl, ChordSide::Left},   // Control_L
    {0xffe4, ChordModifier::Ctrl, ChordSide::Right},  // Control_R
    {0xffe7, ChordModifier::Alt, ChordSide::Left},    // Meta_L
    {0xffe8, ChordModifier::Alt, ChordSide::Right},   // Meta_R
    {0xffe9, ChordModifier::Alt, ChordSide::Left},    // Alt_L
    {0xffea, ChordModifier::Alt, ChordSide::Right},   // Alt_R
    {0xffeb, ChordModifier::Super, ChordSide::Left},  // Super_L
    {0xffec, ChordModifier::Super, ChordSide::Right}, // Super_R
};
constexpr int kX11KeycodeOffset = 8;

constexpr std::uint32_t kRawKeyMask =
    XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

X11HotkeySource::X11HotkeySource(QByteArray display)
    : m_display(std::move(display))
{
}

X11HotkeySource::~X11HotkeySource()
{
    stop();
}

bool X11HotkeySource::start(const HotkeyChord &chord, Callbacks callbacks)
{
    stop();
    m_tracker = ChordTracker(chord);
    m_callbacks = std::move(callbacks);
    if (!connectAndSelect()) {
        disconnect();
        m_callbacks = {};
        return false;
    }
    m_started = true;
    m_lossReported = false;
    m_lastReported = m_tracker.held();
    return true;
}

void X11HotkeySource::stop()
{
    m_started = false;
    disconnect();
    m_callbacks = {};
}

bool X11HotkeySource::isEnabled()
{
    if (!m_started || !m_connection || xcb_connection_has_error(m_connection))
        return false;
    const auto cookie = xcb_input_xi_get_selected_events(m_connection, m_root);
    Reply<xcb_input_xi_get_selected_events_reply_t> reply(
        xcb_input_xi_get_selected_events_reply(m_connection, cookie, nullptr));
    bool selected = false;
    if (reply) {
        for (auto it = xcb_input_xi_get_selected_events_masks_iterator(reply.get()); it.rem;
             xcb_input_event_mask_next(&it)) {
            if (it.data->deviceid != XCB_INPUT_DEVICE_ALL_MASTER ||
                xcb_input_event_mask_mask_length(it.data) < 1)
                continue;
            const std::uint32_t bits = xcb_input_event_mask_mask(it.data)[0];
            selected = (bits & kRawKeyMask) == kRawKeyMask;
        }
    }
    processQueued();
    return selected && m_connection && !xcb_connection_has_error(m_connection);
}

bool X11HotkeySource::enable()
{
    if (!m_started)
        return false;
    disconnect();
    if (!connectAndSelect()) {
        disconnect();
        return false;
    }
    m_lossReported = false;
    // Keys that went up or down while nothing was delivered: report the state
    // now rather than waiting for the next modifier event.
    const bool now = m_tracker.held();
    if (now != m_lastReported) {
        m_lastReported = now;
        if (m_callbacks.chordChanged)
            m_callbacks.chordChanged(now);
    }
    return true;
}

ModifierState X11HotkeySource::state() const
{
    return {m_tracker.modifierHeld(ChordModifier::Alt),
            m_tracker.modifierHeld(ChordModifier::Super)};
}

std::uint32_t X11HotkeySource::clientResourceBase() const
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return 0;
    return xcb_get_setup(m_connection)->resource_id_base;
}

bool X11HotkeySource::connectAndSelect()
{
    int screenNumber = 0;
    m_connection =
        xcb_connect(m_display.isEmpty() ? nullptr : m_display.constData(), &screenNumber);
    if (!m_connection || xcb_connection_has_error(m_connection))
        return false;

    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return false;
    m_root = screens.data->root;

    const xcb_query_extension_reply_t *xi = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (!xi || !xi->present)
        return false;
    m_xiOpcode = xi->major_opcode;

    Reply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
        m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr));
    if (!version || version->major_version < 2 ||
        (version->major_version == 2 && version->minor_version < 2))
        return false;

    if (!loadKeyCodes())
        return false;

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, kRawKeyMask};
    Reply<xcb_generic_error_t> error(xcb_request_check(
        m_connection, xcb_input_xi_select_events_checked(m_connection, m_root, 1, &mask.head)));
    if (error)
        return false;

    // Taken after the selection: events already queued are older than this
    // snapshot, so they are dropped; later events continue from it.
    if (!readKeyboardState())
        return false;
    while (xcb_generic_event_t *stale = xcb_poll_for_queued_event(m_connection))
        std::free(stale);

    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection),
                                                   QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { onReadable(); });
    return !xcb_connection_has_error(m_connection);
}

void X11HotkeySource::dropNotifier()
{
    // May run inside the notifier's own signal: let the event loop delete it.
    if (QSocketNotifier *notifier = m_notifier.release()) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
}

void X11HotkeySource::disconnect()
{
    dropNotifier();
    if (m_connection) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
}

bool X11HotkeySource::loadKeyCodes()
{
    m_codes.fill(0);

    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> keyboard(xcb_get_keyboard_mapping_reply(
        m_connection,
        xcb_get_keyboard_mapping(m_connection, first, static_cast<std::uint8_t>(count)), nullptr));
    if (!keyboard)
        return false;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
    const int perCode = keyboard->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(keyboard.get());
    for (int code = 0; code < count; ++code) {
        const std::size_t keycode = static_cast<std::size_t>(first) + code;
        if (keycode >= m_codes.size())
            break;
        // A modifier by its keysym (the first column that names one); any
        // other key by its position, unless that position is a modifier's.
        int mapped = 0;
        bool isModifier = false;
        for (int column = 0; column < perCode && !isModifier; ++column) {
            const int index = code * perCode + column;
            if (index >= total)
                break;
            for (const ModifierSym &modifier : kModifierSyms) {
                if (keysyms[index] == modifier.sym) {
                    mapped = HotkeyChord::codeOf(modifier.modifier, modifier.side);
                    isModifier = true;
                    break;
                }
            }
        }
        if (!isModifier) {
            const int position = static_cast<int>(keycode) - kX11KeycodeOffset;
            if (!HotkeyChord::modifierOf(position))
                mapped = position;
        }
        m_codes[keycode] = m_tracker.watches(mapped) ? mapped : 0;
    }
    return true;
}

bool X11HotkeySource::retrack()
{
    m_held &= [this] {
        std::bitset<256> watched;
        for (std::size_t code = 0; code < m_codes.size(); ++code)
            watched.set(code, m_codes[code] != 0);
        return watched;
    }();
    m_tracker.clear();
    for (std::size_t code = 0; code < m_codes.size(); ++code) {
        if (m_held.test(code))
            m_tracker.feed(0, m_codes[code], true);
    }
    return m_tracker.held();
}

bool X11HotkeySource::readKeyboardState()
{
    Reply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    if (!keymap)
        return false;
    m_held.reset();
    for (std::size_t code = 0; code < 256; ++code) {
        if (keymap->keys[code / 8] & (1u << (code % 8)))
            m_held.set(code);
    }
    retrack();
    return true;
}

void X11HotkeySource::onReadable()
{
    if (!m_connection)
        return;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        Reply<xcb_generic_event_t> owned(event);
        handleEvent(event);
        if (!m_connection)
            return; // stopped from a callback
    }
    checkConnection();
}

void X11HotkeySource::processQueued()
{
    while (m_connection) {
        xcb_generic_event_t *event = xcb_poll_for_queued_event(m_connection);
        if (!event)
            break;
        Reply<xcb_generic_event_t> owned(event);
        handleEvent(event);
    }
}

void X11HotkeySource::checkConnection()
{
    if (!m_connection || !xcb_connection_has_error(m_connection) || m_lossReported)
        return;
    // The server went away or closed us: stop listening to a dead socket and
    // tell the owner, which decides when to connect again.
    m_lossReported = true;
    dropNotifier();
    if (m_callbacks.disabled)
        m_callbacks.disabled();
}

void X11HotkeySource::handleEvent(const void *data)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(data);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        // Keyboard map changed: re-learn which key codes the chord watches.
        // Keys held across the change keep their state.
        loadKeyCodes();
        const bool held = retrack();
        if (held != m_lastReported) {
            m_lastReported = held;
            if (m_callbacks.chordChanged)
                m_callbacks.chordChanged(held);
        }
        return;
    }
    if (type != XCB_GE_GENERIC)
        return;
    const auto *generic = static_cast<const xcb_ge_generic_event_t *>(data);
    if (generic->extension != m_xiOpcode)
        return;
    if (generic->event_type != XCB_INPUT_RAW_KEY_PRESS &&
        generic->event_type != XCB_INPUT_RAW_KEY_RELEASE)
        return;
    const auto *raw = static_cast<const xcb_input_raw_key_press_event_t *>(data);
    const std::uint32_t keycode = raw->detail;
    if (keycode >= m_codes.size() || m_codes[keycode] == 0)
        return; // ordinary typing is not looked at

    const bool down = generic->event_type == XCB_INPUT_RAW_KEY_PRESS;
    m_held.set(keycode, down);
    const bool held = m_tracker.feed(0, m_codes[keycode], down);
    if (held == m_lastReported)
        return;
    m_lastReported = held;
    if (m_callbacks.chordChanged)
        m_callbacks.chordChanged(held);
}

} // namespace vesper
