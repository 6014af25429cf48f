#include "app/appdelegate.h"

#include "app/backends.h"
#include "app/comfortwiring.h"
#include "app/controlcommands.h"
#include "app/firstrun.h"
#include "app/hotkeywiring.h"
#include "app/overlaywiring.h"
#include "app/permissionwiring.h"
#include "app/quitsequence.h"
#include "app/serverwiring.h"
#include "app/settingswindowhost.h"
#include "app/traywiring.h"
#include "audio/audiocaptureservice.h"
#include "core/appstatemachine.h"
#include "core/vesperlogger.h"
#include "desktop/desktopsession.h"
#include "models/embeddedmodel.h"
#include "models/modelcatalogue.h"
#include "output/keysynthesizer.h"
#include "output/textoutputservice.h"
#include "speech/speechengines.h"
#include "speech/speechprovider.h"
#include "store/dictationhistory.h"
#include "store/settingsstore.h"
#include "text/dictationtextservice.h"
#include "ui/overlay/overlaywindow.h"
#include "ui/settings/dictationsectionmodel.h"
#include "ui/settings/settingswindow.h"

#include <QCoreApplication>
#include <QPointer>

#include <utility>

namespace vesper {

// --- speech engines ---
namespace {

/// The provider every dictation goes through, its model read later
/// (AppDelegate::loadStartupModel) and let go after the chosen idle time.
std::unique_ptr<SpeechProvider> makeProvider()
{
    // The model is read once the windows are up (loadStartupModel).
    auto speech = makeSpeechProvider(QCoreApplication::applicationDirPath());
    // The model is let go after the chosen idle time, whenever it is changed.
    const auto unloadAfter = [speech = speech.get()](int minutes) {
        speech->setUnloadIdleTime(std::chrono::minutes(minutes));
    };
    unloadAfter(SettingsStore::shared().unloadIdleMinutes());
    QObject::connect(&SettingsStore::shared(), &SettingsStore::unloadIdleMinutesChanged,
                     speech.get(), unloadAfter);
    return speech;
}

} // namespace

void AppDelegate::loadStartupModel()
{
    std::optional<ModelCandidate> shipped;
    if (const auto embedded = findShippedModel(QCoreApplication::applicationDirPath()))
        shipped = ModelCandidate{embedded->path, embedded->announcement()};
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
            if (auto model = speechEngine(SpeechEngine::Whisper).load(path))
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
            self->m_tray->tray()->rebuild();
    });
}
// --- end speech engines ---

AppDelegate::AppDelegate(QObject *parent)
    : AppDelegate(std::make_unique<UpdateService>(), parent)
{
}

AppDelegate::AppDelegate(std::unique_ptr<UpdateService> updateService, QObject *parent)
    : QObject(parent)
    , m_permissions(std::make_unique<PermissionWiring>(desktopSession()))
    , m_updateService(std::move(updateService))
{
    buildPipeline();
    DesktopSession &session = desktopSession();

    m_hotkey = std::make_unique<HotkeyWiring>(session, *m_stateMachine);
    connect(m_hotkey.get(), &HotkeyWiring::servingChanged, m_permissions.get(),
            &PermissionWiring::setHotkeyBackend);
    connect(m_permissions.get(), &PermissionWiring::accessGranted, m_hotkey.get(),
            &HotkeyWiring::registerForMode);

    m_comfort = std::make_unique<ComfortWiring>(*m_audio, *m_stateMachine);
    m_server = std::make_unique<ServerWiring>(*m_speech);

    m_settings = std::make_unique<SettingsWindowHost>([this] {
        SettingsServices services{*m_stateMachine,   m_permissions->manager(),
                                  m_downloadManager, m_speech,
                                  nullptr,           m_hotkey->chordName()};
        services.updateService = m_updateService.get();
        services.launchAtLogin = &m_launchAtLogin;
        services.server = &m_speech->server();
        services.backends = desktopSession().choice();
        services.hotkey = &m_hotkey->manager();
        return services;
    });
    connect(m_settings.get(), &SettingsWindowHost::opened, this, [this](SettingsWindow *window) {
        DictationSectionModel *card = window->dictation();
        connect(card, &DictationSectionModel::recordingChanged, this, [this, card] {
            // The chord being recorded must not start a dictation.
            if (card->recording())
                m_hotkey->stop();
            else
                m_hotkey->registerForMode();
        });
    });
    connect(m_hotkey.get(), &HotkeyWiring::chordShown, this, [this](const QString &name) {
        if (m_tray)
            m_tray->tray()->setChord(name);
        if (SettingsWindow *window = m_settings->window())
            window->dictation()->setChord(name);
    });
    m_firstRun = std::make_unique<FirstRun>(*m_settings, *m_hotkey);

    m_commands = std::make_unique<ControlCommands>(m_hotkey->manager(), *m_stateMachine,
                                                   *m_permissions, [this](bool updateCard) {
                                                       if (updateCard)
                                                           m_settings->openAtUpdate();
                                                       else
                                                           m_settings->open();
                                                   });
    m_quit = std::make_unique<QuitSequence>(*m_stateMachine, *m_output);
    connect(m_quit.get(), &QuitSequence::started, this, [this] {
        m_hotkey->stop();
        m_commands->refuse();
    });
    vlog(QStringLiteral("AppDelegate: init() — StateMachine créée"));
}

void AppDelegate::buildPipeline()
{
    DesktopSession &session = desktopSession();
    auto audio = std::make_unique<AudioCaptureService>();
    m_audio = audio.get();
    auto speech = makeProvider();
    m_speech = speech.get();
    // The paste back end says itself whether the desktop lets it type.
    auto keys = makeKeySynthesizer(session);
    m_permissions->followKeys(keys.get());
    auto output = std::make_unique<TextOutputService>(std::move(keys), makeClipboard(session));
    m_output = output.get();
    output->setExtraTerminals(SettingsStore::shared().terminals());
    // X clients of a Wayland desktop are typed to through XWayland.
    output->setX11Keys(makeXWaylandKeys(session));
    // Which window has the focus (the terminals' own paste chord, the keys
    // that reach it) and its field's text (the leading space, typing seen).
    output->setFocusSource(makeFocusSource(session.focus()));
    // The cleanup runs on the main thread, where the vocabulary file is read.
    auto text = std::make_unique<DictationTextService>([this] {
        return DictationTextService::Options{SettingsStore::shared().spokenCommands(),
                                             m_replacer.current()};
    });
    m_stateMachine = std::make_unique<AppStateMachine>(std::move(audio), std::move(speech),
                                                       std::move(output), std::move(text));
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
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::launch()
{
    vlog(QStringLiteral("AppDelegate: Démarrage..."));
    m_permissions->start();
    m_overlay = std::make_unique<OverlayWiring>(desktopSession(), *m_stateMachine, *m_speech);
    m_hotkey->start();
    m_permissions->watchAccess();
    m_launchAtLogin.sync(); // the entry names the binary now running
    setupTray();
    loadStartupModel();

    // A dictation that cannot start for want of a model leads to the model card.
    connect(m_stateMachine.get(), &AppStateMachine::stateChanged, this,
            [this](const AppState &state) {
                if (state.isError() && state.errorValue() == VesperError::ModelMissing)
                    m_settings->openAtModel();
            });
    m_firstRun->openOnFirstStart();
    vlog(QStringLiteral("AppDelegate: Démarrage terminé"));
}

void AppDelegate::setupTray()
{
    TrayController::Hooks hooks;
    hooks.state = [this] { return m_stateMachine->state(); };
    hooks.permissionsComplete = [this] { return permissions().allGranted(); };
    hooks.permissionsProblem = [this] { return permissions().accessProblem(); };
    hooks.updateVersion = [this] { return m_updateService->availableUpdateVersion(); };
    hooks.startSession = [this] { m_stateMachine->startSession(); };
    hooks.forceCancel = [this] { m_stateMachine->forceCancel(); };
    hooks.hasLastDictation = [] { return !DictationHistory::shared().entries().empty(); };
    hooks.pasteLast = [this] { m_commands->pasteLast(); };
    hooks.openSettings = [this] { m_settings->open(); };
    hooks.openUpdate = [this] { m_settings->openAtUpdate(); };
    hooks.quit = [this] { quit(QStringLiteral("menu")); };
    hooks.modelMissing = [this] {
        return !m_speech->isLoaded() && !m_speech->isSwitchingModel() &&
               !m_speech->server().isActive();
    };
    // After the hotkey's registration: the keys the desktop bound, if it chose them.
    hooks.chord = m_hotkey->chordName();
    m_tray = std::make_unique<TrayWiring>(std::move(hooks), *m_stateMachine, *m_updateService);
}

void AppDelegate::quit(const QString &why)
{
    m_quit->request(why);
}

void AppDelegate::openSettings()
{
    m_settings->open();
}

SettingsWindow *AppDelegate::settingsWindow() const
{
    return m_settings->window();
}

PermissionsManager &AppDelegate::permissions()
{
    return m_permissions->manager();
}

HotkeyManager &AppDelegate::hotkeyManager()
{
    return m_hotkey->manager();
}

OverlayWindow *AppDelegate::overlayWindow() const
{
    return m_overlay ? m_overlay->window() : nullptr;
}

TrayController *AppDelegate::tray() const
{
    return m_tray ? m_tray->tray() : nullptr;
}

} // namespace vesper
