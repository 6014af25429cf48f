#pragma once

#include "core/observable.h"
#include "desktop/desktopsession.h"
#include "hotkey/hotkeymanager.h"
#include "models/modeldownloadmanager.h"
#include "store/launchatlogin.h"
#include "store/permissionsmanager.h"
#include "store/vocabularyfile.h"
#include "text/dictationtextservice.h"
#include "ui/settings/settingswindow.h"
#include "update/updateservice.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace vesper {

class AppStateMachine;
class AudioCaptureService;
class CuePlayer;
class DictationCues;
class MediaPauser;
class DesktopPermissionProbe;
class LayerShellOverlay;
class OverlayWindow;
class TrayController;
class SpeechProvider;

/// Owns every long-lived object of the running application, builds the
/// dictation pipeline in order and runs the launch sequence. Main thread only.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    /// Builds the monitors, the pipeline services and the state machine.
    explicit AppDelegate(QObject *parent = nullptr);
    /// As above, with an update service of the caller's (tests).
    AppDelegate(std::unique_ptr<UpdateService> updateService, QObject *parent = nullptr);
    ~AppDelegate() override;

    /// The launch sequence: permissions, overlay, hotkey, tray; then the
    /// chosen model is read on a worker thread (a dictation may start meanwhile).
    void launch();
    /// (Re-)registers the hotkey for the stored dictation mode.
    void updateGlobalHotkey();
    /// Watches `chord` from now on; the tray and the log follow.
    void applyHotkey(const HotkeyChord &chord);
    /// Opens the settings window, or brings the open one forward.
    void openSettings();
    /// What `vesper press`, `release`, `toggle` and `cancel` do in the
    /// running instance: press and release act as the hotkey's keys do (in
    /// the stored dictation mode, debounce and safety release included);
    /// toggle starts or ends a dictation in either mode — it ends whatever is
    /// listening, and a dictation it starts has no safety release; cancel
    /// drops the dictation under way. Nothing on success, else the error text.
    std::optional<QString> runControlCommand(const QString &command);
    /// The control commands, for registration on the instance socket.
    static const QStringList &controlCommands();
    /// What keeps the hotkey or the paste from working, as the back ends in
    /// use report it; nothing when both work (`vesper doctor` asks).
    std::optional<QString> keyboardAccessProblem();

    AppStateMachine *stateMachine() const { return m_stateMachine.get(); }
    PermissionsManager &permissions() { return m_permissions; }
    ModelDownloadManager &downloadManager() { return m_downloadManager; }
    UpdateService &updateService() { return *m_updateService; }
    LaunchAtLogin &launchAtLogin() { return m_launchAtLogin; }
    HotkeyManager &hotkeyManager() { return m_hotkeyManager; }
    OverlayWindow *overlayWindow() const { return m_overlayWindow.get(); }
    SettingsWindow *settingsWindow() const { return m_settingsWindow; }
    TrayController *tray() const { return m_tray.get(); }

private:
    void setupOverlay();
    /// Points the speech provider at the transcription server the settings
    /// name (or at none), and reads the server's token off the main thread.
    void setupServer();
    void configureServer();
    void setupTray();
    /// Starts reading the catalogue's start-up choice on the provider's loading thread.
    void loadStartupModel();
    void onPushToTalkPress();
    /// The desktop's probe, kept to be told what the back ends report.
    std::unique_ptr<PermissionProbe> makePermissionProbe();
    /// The back ends' state changed: the permissions are read again from
    /// the event loop (never from inside a back end's report).
    void permissionsChangedLater();
    /// Pastes the newest history entry again, with the confirmed paste.
    void pasteLastDictation();
    /// "Premiers pas" says how to dictate with the hotkey back end at work.
    void updateFirstRunGuide();
    /// The sounds, the microphone's dot and the music follow the dictation and the settings.
    void setupComfort(AudioCaptureService &audio);

    /// The user's vocabulary: read again at a session's start when it changed.
    VocabularyFile m_vocabulary;
    VocabularyReplacerCache m_replacer{m_vocabulary};
    std::unique_ptr<AppStateMachine> m_stateMachine;
    std::unique_ptr<OverlayWindow> m_overlayWindow;
    /// Shows the overlay window's view where the compositor offers layer-shell.
    std::unique_ptr<LayerShellOverlay> m_layerShellOverlay;
    DesktopPermissionProbe *m_probe = nullptr; // owned by m_permissions
    PermissionsManager m_permissions;
    ModelDownloadManager m_downloadManager;
    std::unique_ptr<UpdateService> m_updateService;
    LaunchAtLogin m_launchAtLogin;
    std::vector<Subscription> m_cancellables;
    /// The hotkey back end at work, as the hotkey source reports it.
    HotkeyBackend m_hotkeyServing = HotkeyBackend::Unavailable;
    HotkeyManager m_hotkeyManager;
    QPointer<SettingsWindow> m_settingsWindow;
    std::unique_ptr<TrayController> m_tray;
    SpeechProvider *m_speech = nullptr; // owned by the state machine
    std::optional<bool> m_lastAccess;
    std::unique_ptr<CuePlayer> m_cuePlayer; // made once the sounds are on
    std::unique_ptr<DictationCues> m_dictationCues;
    std::unique_ptr<MediaPauser> m_mediaPauser;
};

} // namespace vesper
