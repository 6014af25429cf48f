/*
 * Shows the overlay's rendered content as a wlr layer-shell surface by copying each grabbed frame
 * into one of two shared-memory wl_buffers. create() lets the constructor bind the compositor, shm
 * and layer-shell globals, then maps one memfd into a pool split into two buffers, and returns
 * nullptr if any step fails. The controller's contentVisibleChanged signal drives
 * updateVisibility. When there is content, it makes the surface and starts the frame timer;
 * otherwise it stops the timer and destroys the surface. Frames are drawn only after the first
 * configure. The release listener clears busy, so drawFrame picks a buffer the compositor is no
 * longer reading.
 */
#include "ui/overlay/layershelloverlay.h"

#include "core/vesperlogger.h"
#include "desktop/waylandconnection.h"
#include "ui/overlay/overlaywindow.h"

#include <QImage>
#include <QPainter>

#include <wayland-client.h>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace vesper {

namespace {

constexpr int kSize = OverlayWindow::kSize;
constexpr int kStride = kSize * 4;
// Each buffer holds kSize rows of kStride bytes with no row padding, so buffer i starts at i *
// kBufferBytes in the pool.
constexpr std::size_t kBufferBytes = std::size_t(kStride) * kSize;
/// wl_surface.damage_buffer exists from this version of wl_compositor on.
constexpr std::uint32_t kDamageBufferVersion = 4;

void onBufferRelease(void *data, wl_buffer *)
{
    // data is the Buffer registered in makeBuffers, so this slot becomes eligible again for
    // drawFrame's search.
    static_cast<LayerShellOverlay::Buffer *>(data)->busy = false;
}

const wl_buffer_listener kBufferListener{onBufferRelease};

} // namespace

// Static trampolines from the listener's void* user data (the overlay, set in createSurface) into
// private members, which the friend declaration allows; configure's width and height are ignored
// because set_size fixes the surface size.
struct LayerShellCallbacks {
    static void configure(void *data, zwlr_layer_surface_v1 *, std::uint32_t serial, std::uint32_t,
                          std::uint32_t)
    {
        static_cast<LayerShellOverlay *>(data)->onConfigure(serial);
    }
    static void closed(void *data, zwlr_layer_surface_v1 *)
    {
        static_cast<LayerShellOverlay *>(data)->onClosed();
    }
};

namespace {
const zwlr_layer_surface_v1_listener kLayerSurfaceListener{LayerShellCallbacks::configure,
                                                           LayerShellCallbacks::closed};
} // namespace

std::unique_ptr<LayerShellOverlay>
LayerShellOverlay::create(OverlayWindow *content, std::shared_ptr<WaylandConnection> wayland)
{
    if (!content || !wayland)
        return nullptr;
    std::unique_ptr<LayerShellOverlay> overlay(new LayerShellOverlay(content, std::move(wayland)));
    // The constructor's bind results are checked here; returning nullptr destroys the partly built
    // object through the unique_ptr, and the destructor releases whichever globals were bound.
    if (!overlay->m_compositor || !overlay->m_shm || !overlay->m_layerShell) {
        vlog(QStringLiteral("Overlay: layer-shell indisponible (le compositeur n'offre pas "
                            "wl_compositor, wl_shm et zwlr_layer_shell_v1)"));
        return nullptr;
    }
    if (!overlay->makeBuffers()) {
        vlog(QStringLiteral("Overlay: layer-shell indisponible (mémoire partagée refusée)"));
        return nullptr;
    }
    vlog(QStringLiteral("Overlay: surface layer-shell, les clics passent au travers"));
    return overlay;
}

LayerShellOverlay::LayerShellOverlay(OverlayWindow *content,
                                     std::shared_ptr<WaylandConnection> wayland)
    : m_content(content)
    , m_wayland(std::move(wayland))
{
    // Returns the advertised version of a global, or 0 when the registry has none.
    const auto version = [this](const char *interface) {
        const auto global = m_wayland->global(QString::fromLatin1(interface));
        return global ? global->version : 0;
    };
    // Binding at min(advertised, 4) never asks for more than the compositor offers: advertised 6
    // gives 4 and damage_buffer; advertised 3 gives 3, and drawFrame falls back to
    // wl_surface_damage.
    m_compositor = static_cast<wl_compositor *>(m_wayland->bind(
        &wl_compositor_interface, std::min(version("wl_compositor"), kDamageBufferVersion)));
    m_shm = static_cast<wl_shm *>(m_wayland->bind(&wl_shm_interface, 1));
    m_layerShell =
        static_cast<zwlr_layer_shell_v1 *>(m_wayland->bind(&zwlr_layer_shell_v1_interface, 1));

    // The content is rendered off screen and never shown as its own window; drawFrame pulls each
    // frame with grabWindow.
    m_content->setOffscreen(true);
    m_frameTimer.setInterval(kFrameIntervalMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &LayerShellOverlay::drawFrame);
    connect(m_content->controller(), &OverlayController::contentVisibleChanged, this,
            &LayerShellOverlay::updateVisibility);
}

LayerShellOverlay::~LayerShellOverlay()
{
    // The surface goes first, then the buffers, the pool and the mapping, then the globals, so
    // nothing is destroyed before the objects made from it; the final flush sends the queued
    // destroy requests.
    destroySurface();
    for (Buffer &buffer : m_buffers) {
        if (buffer.buffer)
            wl_buffer_destroy(buffer.buffer);
    }
    if (m_pool)
        wl_shm_pool_destroy(m_pool);
    if (m_memory)
        ::munmap(m_memory, m_memorySize);
    if (m_layerShell)
        zwlr_layer_shell_v1_destroy(m_layerShell);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    m_wayland->flush();
}

bool LayerShellOverlay::makeBuffers()
{
    // Two buffers in one pool: one is drawn while the compositor reads the other.
    m_memorySize = kBufferBytes * m_buffers.size();
    // An anonymous file that the compositor can map too; MFD_CLOEXEC keeps it out of spawned
    // processes.
    const int fd = ::memfd_create("vesper-overlay", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    if (::ftruncate(fd, off_t(m_memorySize)) != 0) {
        ::close(fd);
        return false;
    }
    // MAP_SHARED makes every write visible through the file the compositor reads.
    void *memory = ::mmap(nullptr, m_memorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    m_memory = memory;
    // The descriptor is closed right after the pool is made; the mapping in m_memory stays valid
    // without it.
    m_pool = wl_shm_create_pool(m_shm, fd, int(m_memorySize));
    ::close(fd);
    for (std::size_t i = 0; i < m_buffers.size(); ++i) {
        Buffer &buffer = m_buffers[i];
        buffer.offset = i * kBufferBytes;
        // ARGB8888 is premultiplied, little-endian: QImage's ARGB32_Premultiplied.
        buffer.buffer = wl_shm_pool_create_buffer(m_pool, int(buffer.offset), kSize, kSize, kStride,
                                                  WL_SHM_FORMAT_ARGB8888);
        // The listener's data is the address of the array element, which stays valid for the
        // overlay's lifetime because m_buffers is a member array.
        wl_buffer_add_listener(buffer.buffer, &kBufferListener, &buffer);
    }
    m_wayland->flush();
    return true;
}

void LayerShellOverlay::updateVisibility()
{
    if (m_content->controller()->isContentVisible()) {
        // A surface that already exists is kept, so repeated visible signals only restart the
        // timer.
        if (!m_surface)
            createSurface();
        m_frameTimer.start();
    } else {
        m_frameTimer.stop();
        destroySurface();
    }
}

void LayerShellOverlay::createSurface()
{
    // A fresh surface each time: a layer surface unmapped by a null buffer
    // needs a new initial commit and configure before it maps again.
    m_surface = wl_compositor_create_surface(m_compositor);
    // An empty region is set as the input region and freed at once; the surface keeps the region's
    // contents, not the object.
    wl_region *nothing = wl_compositor_create_region(m_compositor);
    wl_surface_set_input_region(m_surface, nothing); // every click goes below
    wl_region_destroy(nothing);
    // A null output lets the compositor pick the output.
    m_layerSurface = zwlr_layer_shell_v1_get_layer_surface(
        m_layerShell, m_surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "vesper-overlay");
    zwlr_layer_surface_v1_add_listener(m_layerSurface, &kLayerSurfaceListener, this);
    zwlr_layer_surface_v1_set_size(m_layerSurface, kSize, kSize);
    // Anchored to the top edge only: centred horizontally.
    zwlr_layer_surface_v1_set_anchor(m_layerSurface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP);
    zwlr_layer_surface_v1_set_margin(m_layerSurface, OverlayWindow::kTopMargin, 0, 0, 0);
    // Placed from the output's edge like the X11 window, over any panel,
    // and reserving no room.
    zwlr_layer_surface_v1_set_exclusive_zone(m_layerSurface, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layerSurface, 0);
    // This first commit carries no buffer: it asks for a configure, and onConfigure then acks it
    // and attaches the first buffer.
    wl_surface_commit(m_surface);
    m_wayland->flush();
}

void LayerShellOverlay::destroySurface()
{
    if (m_layerSurface)
        zwlr_layer_surface_v1_destroy(m_layerSurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_layerSurface = nullptr;
    m_surface = nullptr;
    // Cleared so that drawFrame attaches nothing to a new surface before its first configure.
    m_configured = false;
    // The compositor no longer reads a buffer of a destroyed surface.
    for (Buffer &buffer : m_buffers)
        buffer.busy = false;
    m_wayland->flush();
}

void LayerShellOverlay::onConfigure(std::uint32_t serial)
{
    zwlr_layer_surface_v1_ack_configure(m_layerSurface, serial);
    // Only the first configure draws; later ones just need the ack applied by a commit, with the
    // current buffer left in place.
    const bool first = !m_configured;
    m_configured = true;
    if (first)
        drawFrame(); // maps the surface
    else
        wl_surface_commit(m_surface);
    m_wayland->flush();
}

void LayerShellOverlay::onClosed()
{
    // The output went away: a new surface is made the next time there is
    // something to show.
    vlog(QStringLiteral("Overlay: surface layer-shell fermée par le compositeur"));
    m_frameTimer.stop();
    destroySurface();
}

void LayerShellOverlay::drawFrame()
{
    if (!m_configured)
        return;
    // The first released buffer is used, so buffer 0 is chosen whenever both are free.
    const auto free =
        std::find_if(m_buffers.begin(), m_buffers.end(), [](const Buffer &b) { return !b.busy; });
    if (free == m_buffers.end())
        return; // both still read by the compositor: skip this frame
    const QImage frame = m_content->grabWindow();
    if (frame.isNull())
        return;
    // The QImage wraps the shared memory itself, so the painting writes straight into the buffer
    // the compositor will read.
    QImage target(static_cast<uchar *>(m_memory) + free->offset, kSize, kSize, kStride,
                  QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&target);
        // Drawn over the whole buffer in source mode: every pixel replaced.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // The grabbed frame is scaled to fill the kSize square if its own size differs.
        painter.drawImage(target.rect(), frame);
    }
    // Marked before attaching and cleared only by the release event or destroySurface.
    free->busy = true;
    wl_surface_attach(m_surface, free->buffer, 0, 0);
    if (wl_surface_get_version(m_surface) >= kDamageBufferVersion)
        wl_surface_damage_buffer(m_surface, 0, 0, kSize, kSize);
    else
        wl_surface_damage(m_surface, 0, 0, kSize, kSize);
    wl_surface_commit(m_surface);
    m_wayland->flush();
}

} // namespace vesper
