#pragma once

#include <QRegion>

#include <optional>

class QWindow;

namespace vesper::x11 {

/// True when a compositing manager owns the _NET_WM_CM_S<screen> selection of
/// the default screen. False when not running on X11.
bool compositingManagerRunning();

/// Marks a mapped window as present on every workspace and absent from task
/// bars and pagers (_NET_WM_STATE_STICKY/SKIP_TASKBAR/SKIP_PAGER, desktop
/// 0xFFFFFFFF), both as properties and as requests to a running window manager.
void markAsOverlay(QWindow *window);

/// Sets the window's bounding shape; an empty region makes the whole window
/// invisible, no region removes the shape.
void setBoundingShape(QWindow *window, const std::optional<QRegion> &region);

} // namespace vesper::x11
