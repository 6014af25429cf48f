#pragma once

#include <QByteArray>

#include <memory>

struct wl_keyboard;

namespace vesper {

class WaylandConnection;

/// The keymap the compositor gives this client for the seat's keyboard —
/// the user's layout — kept current as the user switches layouts. Without a
/// compositor connection or keyboard, or when the seat's keymap lacks
/// Control or "v" (another synthetic device's), the layout named by
/// XKB_DEFAULT_LAYOUT/XKB_DEFAULT_VARIANT (default "us").
class SeatKeymap
{
public:
    explicit SeatKeymap(std::shared_ptr<WaylandConnection> wayland);
    ~SeatKeymap();
    SeatKeymap(const SeatKeymap &) = delete;
    SeatKeymap &operator=(const SeatKeymap &) = delete;

    /// The keymap in XKB text form, after the events that have arrived.
    QByteArray current();

private:
    static void onKeymap(void *data, wl_keyboard *, std::uint32_t format, int32_t fd,
                         std::uint32_t size);

    std::shared_ptr<WaylandConnection> m_wayland;
    wl_keyboard *m_keyboard = nullptr;
    QByteArray m_seatKeymap;
    QByteArray m_fallback;
};

} // namespace vesper
