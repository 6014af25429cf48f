#pragma once

#include "core/appstate.h"
#include "core/observable.h"
#include "core/services.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesper {

using namespace std::chrono_literals;

/// How long the machine waits for a final transcript after the keys come up
/// while the engine shows no progress (a model that is loading or an
/// inference that is computing is waited for).
inline constexpr std::chrono::milliseconds kProcessingTimeout = 15s;
/// How long an error stays on screen before the machine returns to idle.
inline constexpr std::chrono::milliseconds kErrorDisplay = 3s;
/// How long a success stays on screen before the machine returns to idle.
inline constexpr std::chrono::milliseconds kSuccessDisplay = 1500ms;

/// The settings a session runs under, read once when it starts: a choice
/// changed while the user speaks applies from the next session.
struct SessionSettings {
    /// Stored language code ("fr-FR").
    QString language = QStringLiteral("fr-FR");
    OutputMode outputMode = OutputMode::Auto;
    DictationMode dictationMode = DictationMode::PushToTalk;
};

struct StateMachineTimings {
    std::chrono::milliseconds processingTimeout = kProcessingTimeout;
    std::chrono::milliseconds errorDisplay = kErrorDisplay;
    std::chrono::milliseconds successDisplay = kSuccessDisplay;
};

/// Conducts one dictation from the hotkey to the delivered text and publishes
/// the session state. Lives on the main thread; every command returns at once.
/// The final transcript arrives on the main thread (the provider's one hop
/// back from its inference thread); the cleanup (microseconds) runs there at
/// once, and the delivery is asynchronous and awaited before the state moves on.
class AppStateMachine : public QObject
{
    Q_OBJECT

public:
    /// Records one delivered dictation (raw transcript, cleaned text, language, seconds).
    using HistoryRecorder =
        std::function<void(const QString &originalText, const QString &processedText,
                           const QString &language, double duration)>;
    /// The settings in force now; asked once per session, at its start.
    using SettingsProvider = std::function<SessionSettings()>;

    AppStateMachine(std::unique_ptr<AudioCaptureServiceProtocol> audio,
                    std::unique_ptr<TranscriptionServiceProtocol> transcription,
                    std::unique_ptr<TextOutputServiceProtocol> output,
                    std::unique_ptr<TextProcessingServiceProtocol> ai,
                    StateMachineTimings timings = {}, QObject *parent = nullptr);
    ~AppStateMachine() override;

    /// The session state; observers see every assignment.
    Observable<AppState> &statePublisher() { return m_state; }
    AppState state() const { return m_state.value(); }

    TranscriptionServiceProtocol &transcription() { return *m_transcription; }
    AudioCaptureServiceProtocol &audio() { return *m_audio; }

    void setHistoryRecorder(HistoryRecorder recorder) { m_recordHistory = std::move(recorder); }
    /// Without one, every session runs under the defaults of SessionSettings.
    void setSettingsProvider(SettingsProvider provider) { m_settings = std::move(provider); }
    /// The settings of the session under way, or of the last one.
    const SessionSettings &sessionSettings() const { return m_session; }

    void startSession();
    void endSession();
    void toggleSession();
    void forceCancel();
    /// Pastes `text` again (the last dictation) with the same confirmed paste,
    /// shown as a dictation's ending is; ignored while a dictation is under
    /// way. Not recorded.
    void pasteAgain(const QString &text);

Q_SIGNALS:
    /// Emitted on every assignment of the state (repeats included).
    void stateChanged(const vesper::AppState &state);

private:
    void setupBindings();
    void setState(const AppState &state);
    void onFinalResult(const QString &text);
    void handleTranscriptionIA(const QString &text);
    void deliver(const QString &text, const QString &processed);
    /// Delivers and shows the outcome; `kept` runs when the text reached the
    /// target or was left on the clipboard for the user.
    void output(const QString &processed, OutputMode mode, std::function<void()> kept);
    void scheduleResetToIdle();
    void startProcessingTimeout();
    void onProcessingTimeout(QTimer *timer);
    void cancelProcessingTimeout();
    void onLateResult(const QString &text);
    /// The text of a take that ended early (cancel, failed part): history only.
    void onKeptText(const QString &text);

    std::unique_ptr<AudioCaptureServiceProtocol> m_audio;
    std::unique_ptr<TranscriptionServiceProtocol> m_transcription;
    std::unique_ptr<TextOutputServiceProtocol> m_output;
    std::unique_ptr<TextProcessingServiceProtocol> m_ai;
    StateMachineTimings m_timings;
    HistoryRecorder m_recordHistory;
    SettingsProvider m_settings;

    Observable<AppState> m_state{AppState::idle()};
    std::vector<Subscription> m_cancellables;
    std::optional<std::chrono::steady_clock::time_point> m_sessionStartTime;
    /// Read when the session started.
    SessionSettings m_session;
    QPointer<QTimer> m_processingTimeoutTask;
    std::chrono::steady_clock::time_point m_processingSince;
    /// Sessions given up at the time-out whose result may still come, oldest first.
    struct GivenUpSession {
        QString language;
        std::optional<std::chrono::steady_clock::time_point> startTime;
    };
    std::deque<GivenUpSession> m_givenUp;
    quint64 m_sessionGeneration = 0;
};

} // namespace vesper
