/*
 * Keeps the XKB text of the keymap the compositor sends for the seat's keyboard, and falls back to
 * a layout built from environment variables when there is none. The constructor gets a wl_keyboard
 * from the shared connection's seat and attaches a listener whose only active handler is onKeymap.
 * It then asks the connection for a roundtrip, during which the first keymap event can arrive.
 * readKeymap maps the descriptor from that event and copies out the text. current() does another
 * roundtrip first, so a keymap sent since the last call replaces the stored one before it is
 * checked.
 */
#include "output/wayland/seatkeymap.h"

#include "desktop/waylandconnection.h"
#include "output/keysynthesizer.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

namespace vesper {

namespace {

/// The keymap bytes behind a file descriptor the compositor sent.
QByteArray readKeymap(int fd, std::uint32_t size)
{
    QByteArray text;
    // The descriptor from a keymap event belongs to the client, so it is closed on every path
    // below. If mapping fails the result is empty, and the caller keeps whatever keymap it already
    // had.
    void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
        // The bytes are copied out so the mapping can be released at once.
        text = QByteArray(static_cast<const char *>(mapped), static_cast<qsizetype>(size));
        ::munmap(mapped, size);
        // The text ends with its terminating zero.
        while (!text.isEmpty() && text.back() == '\0')
            text.chop(1);
    }
    ::close(fd);
    return text;
}

// A listener needs every one of its entries, because libwayland calls whichever entry matches an
// incoming event. Focus, key, modifier and repeat events do not matter here and are ignored.
void onEnter(void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {}
void onLeave(void *, wl_keyboard *, std::uint32_t, wl_surface *) {}
void onKey(void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onModifiers(void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t)
{
}
void onRepeatInfo(void *, wl_keyboard *, int32_t, int32_t) {}

} // namespace

// With a null connection no keyboard is made, and current() can then only return the fallback.
SeatKeymap::SeatKeymap(std::shared_ptr<WaylandConnection> wayland)
    : m_wayland(std::move(wayland))
{
    if (!m_wayland)
        return;
    wl_seat *seat = m_wayland->seat();
    if (seat && (m_wayland->seatCapabilities() & WL_SEAT_CAPABILITY_KEYBOARD)) {
        // The listener is static because libwayland keeps its address for as long as the proxy
        // lives.
        static const wl_keyboard_listener listener{onKeymap, onEnter,     onLeave,
                                                   onKey,    onModifiers, onRepeatInfo};
        m_keyboard = wl_seat_get_keyboard(seat);
        // `this` is the user data that onKeymap casts back, so the object must outlive the proxy;
        // the destructor destroys the proxy first.
        wl_keyboard_add_listener(m_keyboard, &listener, this);
        m_wayland->roundtrip();
    }
}

SeatKeymap::~SeatKeymap()
{
    if (m_keyboard)
        wl_keyboard_destroy(m_keyboard);
}

void SeatKeymap::onKeymap(void *data, wl_keyboard *, std::uint32_t format, int32_t fd,
                          std::uint32_t size)
{
    auto *self = static_cast<SeatKeymap *>(data);
    // Only XKB text keymaps are read. Any other format still hands over a descriptor, and it is
    // closed here so it does not leak.
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        ::close(fd);
        return;
    }
    const QByteArray text = readKeymap(fd, size);
    // An empty result, from a failed mapping or text that was all zeros, keeps the previous
    // keymap.
    if (!text.isEmpty())
        self->m_seatKeymap = text;
}

QByteArray SeatKeymap::current()
{
    if (m_wayland)
        m_wayland->roundtrip();
    if (!m_seatKeymap.isEmpty()) {
        const KeymapKeys keys = keymapKeys(m_seatKeymap);
        // The seat keymap is used only if both the Control key and the paste key were found in it.
        // Otherwise the fallback below is returned.
        if (keys.control != 0 && keys.paste != 0)
            return m_seatKeymap;
    }
    // The fallback is built once, and the environment is read only at that moment. An empty result
    // is retried on the next call.
    if (m_fallback.isEmpty())
        m_fallback =
            keymapFromNames(qEnvironmentVariable("XKB_DEFAULT_LAYOUT", QStringLiteral("us")),
                            qEnvironmentVariable("XKB_DEFAULT_VARIANT"));
    return m_fallback;
}

} // namespace vesper
