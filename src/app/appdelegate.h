#pragma once

#include "hotkey/hotkeymanager.h"
#include "models/modeldownloadmanager.h"
#include "store/launchatlogin.h"
#include "store/permissionsmanager.h"
#include "store/vocabularyfile.h"
#include "ui/settings/settingswindow.h"
#include "update/updateservice.h"

#include <QObject>
#include <QString>

#include <memory>

namespace vesper {

class AppStateMachine;
class AudioCaptureService;
class ComfortWiring;
class ControlCommands;
class FirstRun;
class HotkeyWiring;
class OverlayWindow;
class OverlayWiring;
class PermissionWiring;
class QuitSequence;
class ServerWiring;
class SettingsWindowHost;
class SpeechProvider;
class TextOutputService;
class TrayController;
class TrayWiring;

/// Builds the running application and wires its parts together: the
/// dictation pipeline over the back ends desktop/ chose (app/backends.*),
/// then one object per concern — permissions, hotkey, overlay, tray,
/// settings window, first start, control commands, comforts, server, the
/// end — and runs the launch sequence. Main thread only.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(QObject *parent = nullptr);
    /// As above, with an update service of the caller's (tests).
    AppDelegate(std::unique_ptr<UpdateService> updateService, QObject *parent = nullptr);
    ~AppDelegate() override;

    /// The launch sequence: permissions, overlay, hotkey, tray, first start;
    /// then the chosen model is read on a worker thread (a dictation may
    /// start meanwhile).
    void launch();
    /// Ends the application as the tray's "Quitter" does (QuitSequence).
    void quit(const QString &why);

    // The parts, for the command line and the tests.
    void openSettings();
    SettingsWindow *settingsWindow() const;
    AppStateMachine *stateMachine() const { return m_stateMachine.get(); }
    PermissionsManager &permissions();
    HotkeyManager &hotkeyManager();
    ControlCommands &controlCommands() { return *m_commands; }
    ModelDownloadManager &downloadManager() { return m_downloadManager; }
    UpdateService &updateService() { return *m_updateService; }
    LaunchAtLogin &launchAtLogin() { return m_launchAtLogin; }
    OverlayWindow *overlayWindow() const;
    TrayController *tray() const;

private:
    void buildPipeline();
    void setupTray();
    /// Starts reading the catalogue's start-up choice on the provider's loading thread.
    void loadStartupModel();

    // Declared in the order they are built; each wiring goes before what it uses.
    VocabularyFile m_vocabulary; // read again at a session's start when it changed
    VocabularyReplacerCache m_replacer{m_vocabulary};
    std::unique_ptr<PermissionWiring> m_permissions;
    ModelDownloadManager m_downloadManager;
    std::unique_ptr<UpdateService> m_updateService;
    LaunchAtLogin m_launchAtLogin;
    std::unique_ptr<AppStateMachine> m_stateMachine;
    AudioCaptureService *m_audio = nullptr; // owned by the state machine
    SpeechProvider *m_speech = nullptr;     // owned by the state machine
    TextOutputService *m_output = nullptr;  // owned by the state machine
    std::unique_ptr<HotkeyWiring> m_hotkey;
    std::unique_ptr<ComfortWiring> m_comfort;
    std::unique_ptr<ServerWiring> m_server;
    std::unique_ptr<SettingsWindowHost> m_settings;
    std::unique_ptr<FirstRun> m_firstRun;
    std::unique_ptr<ControlCommands> m_commands;
    std::unique_ptr<QuitSequence> m_quit;
    std::unique_ptr<OverlayWiring> m_overlay; // from the launch on
    std::unique_ptr<TrayWiring> m_tray;       // from the launch on
};

} // namespace vesper
