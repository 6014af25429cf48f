// The clipboard through the compositor's data-control protocol: read, set
// and serve the selection without a window or keyboard focus.
#include "output/clipboardaccess.h"

#include "core/vesperlogger.h"
#include "desktop/waylandconnection.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QElapsedTimer>

#include <wayland-client.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace vesper {

namespace {

using namespace std::chrono_literals;

/// How long one format may take to arrive from the clipboard's owner.
constexpr std::chrono::milliseconds kFormatReadTimeout = 1s;

/// The names plain text is asked for by, Wayland and X11 (through XWayland).
const char *const kTextFormats[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                    "STRING", "TEXT"};

/// Reads a pipe to its end or until the deadline; nullopt on a time-out.
std::optional<QByteArray> readAll(int fd, std::chrono::milliseconds timeout)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    char buffer[65536];
    for (;;) {
        const auto left = timeout.count() - clock.elapsed();
        if (left <= 0)
            return std::nullopt;
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return n == 0 ? std::optional<QByteArray>(bytes) : std::nullopt;
        bytes.append(buffer, n);
    }
}

/// Writes the bytes to a reader and closes the pipe, off the main thread: a
/// large image must not hold the event loop while the reader takes its time.
void serve(int fd, QByteArray bytes)
{
    std::thread([fd, bytes = std::move(bytes)] {
        // A reader that leaves early must not kill the process with SIGPIPE:
        // the signal is blocked in this thread and taken back if it came.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (errno == EPIPE) {
                    const timespec now{0, 0};
                    sigtimedwait(&pipeSignal, nullptr, &now);
                }
                break; // the reader went away
            }
            done += n;
        }
        ::close(fd);
    }).detach();
}

class DataControlClipboard : public ClipboardAccess
{
public:
    DataControlClipboard(std::shared_ptr<WaylandConnection> wayland,
                         zwlr_data_control_manager_v1 *manager, wl_seat *seat)
        : m_wayland(std::move(wayland))
        , m_manager(manager)
    {
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, seat);
        zwlr_data_control_device_v1_add_listener(m_device, &kDeviceListener, this);
        m_wayland->roundtrip(); // the current selection arrives on binding
    }

    ~DataControlClipboard() override
    {
        // The restored clipboard is served by this process: leaving drops it,
        // as it does for any X11 owner.
        for (Source *source : m_sources)
            dropSource(source, false);
        m_sources.clear();
        dropOffer(m_selection);
        dropOffer(m_primary);
        for (Offer *offer : m_unannounced)
            dropOffer(offer);
        if (m_device)
            zwlr_data_control_device_v1_destroy(m_device);
        zwlr_data_control_manager_v1_destroy(m_manager);
        m_wayland->flush();
    }

    SavedClipboard save() override
    {
        SavedClipboard saved;
        if (!m_wayland->roundtrip() || !m_device)
            return saved;
        // The selection is ours (the clipboard restored after the previous
        // dictation): its formats are here, reading them through the
        // compositor would wait on ourselves.
        if (Source *own = activeSource()) {
            for (const auto &[format, bytes] : own->data)
                saved.insert(format, bytes);
            return saved;
        }
        if (!m_selection)
            return saved;
        for (const QString &format : formatsToSave(m_selection->formats)) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                break;
            zwlr_data_control_offer_v1_receive(m_selection->offer, format.toUtf8().constData(),
                                               fds[1]);
            m_wayland->flush();
            ::close(fds[1]);
            const std::optional<QByteArray> bytes = readAll(fds[0], kFormatReadTimeout);
            ::close(fds[0]);
            if (!bytes) {
                vlog(
                    QStringLiteral("Clipboard: le format %1 n'est pas arrivé à temps").arg(format));
                continue;
            }
            if (!bytes->isEmpty())
                saved.insert(format, *bytes);
        }
        return saved;
    }

    void setText(const QString &text) override { offerText(text, false, nullptr); }

    /// Each `send` the compositor passes on is a read; the compositor does
    /// not say who reads, so every read is told.
    void offerText(const QString &text, bool, ReadObserver onRead) override
    {
        const QByteArray utf8 = text.toUtf8();
        std::vector<std::pair<QString, QByteArray>> data;
        for (const char *format : kTextFormats)
            data.emplace_back(QString::fromLatin1(format), utf8);
        offer(std::move(data), std::move(onRead));
    }

    void restore(const SavedClipboard &saved) override
    {
        if (saved.isEmpty())
            return;
        offer(saved.entries());
    }

private:
    struct Offer {
        zwlr_data_control_offer_v1 *offer = nullptr;
        QStringList formats;
    };
    struct Source {
        DataControlClipboard *owner = nullptr;
        zwlr_data_control_source_v1 *source = nullptr;
        std::vector<std::pair<QString, QByteArray>> data;
        bool cancelled = false;
        ReadObserver onRead;
    };

    Source *activeSource() const
    {
        return !m_sources.empty() && !m_sources.back()->cancelled ? m_sources.back() : nullptr;
    }

    void offer(std::vector<std::pair<QString, QByteArray>> data, ReadObserver onRead = nullptr)
    {
        if (!m_device)
            return;
        auto *source = new Source{this, zwlr_data_control_manager_v1_create_data_source(m_manager),
                                  std::move(data), false, std::move(onRead)};
        zwlr_data_control_source_v1_add_listener(source->source, &kSourceListener, source);
        for (const auto &entry : source->data)
            zwlr_data_control_source_v1_offer(source->source, entry.first.toUtf8().constData());
        zwlr_data_control_device_v1_set_selection(m_device, source->source);
        // An older source of ours is replaced; the compositor cancels it.
        m_sources.push_back(source);
        m_wayland->roundtrip();
    }

    void dropSource(Source *source, bool erase)
    {
        zwlr_data_control_source_v1_destroy(source->source);
        if (erase)
            std::erase(m_sources, source);
        delete source;
    }

    static void dropOffer(Offer *&offer)
    {
        if (!offer)
            return;
        zwlr_data_control_offer_v1_destroy(offer->offer);
        delete offer;
        offer = nullptr;
    }

    Offer *takeAnnounced(zwlr_data_control_offer_v1 *handle)
    {
        for (auto it = m_unannounced.begin(); it != m_unannounced.end(); ++it) {
            if ((*it)->offer == handle) {
                Offer *offer = *it;
                m_unannounced.erase(it);
                return offer;
            }
        }
        return nullptr;
    }

    // Device events.
    static void onDataOffer(void *data, zwlr_data_control_device_v1 *,
                            zwlr_data_control_offer_v1 *handle)
    {
        auto *self = static_cast<DataControlClipboard *>(data);
        auto *offer = new Offer{handle, {}};
        zwlr_data_control_offer_v1_add_listener(handle, &kOfferListener, offer);
        self->m_unannounced.push_back(offer);
    }
    static void onSelection(void *data, zwlr_data_control_device_v1 *,
                            zwlr_data_control_offer_v1 *handle)
    {
        auto *self = static_cast<DataControlClipboard *>(data);
        dropOffer(self->m_selection);
        self->m_selection = handle ? self->takeAnnounced(handle) : nullptr;
    }
    static void onPrimarySelection(void *data, zwlr_data_control_device_v1 *,
                                   zwlr_data_control_offer_v1 *handle)
    {
        // Only the regular clipboard is used; the primary offer is released at once.
        auto *self = static_cast<DataControlClipboard *>(data);
        dropOffer(self->m_primary);
        self->m_primary = handle ? self->takeAnnounced(handle) : nullptr;
        dropOffer(self->m_primary);
    }
    static void onFinished(void *data, zwlr_data_control_device_v1 *device)
    {
        auto *self = static_cast<DataControlClipboard *>(data);
        vlog(QStringLiteral("Clipboard: le compositeur a retiré l'accès au presse-papier"));
        zwlr_data_control_device_v1_destroy(device);
        self->m_device = nullptr;
    }

    // Offer events.
    static void onOfferFormat(void *data, zwlr_data_control_offer_v1 *, const char *mimeType)
    {
        static_cast<Offer *>(data)->formats.append(QString::fromUtf8(mimeType));
    }

    // Source events.
    static void onSend(void *data, zwlr_data_control_source_v1 *, const char *mimeType, int32_t fd)
    {
        auto *source = static_cast<Source *>(data);
        const QString format = QString::fromUtf8(mimeType);
        for (const auto &entry : source->data) {
            if (entry.first == format) {
                serve(fd, entry.second);
                if (source->onRead) {
                    // The observer may offer again, which may end this source.
                    ReadObserver observer = source->onRead;
                    observer(ReadKind::Text);
                }
                return;
            }
        }
        ::close(fd);
    }
    static void onCancelled(void *data, zwlr_data_control_source_v1 *)
    {
        auto *source = static_cast<Source *>(data);
        source->cancelled = true;
        source->owner->dropSource(source, true);
    }

    static constexpr zwlr_data_control_device_v1_listener kDeviceListener{
        onDataOffer, onSelection, onFinished, onPrimarySelection};
    static constexpr zwlr_data_control_offer_v1_listener kOfferListener{onOfferFormat};
    static constexpr zwlr_data_control_source_v1_listener kSourceListener{onSend, onCancelled};

    std::shared_ptr<WaylandConnection> m_wayland;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    std::vector<Offer *> m_unannounced;
    Offer *m_selection = nullptr;
    Offer *m_primary = nullptr;
    std::vector<Source *> m_sources;
};

} // namespace

std::unique_ptr<ClipboardAccess>
makeDataControlClipboard(std::shared_ptr<WaylandConnection> wayland)
{
    if (!wayland)
        return nullptr;
    auto *manager = static_cast<zwlr_data_control_manager_v1 *>(
        wayland->bind(&zwlr_data_control_manager_v1_interface, 2));
    if (!manager)
        return nullptr;
    wl_seat *seat = wayland->seat();
    if (!seat) {
        zwlr_data_control_manager_v1_destroy(manager);
        return nullptr;
    }
    return std::make_unique<DataControlClipboard>(std::move(wayland), manager, seat);
}

} // namespace vesper
