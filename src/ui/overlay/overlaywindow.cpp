#include "ui/overlay/overlaywindow.h"

#include "core/vesperlogger.h"
#include "ui/overlay/qmltypes.h"
#include "ui/overlay/x11overlaysupport.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QQmlEngine>
#include <QScreen>
#include <QSurfaceFormat>

namespace vesper {

OverlayWindow::OverlayWindow(Observable<AppState> &states, QQmlEngine *engine,
                             OverlayTimings timings)
    : QQuickView(engine, nullptr)
    , m_controller(new OverlayController(states, timings, this))
{
    registerQmlTypes();
    // Override-redirect on X11 (BypassWindowManagerHint): a window manager
    // never places, decorates or focuses it. A managed window, even one
    // refusing the focus, is centred and focused by some of them (sway
    // through XWayland).
    setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
             Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
             Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    setTitle(QStringLiteral("Vesper"));
    QSurfaceFormat format = this->format();
    format.setAlphaBufferSize(8);
    setFormat(format);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setMinimumSize(QSize(kSize, kSize));
    setMaximumSize(QSize(kSize, kSize));
    resize(kSize, kSize);
    setPosition(placement(QGuiApplication::primaryScreen()));

    setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(m_controller)}});
    setSource(QUrl(QStringLiteral("qrc:/vesper/overlay/OverlayView.qml")));
    if (status() == QQuickView::Error) {
        for (const auto &e : errors())
            qWarning("OverlayView: %s", qPrintable(e.toString()));
    }

    connect(m_controller, &OverlayController::contentVisibleChanged, this, [this] {
        if (m_controller->isContentVisible()) {
            if (m_unmappedWhenHidden && m_shown && !isVisible())
                map();
            updateCompositing();
            // Nothing keeps an override-redirect window above windows mapped
            // after it: raise it each time it has something to show.
            if (isVisible())
                raise();
        } else if (m_unmappedWhenHidden && isVisible()) {
            hide();
        }
        updateShape();
    });
    connect(m_controller, &OverlayController::appearanceChanged, this, &OverlayWindow::updateShape);
    connect(m_controller, &OverlayController::compositingChanged, this,
            &OverlayWindow::updateShape);
    connect(m_controller, &OverlayController::messageAreaChanged, this,
            &OverlayWindow::updateShape);
}

OverlayWindow::~OverlayWindow() = default;

QPoint OverlayWindow::placement(const QScreen *screen)
{
    if (!screen)
        return {0, 0};
    const QRect g = screen->geometry();
    return {g.x() + g.width() / 2 - kSize / 2, g.y() + kTopMargin};
}

void OverlayWindow::showOverlay()
{
    if (m_offscreen)
        return;
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        // Without XWayland and without layer-shell (LayerShellOverlay) an
        // ordinary window would take the focus from the field being
        // dictated into, so no overlay at all.
        vlog(QStringLiteral("Overlay: désactivé — ni layer-shell ni XWayland, une fenêtre Wayland "
                            "ordinaire prendrait le focus"));
        return;
    }
    m_shown = true;
    if (m_unmappedWhenHidden && !m_controller->isContentVisible())
        return; // mapped when there is something to show
    map();
}

void OverlayWindow::setUnmappedWhenHidden(bool unmapped)
{
    m_unmappedWhenHidden = unmapped;
}

void OverlayWindow::setOffscreen(bool offscreen)
{
    m_offscreen = offscreen;
    if (offscreen)
        m_controller->setCompositing(true);
}

void OverlayWindow::map()
{
    updateCompositing();
    show();
    x11::markAsOverlay(this);
    updateShape();
}

void OverlayWindow::updateCompositing()
{
    if (!m_offscreen && QGuiApplication::platformName() == QLatin1String("xcb"))
        m_controller->setCompositing(x11::compositingManagerRunning());
}

void OverlayWindow::updateShape()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !isVisible())
        return;
    if (m_controller->compositing()) {
        x11::setBoundingShape(this, std::nullopt);
        return;
    }
    // Without a compositor transparent pixels show black: cut the window down
    // to the dark rounded panel the view draws and its message bubble, or to
    // nothing while hidden.
    if (!m_controller->isContentVisible()) {
        x11::setBoundingShape(this, QRegion());
        return;
    }
    const QSizeF s = m_controller->backgroundSize();
    const auto rounded = [](const QRectF &r, double radius) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        return QRegion(path.toFillPolygon().toPolygon());
    };
    QRegion shape = rounded(
        QRectF((kSize - s.width()) / 2, (kSize - s.height()) / 2, s.width(), s.height()), 18);
    const QRectF message = m_controller->messageArea();
    if (!message.isEmpty())
        shape += rounded(message, kMessageRadius);
    x11::setBoundingShape(this, shape);
}

} // namespace vesper
