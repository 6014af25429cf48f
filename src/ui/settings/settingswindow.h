#pragma once

#include <QQuickView>

namespace vesper {

class AppStateMachine;
class PermissionsManager;
class ModelDownloadManager;

/// The settings window: 580×720, titled "Vesper", on a dark background. It
/// shows the settings column (header, sections, footer).
class SettingsWindow : public QQuickView
{
    Q_OBJECT

public:
    static constexpr int kWidth = 580;
    static constexpr int kHeight = 720;

    SettingsWindow(AppStateMachine &stateMachine, PermissionsManager &permissions,
                   ModelDownloadManager &downloadManager);
    ~SettingsWindow() override;

    /// Raises the window and gives it the keyboard focus.
    void bringToFront();
};

} // namespace vesper
