/*
 * Drives one dictation at a time from Idle to Listening to Processing, then to Success or Error
 * and back to Idle. startSession starts capture and transcription, and endSession stops them and
 * arms a no-progress timeout. The transcriber's final result is then cleaned by processTextFor and
 * handed to the output service. Every state change goes through setState, which stores the value
 * and emits stateChanged, and the services' publishers report back through subscriptions held in
 * m_cancellables. m_sessionGeneration lets delayed callbacks tell whether a newer take has begun,
 * and m_givenUp queues timed-out sessions so that a late result still reaches the history.
 */
#include "core/appstatemachine.h"

#include "core/languages.h"
#include "core/latencytrace.h"
#include "core/vesperlogger.h"

#include <QMetaObject>

namespace vesper {

AppStateMachine::AppStateMachine(std::unique_ptr<AudioCaptureServiceProtocol> audio,
                                 std::unique_ptr<TranscriptionServiceProtocol> transcription,
                                 std::unique_ptr<TextOutputServiceProtocol> output,
                                 std::unique_ptr<TextProcessingServiceProtocol> ai,
                                 StateMachineTimings timings, QObject *parent)
    : QObject(parent)
    , m_audio(std::move(audio))
    , m_transcription(std::move(transcription))
    , m_output(std::move(output))
    , m_ai(std::move(ai))
    , m_timings(timings)
{
    // Registers AppState with the meta-type system so that queued signal connections can carry it.
    qRegisterMetaType<vesper::AppState>();
    setupBindings();
    vlog(QStringLiteral("StateMachine Initialisée"));
}

AppStateMachine::~AppStateMachine()
{
    // Stop the capture thread before the transcriber it feeds goes away.
    m_cancellables.clear();
    // The subscriptions are cleared first, so no publisher callback reaches this object while
    // capture stops. The buffer callback is then dropped, because it holds a raw pointer to the
    // transcriber.
    m_audio->stopCapture();
    m_audio->onBufferCaptured = nullptr;
}

void AppStateMachine::setupBindings()
{
    // Every callback captures a QPointer, so one that arrives after destruction does nothing.
    QPointer<AppStateMachine> self(this);
    m_cancellables.push_back(m_audio->amplitudePublisher().subscribe([self](const float &level) {
        // A level update only refreshes Listening and carries the notice over, so the notice stays
        // on screen; levels that arrive in any other state are dropped.
        if (self && self->state().isListening())
            self->setState(AppState::listening(level, self->state().notice()));
    }));
    m_cancellables.push_back(m_transcription->resultPublisher().subscribe(
        [self](const std::optional<TranscriptionResult> &result) {
            // Only a final result ends the take; partial results are ignored here.
            if (!self || !result || !result->isFinal)
                return;
            self->onFinalResult(result->text);
        }));
    m_cancellables.push_back(m_transcription->lateResultPublisher().subscribe(
        [self](const std::optional<TranscriptionResult> &result) {
            if (self && result && result->isFinal)
                self->onLateResult(result->text);
        }));
    m_cancellables.push_back(m_transcription->keptTextPublisher().subscribe(
        [self](const std::optional<TranscriptionResult> &kept) {
            if (self && kept)
                self->onKeptText(kept->text);
        }));
    m_cancellables.push_back(
        m_transcription->modelLoadingPublisher().subscribe([self](const bool &loading) {
            // Processing is republished only when the flag really changes, so repeated values emit
            // no duplicate states; outside Processing the flag is ignored.
            if (self && self->state().isProcessing() && self->state().isModelLoading() != loading)
                self->setState(AppState::processing(loading));
        }));
    TranscriptionServiceProtocol *transcriber = m_transcription.get();
    // This is called from the capture thread and feeds the transcriber directly, with no hop to
    // the main thread.
    m_audio->onBufferCaptured = [transcriber](const AudioBlock &block) {
        transcriber->processAudioBuffer(block);
    };
}

void AppStateMachine::setState(const AppState &state)
{
    m_state.set(state);
    Q_EMIT stateChanged(state);
}

void AppStateMachine::startSession()
{
    vlog(QStringLiteral("Action: Démarrage Session"));
    if (!state().isIdle()) {
        vlog(QStringLiteral("Erreur: State déjà ") + state().debugDescription());
        return;
    }

    // The settings are read once per session, so a change made while dictating applies to the next
    // take; with no provider, the defaults apply.
    m_session = m_settings ? m_settings() : SessionSettings{};
    const QString language = m_session.language;
    m_sessionStartTime = std::chrono::steady_clock::now();
    // Raising the generation makes a pending success-hold timer from an earlier take skip its
    // return to Idle.
    ++m_sessionGeneration;

    vlog(QStringLiteral("Audio: Tentative startCapture..."));
    Outcome started = m_audio->startCapture();
    if (started) {
        vlog(QStringLiteral("Speech: Tentative startTranscription (lang: %1)...").arg(language));
        // Transcription starts only after capture has started; a failure from either step ends up
        // in `started`.
        started = m_transcription->startTranscription(language);
    }
    if (!started) {
        vlog(QStringLiteral("CRASH Session: ") + started.failure().message);
        // Leave nothing running behind the error so the next start works.
        m_audio->stopCapture();
        m_transcription->reset();
        // A missing model says so (the user can fix it); anything else is a failed start.
        const auto reason = started.failure().error;
        // Example: a failure that carries ModelMissing shows that message, while a text failure or
        // any other error shows TranscriptionFailed.
        setState(AppState::error(reason == VesperError::ModelMissing
                                     ? VesperError::ModelMissing
                                     : VesperError::TranscriptionFailed));
        scheduleResetToIdle();
        return;
    }

    setState(AppState::listening(0.0f, m_audio->startNotice()));
    vlog(QStringLiteral("Etat: Listening OK"));
}

void AppStateMachine::endSession()
{
    vlog(QStringLiteral("Action: Fin Session"));
    if (!state().isListening()) {
        vlog(QStringLiteral("endSession ignoré — state: ") + state().debugDescription());
        return;
    }
    // Processing is published before the services stop, so a result that is published while they
    // stop already finds the state that handleTranscriptionIA accepts.
    setState(AppState::processing());
    m_audio->stopCapture();
    latency::mark(latency::Step::CaptureStopped);
    m_transcription->stopTranscription();
    vlog(QStringLiteral("Etat: Processing IA..."));
    startProcessingTimeout();
}

void AppStateMachine::toggleSession()
{
    const AppState current = state();
    // Presses that arrive in Processing, Success or Error are ignored.
    if (current.isListening())
        endSession();
    else if (current.isIdle())
        startSession();
}

void AppStateMachine::forceCancel()
{
    vlog(QStringLiteral("Action: FORCE CANCEL"));
    // Returns to Idle from any state without showing an error. Unlike the timeout, it queues
    // nothing in m_givenUp.
    cancelProcessingTimeout();
    m_audio->stopCapture();
    m_transcription->reset();
    setState(AppState::idle());
}

void AppStateMachine::startProcessingTimeout()
{
    // A new handle replaces the old one; an earlier timer, if any, runs its course.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // The timer is passed in so that onProcessingTimeout can tell the current handle from one that
    // has been replaced.
    connect(timer, &QTimer::timeout, this, [this, timer] { onProcessingTimeout(timer); });
    m_processingTimeoutTask = timer;
    // The quiet period starts here; the transcriber's lastProgress can move it later.
    m_processingSince = std::chrono::steady_clock::now();
    timer->start(m_timings.processingTimeout);
}

void AppStateMachine::onProcessingTimeout(QTimer *timer)
{
    if (state().isProcessing() && m_processingTimeoutTask == timer) {
        // The limit holds for an engine that makes no progress, not for one
        // that loads its model or computes.
        using namespace std::chrono;
        // Quiet time is counted from the later of two moments: the start of processing and the
        // engine's last progress.
        const auto quiet =
            steady_clock::now() - std::max(m_processingSince, m_transcription->lastProgress());
        // While the model loads, the full limit starts over each time the timer fires.
        if (m_transcription->modelLoadingPublisher().value()) {
            timer->start(m_timings.processingTimeout);
            return;
        }
        if (quiet < m_timings.processingTimeout) {
            // Example: with a 10 s limit and progress 7 s ago, quiet is 7 s and the timer is
            // rearmed for the remaining 3 s. The remainder is rounded up to whole milliseconds so
            // the timer does not fire just short of the limit.
            timer->start(ceil<milliseconds>(m_timings.processingTimeout - quiet));
            return;
        }
    }
    // From here on the timer is not reused; it is freed once control returns to the event loop.
    timer->deleteLater();
    if (m_processingTimeoutTask == timer)
        m_processingTimeoutTask = nullptr;
    if (!state().isProcessing())
        return;
    vlog(QStringLiteral("TIMEOUT: Pas de transcription reçue — reset à idle"));
    // A result that still comes goes to the history (onLateResult).
    m_givenUp.push_back({m_session.language, m_sessionStartTime});
    m_transcription->giveUp();
    setState(AppState::error(VesperError::NoTextDetected));
    scheduleResetToIdle();
}

void AppStateMachine::onLateResult(const QString &text)
{
    // A late result with no timed-out session waiting is dropped; otherwise it is paired with the
    // oldest waiting session.
    if (m_givenUp.empty())
        return;
    const GivenUpSession session = m_givenUp.front();
    m_givenUp.pop_front();
    if (text.trimmed().isEmpty()) {
        vlog(QStringLiteral("Transcription tardive vide — rien à garder"));
        return;
    }
    vlog(QStringLiteral("Transcription tardive: ") + text +
         QStringLiteral(" — ajoutée à l'historique"));
    // Uses the language of the session that was given up, not m_session's, since a newer session
    // may have replaced it.
    const QString processed = processTextFor(*m_ai, text, session.language);
    if (!m_recordHistory)
        return;
    double duration = 0.0;
    // The duration runs from that session's start up to now, so it includes the time waited past
    // the timeout; with no start time it stays 0.
    if (session.startTime) {
        duration =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *session.startTime)
                .count();
    }
    m_recordHistory(text, processed, session.language, duration);
}

void AppStateMachine::onKeptText(const QString &text)
{
    // Kept text is recorded against the current session's language and start time.
    if (text.trimmed().isEmpty())
        return;
    vlog(QStringLiteral("Transcription partielle: ") + text +
         QStringLiteral(" — ajoutée à l'historique"));
    if (!m_recordHistory)
        return;
    double duration = 0.0;
    if (m_sessionStartTime) {
        duration =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_sessionStartTime)
                .count();
    }
    m_recordHistory(text, processTextFor(*m_ai, text, m_session.language), m_session.language,
                    duration);
}

void AppStateMachine::cancelProcessingTimeout()
{
    // The handle is cleared before the timer stops, so onProcessingTimeout no longer treats that
    // timer as the current one.
    QTimer *timer = m_processingTimeoutTask;
    m_processingTimeoutTask = nullptr;
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
    vlog(QStringLiteral("Timeout: annulé (résultat reçu)"));
}

void AppStateMachine::onFinalResult(const QString &text)
{
    latency::mark(latency::Step::ResultOnMainThread);
    vlog(QStringLiteral("Transcription finale: ") + text);
    // The timeout is cancelled before handling, so a slow delivery cannot be turned into
    // NoTextDetected.
    cancelProcessingTimeout();
    // Already on the main thread: no further hop.
    handleTranscriptionIA(text);
}

void AppStateMachine::handleTranscriptionIA(const QString &text)
{
    // A result that comes after a cancel, after a timeout or in any other non-Processing state is
    // dropped.
    if (!state().isProcessing()) {
        vlog(QStringLiteral("IA: handleTranscription ignoré — state: ") +
             state().debugDescription());
        return;
    }
    vlog(QStringLiteral("IA: Début traitement..."));
    if (text.trimmed().isEmpty()) {
        vlog(QStringLiteral("IA: Texte vide — abandon"));
        // Blank or whitespace-only text becomes an error and is not recorded in the history.
        setState(AppState::error(VesperError::NoTextDetected));
        scheduleResetToIdle();
        return;
    }

    // The rules take microseconds: a hop to a worker and back would cost more.
    deliver(text, processTextFor(*m_ai, text, m_session.language));
}

void AppStateMachine::deliver(const QString &text, const QString &processed)
{
    latency::mark(latency::Step::CleanupDone);
    vlog(QStringLiteral("IA: Résultat formaté: \"%1\"").arg(processed));
    if (!state().isProcessing()) {
        vlog(QStringLiteral("IA: État changé pendant traitement — abandon insertion"));
        return;
    }
    // The mode, language and duration are captured now, so the insertion's completion uses this
    // take's values even if a new session replaces m_session.
    const OutputMode mode = m_session.outputMode;
    double duration = 0.0;
    if (m_sessionStartTime) {
        duration =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_sessionStartTime)
                .count();
    }
    const QString language = m_session.language;
    // The kept callback records the history. output() calls it after a success and after a
    // not-pasted, awaiting-consent or not-typed failure, and after no other failure.
    output(processed, mode,
           [self = QPointer<AppStateMachine>(this), text, processed, language, duration] {
               // The words are kept whether or not the target took them: a text
               // left on the clipboard is still the user's dictation.
               if (self && self->m_recordHistory)
                   self->m_recordHistory(text, processed, language, duration);
           });
}

void AppStateMachine::pasteAgain(const QString &text)
{
    if (state().isListening() || state().isProcessing()) {
        vlog(QStringLiteral("Coller la dernière dictée: ignoré — state: ") +
             state().debugDescription());
        return;
    }
    if (text.trimmed().isEmpty())
        return;
    vlog(QStringLiteral("Coller la dernière dictée"));
    // Raising the generation stops an earlier take's success hold from cutting this paste's
    // success display short.
    ++m_sessionGeneration;
    setState(AppState::processing());
    // Uses PasteOnly with no kept callback, so the re-pasted text is not recorded in the history a
    // second time.
    output(text, OutputMode::PasteOnly, nullptr);
}

void AppStateMachine::output(const QString &processed, OutputMode mode, std::function<void()> kept)
{
    QPointer<AppStateMachine> self(this);
    m_output->insertText(
        processed, mode,
        [self, processed, mode,
         kept = std::move(kept)](const TextOutputServiceProtocol::Result &result) {
            if (!self)
                return;
            const std::optional<Failure> &failure = result.failure;
            // Not pasted (the keys refused, no read, the desktop still asking
            // the user: the text is on the clipboard) or not typed: the words
            // are kept all the same.
            const bool notPasted =
                failure && (failure->error == VesperError::NotPasted ||
                            failure->error == VesperError::AwaitingKeyboardConsent ||
                            failure->error == VesperError::NotTyped);
            // Example: the user cancelled while the paste was pending. On success or on a
            // kept-text failure the words are still recorded, but the state is left as it is.
            if (!self->state().isProcessing()) {
                // Cancelled, or a new dictation began while the target was
                // awaited: the words are kept, the screen is the new state's.
                vlog(QStringLiteral("Output: fin de l'insertion ignorée — state: ") +
                     self->state().debugDescription());
                if ((!failure || notPasted) && kept)
                    kept();
                return;
            }
            if (failure) {
                vlog(QStringLiteral("Erreur finale: ") + failure->message);
                // Only the three kept-text errors are shown as themselves, along with their chord;
                // any other failure is shown as TranscriptionFailed.
                self->setState(notPasted ? AppState::error(*failure->error, failure->pasteChord)
                                         : AppState::error(VesperError::TranscriptionFailed));
                if (notPasted && kept)
                    kept();
                self->scheduleResetToIdle();
                return;
            }
            self->setState(AppState::success(processed, mode, result.delivered));
            latency::flush();
            // Keys that went out are not a text seen arriving.
            vlog(result.delivered == Delivered::Typed
                     ? QStringLiteral("IA: Texte tapé — arrivée non vérifiée")
                     : QStringLiteral("IA: Texte inséré avec succès ✓"));
            if (kept)
                kept();

            // Back to idle after the hold, unless a new session began meanwhile.
            const quint64 generation = self->m_sessionGeneration;
            QTimer::singleShot(self->m_timings.successDisplay, self.data(), [self, generation] {
                if (self && self->m_sessionGeneration == generation)
                    self->setState(AppState::idle());
            });
        });
}

void AppStateMachine::scheduleResetToIdle()
{
    // Returns to Idle after errorDisplay only if the state is still Error. The timer is tied to
    // this object, so destroying the object cancels it.
    QTimer::singleShot(m_timings.errorDisplay, this, [this] {
        if (state().isError())
            setState(AppState::idle());
    });
}

} // namespace vesper
