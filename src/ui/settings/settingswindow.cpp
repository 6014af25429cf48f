#include "ui/settings/settingswindow.h"

#include "store/permissionsmanager.h"

#include <QColor>
#include <QGuiApplication>
#include <QScreen>

namespace vesper {

SettingsWindow::SettingsWindow(AppStateMachine &, PermissionsManager &permissions,
                               ModelDownloadManager &)
{
    setTitle(QStringLiteral("Vesper"));
    setColor(QColor::fromRgbF(0.1f, 0.1f, 0.18f, 1.0f));
    setResizeMode(QQuickView::SizeRootObjectToView);
    resize(kWidth, kHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setPosition(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    // The permission dots are fresh whenever the window opens.
    permissions.checkAll();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::bringToFront()
{
    show();
    raise();
    requestActivate();
}

} // namespace vesper
