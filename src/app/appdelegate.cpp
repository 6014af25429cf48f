#include "app/appdelegate.h"

#include "app/traycontroller.h"
#include "core/appstatemachine.h"
#include "core/vesperlogger.h"
#include "desktop/desktopsession.h"
#include "desktop/focuschoice.h"
#include "models/whispermodelregistry.h"
#include "speech/audiocaptureservice.h"
#include "speech/parakeetprovider.h"
#include "speech/whisperprovider.h"
#include "store/dictationhistory.h"
#include "store/settingsstore.h"
#include "text/aiprocessingservice.h"
#include "text/textoutputservice.h"
#include "ui/overlay/layershelloverlay.h"
#include "ui/overlay/overlaywindow.h"
#include "ui/overlay/qmltypes.h"
#include "ui/settings/dictationsectionmodel.h"
#include "ui/settings/settingswindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <utility>

namespace vesper {

namespace {

/// Reads a model file with the engine its catalogue entry names (Whisper
/// for any other file).
std::shared_ptr<SpeechModel> loadCatalogueModel(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    for (const WhisperModelInfo &model : WhisperModelRegistry::models()) {
        if (model.filename == name && model.engine == SpeechEngine::Parakeet)
            return ParakeetProvider::loadModelFile(path);
    }
    return WhisperProvider::loadModelFile(path);
}

} // namespace

AppDelegate::AppDelegate(QObject *parent)
    : AppDelegate(std::make_unique<UpdateService>(), parent)
{
}

AppDelegate::AppDelegate(std::unique_ptr<UpdateService> updateService, QObject *parent)
    : QObject(parent)
    , m_updateService(std::move(updateService))
{
    auto audio = std::make_unique<AudioCaptureService>();
    // The model is read once the windows are up (loadStartupModel).
    auto speech = std::make_unique<SpeechProvider>(QStringLiteral("Whisper"), &loadCatalogueModel,
                                                   QCoreApplication::applicationDirPath());
    m_speech = speech.get();
    DesktopSession &session = DesktopSession::current();
    auto output =
        std::make_unique<TextOutputService>(session.makeKeySynthesizer(), session.makeClipboard());
    output->setExtraTerminals(SettingsStore::shared().terminals());
    // Which application has the focus, for the terminals' own paste chord.
    const FocusChoice focus = chooseFocusSource(readFocusFacts(session.info().isWayland()));
    vlog(QStringLiteral("Session: application au premier plan : %1 (%2)")
             .arg(focusSourceName(focus.kind), focus.reason));
    output->setFocusSource(makeFocusSource(focus));
    auto ai = std::make_unique<AIProcessingService>();
    m_stateMachine = std::make_unique<AppStateMachine>(std::move(audio), std::move(speech),
                                                       std::move(output), std::move(ai));
    m_stateMachine->setHistoryRecorder([](const QString &original, const QString &processed,
                                          const QString &language, double duration) {
        DictationHistory::shared().add(original, processed, language, duration);
    });
    vlog(QStringLiteral("AppDelegate: init() — StateMachine créée"));
}

AppDelegate::~AppDelegate()
{
    // Dropped from the delegate first: its closing handler then leaves it alone.
    delete std::exchange(m_settingsWindow, nullptr).data();
    m_hotkeyManager.stop();
    m_cancellables.clear();
}

void AppDelegate::applicationDidFinishLaunching()
{
    vlog(QStringLiteral("AppDelegate: Démarrage..."));
    m_permissions.checkAllAndPrompt();
    m_permissions.startPeriodicCheck();
    setupOverlay();
    m_hotkeyManager.setChord(SettingsStore::shared().hotkey());
    vlog(QStringLiteral("Raccourci : ") + m_hotkeyManager.chord().displayName());
    // The desktop may bind other keys later (the user re-binds the portal
    // shortcut in its settings): the tray, the card and the log follow.
    connect(&m_hotkeyManager, &HotkeyManager::chordNameChanged, this, [this](const QString &name) {
        vlog(QStringLiteral("Raccourci : ") + name);
        if (m_tray)
            m_tray->setChord(name);
        if (m_settingsWindow)
            m_settingsWindow->dictation()->setChord(name);
    });
    updateGlobalHotkey();

    QPointer<AppDelegate> self(this);
    m_cancellables.push_back(m_permissions.hasAccess.subscribe([self](const bool &granted) {
        if (!self)
            return;
        if (self->m_lastAccess == granted)
            return; // only changes matter here
        self->m_lastAccess = granted;
        if (granted) {
            vlog(QStringLiteral("Permission Accessibilité accordée — re-register hotkey"));
            self->updateGlobalHotkey();
        }
    }));

    m_launchAtLogin.sync(); // the entry names the binary now running
    setupTray();
    loadStartupModel();

    // A dictation that cannot start for want of a model leads to the model card.
    connect(m_stateMachine.get(), &AppStateMachine::stateChanged, this,
            [this](const AppState &state) {
                if (state.isError() && state.errorValue() == VesperError::ModelMissing) {
                    openSettings();
                    if (m_settingsWindow)
                        m_settingsWindow->showModelCard();
                }
            });
    vlog(QStringLiteral("AppDelegate: Démarrage terminé"));
}

void AppDelegate::loadStartupModel()
{
    // The chosen model when it is here; then the shipped one; then, for the
    // default choice, the default model fetched into the models folder. A
    // file that does not load gives way to the next one.
    const QString id = SettingsStore::shared().whisperModelId();
    const bool defaultChoice = id.isEmpty() || id == QLatin1String("small");
    std::vector<std::pair<QString, QString>> candidates; // path, announcement
    if (!defaultChoice) {
        const auto model = WhisperModelRegistry::model(id);
        if (model && m_downloadManager.isModelDownloaded(*model))
            candidates.emplace_back(m_downloadManager.localPath(*model), QString());
    }
    if (const auto embedded =
            WhisperProvider::findEmbeddedModel(QCoreApplication::applicationDirPath()))
        candidates.emplace_back(embedded->path, embedded->announcement);
    if (defaultChoice) {
        const auto small = WhisperModelRegistry::model(QStringLiteral("small"));
        if (small && QFileInfo::exists(m_downloadManager.localPath(*small)))
            candidates.emplace_back(m_downloadManager.localPath(*small), QString());
    }
    if (candidates.empty()) {
        vlog(QStringLiteral("ERREUR Whisper: Aucun modèle trouvé"));
        return;
    }
    loadFirstOf(std::move(candidates));
}

void AppDelegate::loadFirstOf(std::vector<std::pair<QString, QString>> candidates)
{
    const auto [path, announcement] = candidates.front();
    candidates.erase(candidates.begin());
    if (!announcement.isEmpty())
        vlog(announcement);
    QPointer<AppDelegate> self(this);
    m_speech->switchModelInBackground(path, [self,
                                             rest = std::move(candidates)](bool loaded) mutable {
        if (!self)
            return;
        if (!loaded && !rest.empty() && !self->m_speech->isLoaded()) {
            self->loadFirstOf(std::move(rest));
            return;
        }
        vlog(self->m_speech->isLoaded() ? QStringLiteral("AppDelegate: Modèle prêt")
                                        : QStringLiteral("AppDelegate: Aucun modèle utilisable"));
        if (self->m_tray)
            self->m_tray->rebuild();
    });
}

void AppDelegate::setupOverlay()
{
    registerQmlTypes();
    m_overlayWindow = std::make_unique<OverlayWindow>(m_stateMachine->statePublisher());
    DesktopSession &session = DesktopSession::current();
    const BackendChoice &choice = session.choice();
    if (choice.overlay == OverlayBackend::LayerShell) {
        m_layerShellOverlay = LayerShellOverlay::create(m_overlayWindow.get(), session.wayland());
        if (m_layerShellOverlay)
            return;
        // No surface after all: the XWayland window, shown only while dictating.
        m_overlayWindow->setUnmappedWhenHidden(true);
    } else {
        m_overlayWindow->setUnmappedWhenHidden(choice.overlayUnmappedWhenHidden);
    }
    m_overlayWindow->showOverlay();
}

void AppDelegate::setupTray()
{
    TrayController::Hooks hooks;
    hooks.state = [this] { return m_stateMachine->state(); };
    hooks.permissionsComplete = [this] { return m_permissions.allGranted(); };
    hooks.permissionsProblem = [this] { return m_permissions.accessProblem(); };
    hooks.updateVersion = [this] { return m_updateService->availableUpdateVersion(); };
    hooks.startSession = [this] { m_stateMachine->startSession(); };
    hooks.forceCancel = [this] { m_stateMachine->forceCancel(); };
    hooks.hasLastDictation = [] { return !DictationHistory::shared().entries().empty(); };
    hooks.pasteLast = [this] { pasteLastDictation(); };
    hooks.openSettings = [this] { openSettings(); };
    hooks.openUpdate = [this] {
        openSettings();
        if (m_settingsWindow)
            m_settingsWindow->showUpdateCard();
    };
    hooks.quit = [] { QCoreApplication::quit(); };
    hooks.modelMissing = [this] { return !m_speech->isLoaded() && !m_speech->isSwitchingModel(); };
    // After the hotkey's registration: the keys the desktop bound, if it chose them.
    hooks.chord = m_hotkeyManager.currentChordName();
    m_tray = std::make_unique<TrayController>(std::move(hooks));
    connect(m_stateMachine.get(), &AppStateMachine::stateChanged, m_tray.get(),
            [tray = m_tray.get()](const AppState &state) { tray->setBusy(!state.isIdle()); });
    // The update notice follows the updater, also in a menu already open.
    connect(m_updateService.get(), &UpdateService::stateChanged, m_tray.get(),
            [this, shown = std::optional<QString>()](const UpdateState &) mutable {
                const auto notice = m_updateService->availableUpdateVersion();
                if (notice == shown)
                    return;
                shown = notice;
                m_tray->rebuild();
            });
}

void AppDelegate::updateGlobalHotkey()
{
    QPointer<AppDelegate> self(this);
    const auto onMain = [self](void (*action)(AppDelegate &)) {
        return [self, action] {
            QMetaObject::invokeMethod(
                self.data(),
                [self, action] {
                    if (self)
                        action(*self);
                },
                Qt::QueuedConnection);
        };
    };

    if (SettingsStore::shared().dictationModeEnum() == DictationMode::Toggle) {
        m_hotkeyManager.registerHotkey(
            true, 0, 0, onMain([](AppDelegate &d) { d.m_stateMachine->toggleSession(); }), {});
    } else {
        m_hotkeyManager.registerHotkey(
            true, 0, 0, onMain([](AppDelegate &d) { d.onPushToTalkPress(); }),
            onMain([](AppDelegate &d) { d.m_stateMachine->endSession(); }));
    }
}

void AppDelegate::applyHotkey(const HotkeyChord &chord)
{
    m_hotkeyManager.setChord(chord);
    const QString name = m_hotkeyManager.currentChordName();
    vlog(QStringLiteral("Raccourci : ") + name);
    if (m_tray)
        m_tray->setChord(name);
}

const QStringList &AppDelegate::controlCommands()
{
    static const QStringList names{QStringLiteral("press"), QStringLiteral("release"),
                                   QStringLiteral("toggle"), QStringLiteral("cancel"),
                                   QStringLiteral("paste-last")};
    return names;
}

std::optional<QString> AppDelegate::runControlCommand(const QString &command)
{
    vlog(QStringLiteral("Commande: ") + command);
    if (readSessionEnvironment().isWayland())
        DesktopSession::current().noteControlCommand(); // the compositor runs them: a hotkey
    if (command == QLatin1String("press")) {
        m_hotkeyManager.press();
    } else if (command == QLatin1String("release")) {
        m_hotkeyManager.release();
    } else if (command == QLatin1String("toggle")) {
        if (SettingsStore::shared().dictationModeEnum() == DictationMode::Toggle) {
            // The toggle hotkey acts on its press; its release does nothing.
            m_hotkeyManager.press();
            m_hotkeyManager.release();
        } else if (m_hotkeyManager.isPressed()) {
            m_hotkeyManager.release();
        } else {
            m_hotkeyManager.press();
        }
    } else if (command == QLatin1String("cancel")) {
        m_hotkeyManager.release();
        m_stateMachine->forceCancel();
    } else if (command == QLatin1String("paste-last")) {
        pasteLastDictation();
    } else {
        return QStringLiteral("unknown command");
    }
    return std::nullopt;
}

void AppDelegate::pasteLastDictation()
{
    const std::vector<DictationEntry> entries = DictationHistory::shared().entries();
    if (entries.empty()) {
        vlog(QStringLiteral("Coller la dernière dictée: historique vide"));
        return;
    }
    m_stateMachine->pasteAgain(entries.front().processedText);
}

void AppDelegate::onPushToTalkPress()
{
    if (!m_stateMachine)
        return;
    const AppState state = m_stateMachine->state();
    if (state.isIdle())
        m_stateMachine->startSession();
    else if (!state.isListening())
        m_stateMachine->forceCancel();
}

void AppDelegate::openSettings()
{
    vlog(QStringLiteral("openSettings() appelé"));
    if (m_settingsWindow && m_settingsWindow->isVisible()) {
        m_settingsWindow->bringToFront();
        return;
    }
    if (m_settingsWindow)
        m_settingsWindow->deleteLater();
    QPointer<AppDelegate> self(this);
    SettingsServices services{*m_stateMachine,
                              m_permissions,
                              m_downloadManager,
                              m_speech,
                              nullptr,
                              m_hotkeyManager.currentChordName(),
                              [self] {
                                  if (self)
                                      self->updateGlobalHotkey();
                              }};
    services.hotkeyChanged = [self](const HotkeyChord &chord) {
        if (self)
            self->applyHotkey(chord);
    };
    services.hotkeyRecording = [self](bool recording) {
        if (!self)
            return;
        // The chord being recorded must not start a dictation.
        if (recording)
            self->m_hotkeyManager.stop();
        else
            self->updateGlobalHotkey();
    };
    services.updateService = m_updateService.get();
    services.launchAtLogin = &m_launchAtLogin;
    auto *window = new SettingsWindow(services);
    // Closing the window drops it; the next request builds a new one.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible && m_settingsWindow == window) {
            m_settingsWindow = nullptr;
            window->deleteLater();
        }
    });
    m_settingsWindow = window;
    window->bringToFront();
}

} // namespace vesper
