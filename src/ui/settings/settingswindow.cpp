#include "ui/settings/settingswindow.h"

#include "app/launchatlogin.h"
#include "store/permissionsmanager.h"
#include "ui/settings/settingscontroller.h"
#include "ui/settings/settingsqmltypes.h"
#include "update/updateservice.h"

#include <QColor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace vesper {

SettingsWindow::SettingsWindow(AppStateMachine &, PermissionsManager &permissions,
                               ModelDownloadManager &, UpdateService &updateService,
                               LaunchAtLogin &launchAtLogin)
    : m_controller(new SettingsController(kSettingsHeaderStepInterval, this))
{
    registerSettingsQmlTypes();
    setTitle(QStringLiteral("Vesper"));
    setColor(QColor::fromRgbF(0.1f, 0.1f, 0.18f, 1.0f));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
    resize(kWidth, kHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setPosition(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }

    setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(m_controller)},
                          {QStringLiteral("updateService"), QVariant::fromValue(&updateService)},
                          {QStringLiteral("launchAtLogin"), QVariant::fromValue(&launchAtLogin)}});
    setSource(QUrl(QStringLiteral("qrc:/vesper/settings/SettingsView.qml")));
    if (status() == QQuickView::Error) {
        for (const auto &e : errors())
            qWarning("SettingsView: %s", qPrintable(e.toString()));
    }

    // The header animates only while it can be seen (a hidden window costs no
    // CPU), and the permission dots are fresh whenever the window appears.
    m_visibility =
        connect(this, &QWindow::visibleChanged, this,
                [this, monitor = QPointer<PermissionsManager>(&permissions)](bool visible) {
                    m_controller->setAnimating(visible);
                    if (visible && monitor)
                        monitor->checkAll();
                });
}

SettingsWindow::~SettingsWindow()
{
    // QWindow's destructor hides the window, after this part of it is gone.
    disconnect(m_visibility);
}

void SettingsWindow::bringToFront()
{
    show();
    raise();
    requestActivate();
}

} // namespace vesper
