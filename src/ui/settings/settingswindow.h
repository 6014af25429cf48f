#pragma once

#include "desktop/desktopsession.h"

#include <QQuickView>
#include <QString>

namespace vesper {

class AppStateMachine;
class AppearanceSectionModel;
class DictationHistory;
class DictationSectionModel;
class FirstRunSectionModel;
class HotkeyManager;
class HistorySectionModel;
class VocabularySectionModel;
class ModelDownloadManager;
class ModelSectionModel;
class ServerSectionModel;
class ServerTranscriber;
class PermissionsManager;
class PermissionsSectionModel;
class SettingsController;
class SpeechModelHost;
class UpdateService;
class LaunchAtLogin;

/// What the settings window shows and acts on; the objects outlive the window.
struct SettingsServices {
    AppStateMachine &stateMachine;
    PermissionsManager &permissions;
    ModelDownloadManager &downloadManager;
    /// The speech engine whose model the model card switches; may be null.
    SpeechModelHost *models = nullptr;
    /// Null: the shared history.
    DictationHistory *history = nullptr;
    /// The hotkey as the user presses it.
    QString chord;
    /// The self-updater the update card shows; null: one of the window's own.
    UpdateService *updateService = nullptr;
    /// "Lancer au démarrage"; null: one of the window's own.
    LaunchAtLogin *launchAtLogin = nullptr;
    /// The transcription server told of a new token; may be null.
    ServerTranscriber *server = nullptr;
    /// The vocabulary file the "VOCABULAIRE" card edits; empty: the user's.
    QString vocabularyPath = QString();
    /// The back ends chosen for this session: the "Sortie" row says which
    /// way a dictation takes here.
    BackendChoice backends = BackendChoice();
    /// The hotkey, whose keys "Choisir le raccourci…" asks the desktop for; may be null.
    HotkeyManager *hotkey = nullptr;
};

/// The settings window: 580×720, titled "Vesper", on a dark background. It
/// shows the settings column (header, "Premiers pas" until dismissed, six
/// cards, footer). The blobs move
/// only while the window shows; each time the window appears the permission
/// flags are read again.
class SettingsWindow : public QQuickView
{
    Q_OBJECT

public:
    static constexpr int kWidth = 580;
    static constexpr int kHeight = 720;
    static constexpr int kMinimumWidth = 560;
    static constexpr int kMinimumHeight = 600;

    explicit SettingsWindow(const SettingsServices &services);
    ~SettingsWindow() override;

    /// Raises the window and gives it the keyboard focus.
    void bringToFront();
    /// Scrolls the model card into view (once laid out, for a window opening).
    void showModelCard();
    /// Scrolls the update card into view (once laid out, for a window opening).
    void showUpdateCard();
    /// Scrolls "Premiers pas" to the top (once laid out, for a window opening).
    void showFirstRunCard();

    SettingsController *controller() const { return m_controller; }
    DictationSectionModel *dictation() const { return m_dictation; }
    ModelSectionModel *models() const { return m_models; }
    ServerSectionModel *server() const { return m_server; }
    PermissionsSectionModel *permissionsSection() const { return m_permissions; }
    AppearanceSectionModel *appearance() const { return m_appearance; }
    HistorySectionModel *history() const { return m_history; }
    VocabularySectionModel *vocabulary() const { return m_vocabulary; }
    UpdateService *updateService() const { return m_updateService; }
    LaunchAtLogin *launchAtLogin() const { return m_launchAtLogin; }
    FirstRunSectionModel *firstRun() const { return m_firstRun; }

private:
    void scrollTo(const char *viewFunction);

    SettingsController *m_controller;
    DictationSectionModel *m_dictation;
    ModelSectionModel *m_models;
    ServerSectionModel *m_server;
    PermissionsSectionModel *m_permissions;
    AppearanceSectionModel *m_appearance;
    HistorySectionModel *m_history;
    VocabularySectionModel *m_vocabulary;
    UpdateService *m_updateService;
    LaunchAtLogin *m_launchAtLogin;
    FirstRunSectionModel *m_firstRun;
    QMetaObject::Connection m_visibility;
};

} // namespace vesper
