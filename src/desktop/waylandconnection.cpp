#include "desktop/waylandconnection.h"

#include "core/vesperlogger.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>

#include <poll.h>

namespace vesper {

namespace {

void onGlobal(void *data, wl_registry *, std::uint32_t name, const char *interface,
              std::uint32_t version)
{
    auto *globals = static_cast<std::vector<WaylandConnection::Global> *>(data);
    globals->push_back({name, QString::fromLatin1(interface), version});
}

void onGlobalRemove(void *data, wl_registry *, std::uint32_t name)
{
    auto *globals = static_cast<std::vector<WaylandConnection::Global> *>(data);
    std::erase_if(*globals, [name](const WaylandConnection::Global &g) { return g.name == name; });
}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

void onSeatCapabilities(void *data, wl_seat *, std::uint32_t capabilities)
{
    *static_cast<std::uint32_t *>(data) = capabilities;
}

void onSeatName(void *, wl_seat *, const char *) {}

const wl_seat_listener kSeatListener{onSeatCapabilities, onSeatName};

} // namespace

std::shared_ptr<WaylandConnection> WaylandConnection::open(const QString &display)
{
    const QByteArray name = display.toLocal8Bit();
    wl_display *connection = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!connection)
        return nullptr;
    std::shared_ptr<WaylandConnection> self(new WaylandConnection);
    self->m_display = connection;
    self->m_registry = wl_display_get_registry(connection);
    wl_registry_add_listener(self->m_registry, &kRegistryListener, &self->m_globals);
    if (wl_display_roundtrip(connection) < 0)
        return nullptr;

    // Events that arrive between our own round trips (a new selection, a
    // keymap change, a request for clipboard data) are dispatched by the
    // event loop of the thread that opened the connection.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
        self->m_notifier =
            new QSocketNotifier(wl_display_get_fd(connection), QSocketNotifier::Read, self.get());
        connect(self->m_notifier, &QSocketNotifier::activated, self.get(),
                &WaylandConnection::onReadable);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, self.get(),
                &WaylandConnection::flush);
    }
    return self;
}

WaylandConnection::~WaylandConnection()
{
    delete m_notifier;
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

std::optional<WaylandConnection::Global> WaylandConnection::global(const QString &interface) const
{
    const auto it = std::find_if(m_globals.cbegin(), m_globals.cend(),
                                 [&](const Global &g) { return g.interface == interface; });
    if (it == m_globals.cend())
        return std::nullopt;
    return *it;
}

void *WaylandConnection::bind(const wl_interface *interface, std::uint32_t maxVersion)
{
    const auto found = global(QString::fromLatin1(interface->name));
    if (!found)
        return nullptr;
    return wl_registry_bind(m_registry, found->name, interface,
                            std::min(found->version, maxVersion));
}

wl_seat *WaylandConnection::seat()
{
    if (!m_seat) {
        m_seat = static_cast<wl_seat *>(bind(&wl_seat_interface, 5));
        if (m_seat) {
            wl_seat_add_listener(m_seat, &kSeatListener, &m_seatCapabilities);
            roundtrip();
        }
    }
    return m_seat;
}

bool WaylandConnection::roundtrip()
{
    return m_display && wl_display_roundtrip(m_display) >= 0;
}

void WaylandConnection::flush()
{
    if (m_display)
        wl_display_flush(m_display);
}

bool WaylandConnection::isBroken() const
{
    return !m_display || wl_display_get_error(m_display) != 0;
}

void WaylandConnection::onReadable()
{
    // A round trip made since the notification may already have read the
    // data: read only what is there now, never block the event loop.
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    pollfd readable{wl_display_get_fd(m_display), POLLIN, 0};
    int result = 0;
    if (::poll(&readable, 1, 0) > 0)
        result = wl_display_read_events(m_display);
    else
        wl_display_cancel_read(m_display);
    if (result >= 0)
        result = wl_display_dispatch_pending(m_display);
    if (result < 0) {
        vlog(QStringLiteral("Wayland: connexion au compositeur perdue"));
        m_notifier->setEnabled(false);
    }
}

} // namespace vesper
