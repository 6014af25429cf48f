#pragma once

#include <QQuickView>

namespace vesper {

class AppStateMachine;
class PermissionsManager;
class ModelDownloadManager;
class SettingsController;
class UpdateService;
class LaunchAtLogin;

/// The settings window: 580×720, titled "Vesper", on a dark background. It
/// shows the settings column (header, sections, footer). The header's blob
/// moves only while the window shows; each time the window appears the
/// permission flags are read again.
class SettingsWindow : public QQuickView
{
    Q_OBJECT

public:
    static constexpr int kWidth = 580;
    static constexpr int kHeight = 720;
    static constexpr int kMinimumWidth = 560;
    static constexpr int kMinimumHeight = 600;

    SettingsWindow(AppStateMachine &stateMachine, PermissionsManager &permissions,
                   ModelDownloadManager &downloadManager, UpdateService &updateService,
                   LaunchAtLogin &launchAtLogin);
    ~SettingsWindow() override;

    /// Raises the window and gives it the keyboard focus.
    void bringToFront();

    SettingsController *controller() const { return m_controller; }

private:
    SettingsController *m_controller;
    QMetaObject::Connection m_visibility;
};

} // namespace vesper
