#pragma once

#include <QObject>
#include <QTimer>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct wl_buffer;
struct wl_compositor;
struct wl_shm;
struct wl_shm_pool;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace vesper {

class OverlayWindow;
class WaylandConnection;

/// The overlay as a layer-shell surface of the compositor: above every
/// window, at the top centre of the output, never given the keyboard, and
/// with an empty input region so that every click goes to the window below.
/// The content is the OverlayWindow's view, never shown itself: while its
/// controller shows something, each frame is rendered off screen and copied
/// into shared-memory buffers of the surface. The surface exists only while
/// there is something to show.
class LayerShellOverlay : public QObject
{
    Q_OBJECT

public:
    /// About 60 frames a second while the overlay shows something.
    static constexpr int kFrameIntervalMs = 16;

    /// nullptr when the compositor does not offer layer-shell, shared memory
    /// or surfaces, or when the buffers cannot be made.
    static std::unique_ptr<LayerShellOverlay> create(OverlayWindow *content,
                                                     std::shared_ptr<WaylandConnection> wayland);
    ~LayerShellOverlay() override;

    /// The layer surface exists and has been configured by the compositor.
    bool isMapped() const { return m_configured; }

    struct Buffer {
        wl_buffer *buffer = nullptr;
        std::size_t offset = 0;
        bool busy = false; ///< attached and not yet released by the compositor
    };

private:
    LayerShellOverlay(OverlayWindow *content, std::shared_ptr<WaylandConnection> wayland);
    bool makeBuffers();
    void updateVisibility();
    void createSurface();
    void destroySurface();
    void drawFrame();

    friend struct LayerShellCallbacks;
    void onConfigure(std::uint32_t serial);
    void onClosed();

    OverlayWindow *m_content;
    std::shared_ptr<WaylandConnection> m_wayland;
    wl_compositor *m_compositor = nullptr;
    wl_shm *m_shm = nullptr;
    zwlr_layer_shell_v1 *m_layerShell = nullptr;
    wl_shm_pool *m_pool = nullptr;
    void *m_memory = nullptr;
    std::size_t m_memorySize = 0;
    std::array<Buffer, 2> m_buffers;
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layerSurface = nullptr;
    bool m_configured = false;
    QTimer m_frameTimer;
};

} // namespace vesper
