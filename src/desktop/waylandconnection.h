#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;
class QSocketNotifier;

namespace vesper {

/// One client connection to the Wayland compositor, separate from the
/// toolkit's own (which may be on X11 through XWayland). Lists the
/// compositor's globals and dispatches its events from the main thread's
/// event loop. The back ends that speak Wayland protocols share it.
class WaylandConnection : public QObject
{
    Q_OBJECT

public:
    struct Global {
        std::uint32_t name = 0;
        QString interface;
        std::uint32_t version = 0;
    };

    /// Connects to `display` (a socket name or an absolute path), or to
    /// $WAYLAND_DISPLAY when empty, and lists the globals. nullptr when no
    /// compositor answers.
    static std::shared_ptr<WaylandConnection> open(const QString &display = {});
    ~WaylandConnection() override;

    wl_display *display() const { return m_display; }
    const std::vector<Global> &globals() const { return m_globals; }
    /// The first global of that interface, if the compositor offers it.
    std::optional<Global> global(const QString &interface) const;
    /// Binds the first global of that interface at min(its version, maxVersion);
    /// nullptr when it is not offered.
    void *bind(const wl_interface *interface, std::uint32_t maxVersion);
    /// The first seat, bound on first use; nullptr when there is none.
    wl_seat *seat();
    /// The seat's capabilities (WL_SEAT_CAPABILITY_* bits) as last announced.
    std::uint32_t seatCapabilities() const { return m_seatCapabilities; }

    /// Sends what is queued and waits until the compositor has handled it and
    /// every event it sent in reply has been dispatched. False once the
    /// connection is broken.
    bool roundtrip();
    /// Sends what is queued without waiting.
    void flush();
    bool isBroken() const;

private:
    WaylandConnection() = default;
    void onReadable();

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    std::uint32_t m_seatCapabilities = 0;
    std::vector<Global> m_globals;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace vesper
