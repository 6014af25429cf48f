#pragma once

#include "core/appstate.h"
#include "core/observable.h"
#include "ui/overlay/overlaycontroller.h"

#include <QQuickView>

class QScreen;

namespace vesper {

/// The floating state panel: a frameless, transparent, always-on-top window
/// of 260 × 260 near the top centre of the primary screen that never takes
/// the focus and lets every click through to the windows below (on X11; see
/// setUnmappedWhenHidden() for XWayland; LayerShellOverlay shows the same
/// view through the compositor where it can). It shows the QML OverlayView bound
/// to an OverlayController; the window stays mapped for the whole run and
/// the view hides and shows its own content.
class OverlayWindow : public QQuickView
{
    Q_OBJECT

public:
    static constexpr int kSize = 260;
    static constexpr int kTopMargin = 5;
    /// Corner radius of the message bubble (OverlayView.qml draws it so).
    static constexpr double kMessageRadius = 10.0;

    /// engine: a shared QML engine (one is made for the window when null).
    explicit OverlayWindow(Observable<AppState> &states, QQmlEngine *engine = nullptr,
                           OverlayTimings timings = {});
    ~OverlayWindow() override;

    OverlayController *controller() const { return m_controller; }

    /// Maps the window once, without activating it.
    void showOverlay();
    /// From the next showOverlay() on: the window is mapped only while the
    /// view shows something. Under XWayland the compositor gets no input
    /// region from the X server (Xwayland 22.1), so a mapped overlay takes
    /// the clicks over its square even where it draws nothing.
    void setUnmappedWhenHidden(bool unmapped);
    /// The window is never shown: another surface shows its rendered frames
    /// (grabWindow()) and the compositor blends them with what lies below.
    void setOffscreen(bool offscreen);

    /// Top-left corner for a screen: centred horizontally, 5 px below its top;
    /// (0, 0) without a screen.
    static QPoint placement(const QScreen *screen);

private:
    void map();
    void updateCompositing();
    void updateShape();

    OverlayController *m_controller;
    bool m_unmappedWhenHidden = false;
    bool m_offscreen = false;
    bool m_shown = false;
};

} // namespace vesper
