#include "app/appdelegate.h"

#include "app/traycontroller.h"
#include "core/appstatemachine.h"
#include "core/vesperlogger.h"
#include "desktop/desktopsession.h"
#include "models/whispermodelregistry.h"
#include "speech/audiocaptureservice.h"
#include "speech/whisperprovider.h"
#include "store/dictationhistory.h"
#include "store/settingsstore.h"
#include "text/aiprocessingservice.h"
#include "text/textoutputservice.h"
#include "ui/overlay/overlaywindow.h"
#include "ui/overlay/qmltypes.h"
#include "ui/settings/settingswindow.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace vesper {

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
    auto audio = std::make_unique<AudioCaptureService>();
    auto whisper = std::make_unique<WhisperProvider>(); // loads the embedded model
    m_whisper = whisper.get();
    DesktopSession &session = DesktopSession::current();
    auto output =
        std::make_unique<TextOutputService>(session.makeKeySynthesizer(), session.makeClipboard());
    auto ai = std::make_unique<AIProcessingService>();
    m_stateMachine = std::make_unique<AppStateMachine>(std::move(audio), std::move(whisper),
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

    restoreChosenModel();
    setupTray();
    vlog(QStringLiteral("AppDelegate: Démarrage terminé"));
}

void AppDelegate::restoreChosenModel()
{
    const QString id = SettingsStore::shared().whisperModelId();
    if (id.isEmpty() || id == QLatin1String("small"))
        return;
    const auto model = WhisperModelRegistry::model(id);
    if (!model || !m_downloadManager.isModelDownloaded(*model))
        return;
    m_whisper->switchModel(m_downloadManager.localPath(*model));
}

void AppDelegate::setupOverlay()
{
    registerQmlTypes();
    m_overlayWindow = std::make_unique<OverlayWindow>(m_stateMachine->statePublisher());
    m_overlayWindow->showOverlay();
}

void AppDelegate::setupTray()
{
    TrayController::Hooks hooks;
    hooks.state = [this] { return m_stateMachine->state(); };
    hooks.permissionsComplete = [this] { return m_permissions.allGranted(); };
    hooks.updateVersion = [] { return std::optional<QString>(); };
    hooks.startSession = [this] { m_stateMachine->startSession(); };
    hooks.forceCancel = [this] { m_stateMachine->forceCancel(); };
    hooks.openSettings = [this] { openSettings(); };
    hooks.quit = [] { QCoreApplication::quit(); };
    hooks.chord = HotkeyManager::chordName();
    m_tray = std::make_unique<TrayController>(std::move(hooks));
    connect(m_stateMachine.get(), &AppStateMachine::stateChanged, m_tray.get(),
            [tray = m_tray.get()](const AppState &state) { tray->setBusy(!state.isIdle()); });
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
    auto *window = new SettingsWindow(*m_stateMachine, m_permissions, m_downloadManager);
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
