#include "app/appdelegate.h"

#include "app/backends.h"
#include "app/traycontroller.h"
#include "core/appstatemachine.h"
#include "core/vesperlogger.h"
#include "desktop/desktoppermissionprobe.h"
#include "desktop/desktopsession.h"
#include "desktop/focuschoice.h"
#include "desktop/hotkeyguide.h"
#include "desktop/mediapauser.h"
#include "models/modelcatalogue.h"
#include "audio/audiocaptureservice.h"
#include "audio/cueplayer.h"
#include "audio/dictationcues.h"
#include "speech/engines/parakeetprovider.h"
#include "speech/engines/whisperprovider.h"
#include "store/dictationhistory.h"
#include "store/servertokenstore.h"
#include "store/settingsstore.h"
#include "output/keysynthesizer.h"
#include "output/textoutputservice.h"
#include "text/transcriptcleanupservice.h"
#include "ui/overlay/layershelloverlay.h"
#include "ui/overlay/overlaywindow.h"
#include "ui/overlay/qmltypes.h"
#include "ui/settings/dictationsectionmodel.h"
#include "ui/settings/firstrunsectionmodel.h"
#include "ui/settings/settingswindow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <utility>

namespace vesper {

namespace {

/// Reads a model file with the engine the catalogue names for it.
std::shared_ptr<SpeechModel> loadCatalogueModel(const QString &path)
{
    if (ModelCatalogue::engineFor(path) == SpeechEngine::Parakeet)
        return ParakeetProvider::loadModelFile(path);
    return WhisperProvider::loadModelFile(path);
}

} // namespace

AppDelegate::AppDelegate(QObject *parent)
    : AppDelegate(std::make_unique<UpdateService>(), parent)
{
}

AppDelegate::AppDelegate(std::unique_ptr<UpdateService> updateService, QObject *parent)
    : QObject(parent)
    , m_permissions(makePermissionProbe())
    , m_updateService(std::move(updateService))
    , m_hotkeyServing(desktopSession().choice().hotkey)
    , m_hotkeyManager(makeHotkeySource(desktopSession(), [this](HotkeyBackend serving) {
        m_probe->setHotkeyBackend(serving);
        m_hotkeyServing = serving;
        permissionsChangedLater();
        updateFirstRunGuide();
    }))
{
    auto audio = std::make_unique<AudioCaptureService>();
    AudioCaptureService &capture = *audio;
    // The model is read once the windows are up (loadStartupModel).
    auto speech = std::make_unique<SpeechProvider>(QStringLiteral("Whisper"), &loadCatalogueModel,
                                                   QCoreApplication::applicationDirPath());
    m_speech = speech.get();
    // The model is let go after the chosen idle time, whenever it is changed.
    const auto unloadAfter = [speech = m_speech](int minutes) {
        speech->setUnloadIdleTime(std::chrono::minutes(minutes));
    };
    unloadAfter(SettingsStore::shared().unloadIdleMinutes());
    connect(&SettingsStore::shared(), &SettingsStore::unloadIdleMinutesChanged, m_speech,
            unloadAfter);
    DesktopSession &session = desktopSession();
    // The paste back end says itself whether the desktop lets it type.
    auto keys = makeKeySynthesizer(session);
    if (keys) {
        m_probe->setPasteAccess(keys->access());
        connect(keys.get(), &KeySynthesizer::accessChanged, this, [this](KeyboardAccess access) {
            m_probe->setPasteAccess(access);
            permissionsChangedLater();
        });
    } else {
        m_probe->setPasteAccess(KeyboardAccess::Unavailable);
    }
    auto output = std::make_unique<TextOutputService>(std::move(keys), makeClipboard(session));
    output->setExtraTerminals(SettingsStore::shared().terminals());
    // Which application has the focus, for the terminals' own paste chord.
    const FocusChoice focus = chooseFocusSource(readFocusFacts(session.info().isWayland()));
    vlog(QStringLiteral("Session: application au premier plan : %1 (%2)")
             .arg(focusSourceName(focus.kind), focus.reason));
    output->setFocusSource(makeFocusSource(focus));
    // The cleanup runs on the main thread, where the vocabulary file is read.
    auto ai = std::make_unique<DictationTextService>([this] {
        return DictationTextService::Options{SettingsStore::shared().spokenCommands(),
                                             m_replacer.current()};
    });
    m_stateMachine = std::make_unique<AppStateMachine>(std::move(audio), std::move(speech),
                                                       std::move(output), std::move(ai));
    m_stateMachine->setHistoryRecorder([](const QString &original, const QString &processed,
                                          const QString &language, double duration) {
        DictationHistory::shared().add(original, processed, language, duration);
    });
    m_stateMachine->setSettingsProvider([this] {
        const SettingsStore &settings = SettingsStore::shared();
        // Whisper is offered the vocabulary's words for the take that starts.
        m_speech->setPromptTerms(m_vocabulary.current()->promptTerms());
        return SessionSettings{settings.language(), settings.outputModeEnum(),
                               settings.dictationModeEnum()};
    });
    // A press made by `vesper toggle` ends with its dictation, however that ends.
    connect(m_stateMachine.get(), &AppStateMachine::stateChanged, this,
            [this](const AppState &state) {
                if (!state.isListening())
                    m_hotkeyManager.dropTogglePress();
            });
    setupComfort(capture);
    setupServer();
    vlog(QStringLiteral("AppDelegate: init() — StateMachine créée"));
}

void AppDelegate::setupComfort(AudioCaptureService &audio)
{
    const SettingsStore *settings = &SettingsStore::shared();
    // Sounds: the cues are uploaded to the sound server once they are on;
    // the start cue's span is dropped from the take so it never reaches the transcript.
    const auto makeCues = [this] {
        if (!m_cuePlayer && SettingsStore::shared().soundsEnabled())
            m_cuePlayer = std::make_unique<CuePlayer>();
    };
    makeCues();
    connect(settings, &SettingsStore::soundsEnabledChanged, this, makeCues);
    audio.setLeadingDrop([] {
        return SettingsStore::shared().soundsEnabled() ? kStartCueDrop
                                                       : std::chrono::milliseconds{0};
    });
    m_dictationCues = std::make_unique<DictationCues>(
        m_stateMachine->statePublisher(), [] { return SettingsStore::shared().soundsEnabled(); },
        [this](Cue cue) {
            if (m_cuePlayer)
                m_cuePlayer->play(cue);
        });

    // The microphone's dot follows the chosen source.
    connect(settings, &SettingsStore::inputDeviceChanged, this,
            &AppDelegate::permissionsChangedLater);

    // Music: players that play are paused at the press; after the take,
    // those paused here play again.
    m_mediaPauser = std::make_unique<MediaPauser>(QDBusConnection::sessionBus());
    connect(m_stateMachine.get(), &AppStateMachine::stateChanged, this,
            [this, listening = false](const AppState &state) mutable {
                if (state.isListening() == listening)
                    return;
                listening = state.isListening();
                if (listening && SettingsStore::shared().pauseMediaWhileDictating())
                    m_mediaPauser->pause();
                else if (!listening)
                    m_mediaPauser->resume();
            });
}

// --- transcription server ---
void AppDelegate::setupServer()
{
    configureServer();
    SettingsStore &settings = SettingsStore::shared();
    connect(&settings, &SettingsStore::speechEngineChanged, this, &AppDelegate::configureServer);
    connect(&settings, &SettingsStore::serverUrlChanged, this, &AppDelegate::configureServer);
    connect(&settings, &SettingsStore::serverKindChanged, this, &AppDelegate::configureServer);
    // The secret service answers over D-Bus: asked on a worker thread.
    QPointer<SpeechProvider> speech = m_speech;
    QThreadPool::globalInstance()->start([speech] {
        const auto [token, place] = ServerTokenStore().load();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [speech, token = token] {
                if (speech)
                    speech->server().setToken(token);
            },
            Qt::QueuedConnection);
    });
}

void AppDelegate::configureServer()
{
    const SettingsStore &settings = SettingsStore::shared();
    ServerTranscriber &server = m_speech->server();
    if (settings.speechEngine() != QLatin1String("server")) {
        if (server.isActive())
            vlog(QStringLiteral("Serveur: désactivé — transcription locale"));
        server.configure(QString(), ServerKind::WhisperCpp);
        return;
    }
    const QString address = settings.serverUrl();
    const ServerKind kind =
        serverKindFromRaw(settings.serverKind()).value_or(ServerKind::WhisperCpp);
    if (const std::optional<QString> problem = serverAddressProblem(address)) {
        vlog(QStringLiteral("ERREUR Serveur: %1 — transcription locale").arg(*problem));
        server.configure(QString(), kind);
        return;
    }
    server.configure(address, kind);
    vlog(QStringLiteral("Serveur: les dictées vont à %1 (%2), le modèle local en secours")
             .arg(serverEndpoint(address, kind).toString(), rawValue(kind)));
}
// --- end transcription server ---

std::unique_ptr<PermissionProbe> AppDelegate::makePermissionProbe()
{
    const DesktopSession &session = desktopSession();
    auto probe = std::make_unique<DesktopPermissionProbe>(session.info(), session.choice(),
                                                          &keyboardReadProblem);
    m_probe = probe.get();
    return probe;
}

void AppDelegate::permissionsChangedLater()
{
    QMetaObject::invokeMethod(
        this, [this] { m_permissions.checkAll(); }, Qt::QueuedConnection);
}

std::optional<QString> AppDelegate::keyboardAccessProblem()
{
    if (m_probe->inputControlAvailable())
        return std::nullopt;
    const QString problem = m_probe->inputControlProblem();
    return problem.isEmpty() ? QStringLiteral("Collage ou raccourci indisponible") : problem;
}

AppDelegate::~AppDelegate()
{
    // Dropped from the delegate first: its closing handler then leaves it alone.
    delete std::exchange(m_settingsWindow, nullptr).data();
    m_hotkeyManager.stop();
    m_cancellables.clear();
}

void AppDelegate::launch()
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
        updateFirstRunGuide();
    });
    updateGlobalHotkey();
    // The hotkey follows the settings at once, whoever changes them.
    const SettingsStore *settings = &SettingsStore::shared();
    connect(settings, &SettingsStore::dictationModeChanged, this, &AppDelegate::updateGlobalHotkey);
    // Turned on or off, the keyboards are tried or let go.
    connect(settings, &SettingsStore::readInputDevicesChanged, this,
            &AppDelegate::updateGlobalHotkey);
    connect(settings, &SettingsStore::hotkeyChanged, this, &AppDelegate::applyHotkey);

    QPointer<AppDelegate> self(this);
    m_cancellables.push_back(m_permissions.hasAccess.subscribe([self](const bool &granted) {
        if (!self)
            return;
        if (self->m_lastAccess == granted)
            return; // only changes matter here
        self->m_lastAccess = granted;
        if (granted) {
            vlog(QStringLiteral("Raccourci et collage disponibles — re-register hotkey"));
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
    // A first start (no settings file yet) opens the settings once, at "Premiers
    // pas"; the file written now keeps the next starts quiet.
    SettingsStore &store = SettingsStore::shared();
    if (!store.hasSettingsFile()) {
        vlog(QStringLiteral(
            "AppDelegate: Premier démarrage — fenêtre des réglages, « Premiers pas »"));
        store.setFirstRunDismissed(false);
        openSettings();
        if (m_settingsWindow)
            m_settingsWindow->showFirstRunCard();
    }
    vlog(QStringLiteral("AppDelegate: Démarrage terminé"));
}

void AppDelegate::updateFirstRunGuide()
{
    if (m_settingsWindow)
        m_settingsWindow->firstRun()->setHotkeyGuide(
            hotkeyGuide(m_hotkeyServing, m_hotkeyManager.currentChordName()));
}

void AppDelegate::loadStartupModel()
{
    std::optional<ModelCandidate> shipped;
    if (const auto embedded =
            WhisperProvider::findEmbeddedModel(QCoreApplication::applicationDirPath()))
        shipped = ModelCandidate{embedded->path, embedded->announcement};
    const ModelCatalogue catalogue(ModelDownloadManager::modelsDirectory(), shipped);
    std::vector<ModelCandidate> candidates =
        catalogue.startupCandidates(SettingsStore::shared().whisperModelId());
    if (candidates.empty()) {
        vlog(QStringLiteral("ERREUR Whisper: Aucun modèle trouvé"));
        return;
    }
    // Parakeet's text in another language than the setting's is heard again
    // by the first Whisper model on the machine, read for that take only.
    m_speech->setLanguageGuard([catalogue]() -> std::shared_ptr<SpeechModel> {
        for (const QString &path : catalogue.whisperFiles()) {
            if (auto model = WhisperProvider::loadModelFile(path))
                return model;
        }
        return nullptr;
    });
    QPointer<AppDelegate> self(this);
    ModelCatalogue::loadFirstOf(*m_speech, std::move(candidates), [self](bool loaded) {
        if (!self)
            return;
        vlog(loaded ? QStringLiteral("AppDelegate: Modèle prêt")
                    : QStringLiteral("AppDelegate: Aucun modèle utilisable"));
        if (self->m_tray)
            self->m_tray->rebuild();
    });
}

void AppDelegate::setupOverlay()
{
    registerQmlTypes();
    m_overlayWindow = std::make_unique<OverlayWindow>(m_stateMachine->statePublisher());
    connect(m_speech, &SpeechProvider::serverNotice, m_overlayWindow->controller(),
            &OverlayController::setNotice);
    DesktopSession &session = desktopSession();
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
    hooks.modelMissing = [this] {
        return !m_speech->isLoaded() && !m_speech->isSwitchingModel() &&
               !m_speech->server().isActive();
    };
    // After the hotkey's registration: the keys the desktop bound, if it chose them.
    hooks.chord = m_hotkeyManager.currentChordName();
    m_tray = std::make_unique<TrayController>(std::move(hooks));
    connect(m_stateMachine.get(), &AppStateMachine::stateChanged, m_tray.get(),
            [tray = m_tray.get()](const AppState &state) {
                tray->setBusy(!state.isIdle());
                tray->setStatus(state.isIdle() ? QString() : state.description());
            });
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
    // The manager already calls these from the main thread's event loop (never
    // from inside the event source): no further hop. It is a member, so it
    // never calls them once the delegate is gone.
    if (SettingsStore::shared().dictationModeEnum() == DictationMode::Toggle) {
        m_hotkeyManager.registerHotkey([this] { m_stateMachine->toggleSession(); }, {});
    } else {
        m_hotkeyManager.registerHotkey([this] { onPushToTalkPress(); },
                                       [this] { m_stateMachine->endSession(); });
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
        m_probe->noteControlCommand(); // the compositor runs them: a hotkey
    if (command == QLatin1String("press")) {
        m_hotkeyManager.press();
    } else if (command == QLatin1String("release")) {
        m_hotkeyManager.release();
    } else if (command == QLatin1String("toggle")) {
        switch (toggleCommandFor(SettingsStore::shared().dictationModeEnum(),
                                 m_hotkeyManager.isPressed(), m_stateMachine->state())) {
        case ToggleCommand::PressAndRelease:
            m_hotkeyManager.press();
            m_hotkeyManager.release();
            break;
        case ToggleCommand::HotkeyToggle:
            m_hotkeyManager.toggle();
            break;
        case ToggleCommand::EndSession:
            m_stateMachine->endSession();
            break;
        case ToggleCommand::Nothing:
            break;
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
    SettingsServices services{*m_stateMachine, m_permissions, m_downloadManager,
                              m_speech,        nullptr,       m_hotkeyManager.currentChordName()};
    services.updateService = m_updateService.get();
    services.launchAtLogin = &m_launchAtLogin;
    services.server = &m_speech->server();
    services.backends = desktopSession().choice();
    auto *window = new SettingsWindow(services);
    DictationSectionModel *card = window->dictation();
    connect(card, &DictationSectionModel::recordingChanged, this, [this, card] {
        // The chord being recorded must not start a dictation.
        if (card->recording())
            m_hotkeyManager.stop();
        else
            updateGlobalHotkey();
    });
    // Closing the window drops it; the next request builds a new one.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible && m_settingsWindow == window) {
            m_settingsWindow = nullptr;
            window->deleteLater();
        }
    });
    m_settingsWindow = window;
    updateFirstRunGuide();
    window->bringToFront();
}

} // namespace vesper
