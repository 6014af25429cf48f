/*
 * Carries each dictation take from capture to a published text. startTranscription opens a session
 * with its own shared Fate, processAudioBuffer appends blocks and queues a pause check on the
 * owner thread that may cut parts, and stopTranscription routes what remains to the server, the
 * last part, the waiting list or a whole-take inference. handOver is the single path to the model
 * thread, where the silence gate and then the engine or server run. Results return through
 * postResult and deliver on the owner thread, filtered by the Fate that reset or giveUp may have
 * rewritten meanwhile. m_sessionOpen, m_inferencesInFlight and m_waiting together feed modelInUse.
 */
#include "speech/speechprovider.h"

#include "audio/silencegate.h"
#include "core/latencytrace.h"
#include "core/vesperlogger.h"
#include "speech/silencephrases.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QScopeGuard>

#include <malloc.h>

namespace vesper {

namespace {

/// How the transcription server's log lines start.
const QString kServerName = QStringLiteral("Serveur");

} // namespace

SpeechProvider::SpeechProvider(QString engine, SpeechModelLoader loader, QString applicationDir,
                               QObject *parent)
    : ModelHost(engine, std::move(loader), std::move(applicationDir), parent)
    , m_take(engine)
{
}

SpeechProvider::~SpeechProvider()
{
    // The work under way on the model thread uses this object to its end.
    stopWork();
}

bool SpeechProvider::modelInUse() const
{
    // The model counts as busy while a session records, while any hand-over has not been reported
    // back to the owner thread, or while takes wait for a model.
    return m_sessionOpen || m_inferencesInFlight > 0 || !m_waiting.empty();
}

void SpeechProvider::modelSettled(bool replaced)
{
    // A model replaced during a session gets its working memory held again, unless the server is
    // active; then any takes that waited for a model are handed over.
    if (replaced && m_sessionOpen)
        holdState(!m_server.isActive());
    takeWaitingTakes();
}

Outcome SpeechProvider::startTranscription(const QString &language)
{
    // Fails only when nothing could transcribe: no loaded model, none loading, and no active
    // server.
    if (!isLoaded() && !isSwitchingModel() && !m_server.isActive())
        return Failure::of(VesperError::ModelMissing);
    if (m_server.isActive())
        m_take.acceptSound(); // the server needs no model here
    reloadIfUnloaded();
    m_take.start(PartScheduler::firstCheck(), PartScheduler::checkStep());
    m_parts.begin();
    // A fresh Fate for each session: hand-overs capture this shared pointer, so endSession can
    // change what becomes of work already in flight without touching the next session.
    m_sessionFate = std::make_shared<Fate>(Fate::Publish);
    m_sessionLanguage = language;
    vlog(engine() + QStringLiteral(": Session démarrée (langue: ") + language + QLatin1Char(')'));
    m_sessionOpen = true;
    // The working memory is made while the user speaks; the server needs none.
    holdState(!m_server.isActive());
    return {};
}

void SpeechProvider::processAudioBuffer(const AudioBlock &block)
{
    // A non-zero count from append queues a pause check with that count; zero queues nothing.
    if (const std::size_t available = m_take.append(block)) {
        // Judged on the owner thread: the capture thread only appends.
        QMetaObject::invokeMethod(
            this, [this, available] { lookForPause(available); }, Qt::QueuedConnection);
    }
}

void SpeechProvider::stopTranscription()
{
    QString drainError;
    std::vector<float> samples = m_take.finish(&drainError);
    latency::mark(latency::Step::LastBlockConverted);
    // Recording is over, but the take's inference may still run; from here modelInUse relies on
    // m_inferencesInFlight and m_waiting.
    m_sessionOpen = false;
    if (!drainError.isEmpty())
        vlog(QStringLiteral("ERREUR %1: Conversion audio: ").arg(engine()) + drainError);

    const auto count = samples.size();
    // Samples are 16 kHz mono, so 48000 samples log as 3.0s.
    const double seconds = static_cast<double>(count) / 16000.0;
    vlog(QStringLiteral("%1: Fin capture — %2 samples (%3s)")
             .arg(engine())
             .arg(count)
             .arg(QString::asprintf("%.1f", seconds)));

    // A take too short to hear still publishes an empty final text through the session's fate, so
    // a waiting caller gets an answer, and lets the working memory go.
    if (!SilenceGate::worthHearing(count)) {
        vlog(engine() + QStringLiteral(": Audio trop court, ignoré"));
        postResult(m_sessionFate, QString(), 0.0f);
        releaseStateWhenIdle();
        return;
    }
    // Marked toServer so handOver passes no local model: the silence gate still runs on the model
    // thread before sendToServer.
    if (m_server.isActive()) {
        handOver({.samples = std::move(samples),
                  .language = m_sessionLanguage,
                  .fate = m_sessionFate,
                  .toServer = true});
        return;
    }
    if (m_parts.isParted() && model()) {
        // The earlier parts are transcribed or on their way: only the rest
        // remains. The language guard may need the whole take again.
        std::vector<float> whole;
        // The copy must be made before the samples are moved into the last part, and only when the
        // guard watches this model, because finishPartedTake hears take.whole again.
        if (m_guard.watches(*model()))
            whole = samples;
        PartScheduler::Part last = m_parts.lastPart(std::move(samples));
        handOver({.samples = std::move(last.samples),
                  .language = m_sessionLanguage,
                  .fate = m_sessionFate,
                  .parted = last.take,
                  .part = last.number,
                  .last = true,
                  .whole = std::move(whole)});
        return;
    }
    if (!model()) {
        // The model is still loading: the take waits for it.
        if (isSwitchingModel())
            vlog(engine() + QStringLiteral(": Modèle en cours de chargement — la dictée attend"));
        m_waiting.push_back({std::move(samples), m_sessionLanguage, m_sessionFate});
        // With no model loading either, takeWaitingTakes runs at once and, finding no model, logs
        // an error and publishes an empty result for this take.
        if (isSwitchingModel())
            m_modelLoading.set(true);
        else
            takeWaitingTakes();
        return;
    }
    handOver({.samples = std::move(samples), .language = m_sessionLanguage, .fate = m_sessionFate});
}

void SpeechProvider::lookForPause(std::size_t available)
{
    // A take for the server goes whole: the server has its own pace.
    if (!m_sessionOpen || !model() || m_server.isActive())
        return;
    // m_partMinimum, when set, replaces the engine's minimum part length; cut gives no part when
    // none can be taken yet, and each finished part that is not the last re-runs this check from
    // handOver.
    std::optional<PartScheduler::Part> part =
        m_parts.cut(m_take, available, m_partMinimum.value_or(model()->partMinimum()));
    if (!part)
        return;
    handOver({.samples = std::move(part->samples),
              .language = m_sessionLanguage,
              .fate = m_sessionFate,
              .parted = part->take,
              .part = part->number,
              .last = false});
}

void SpeechProvider::handOver(Handover take)
{
    // A server hand-over carries no model, which selects the server branch on the model thread; a
    // local one holds the current model by shared pointer, keeping it alive across a model switch.
    std::shared_ptr<SpeechModel> local = take.toServer ? nullptr : model();
    progress().tick();
    // Paired with the decrement in inferenceFinished, reached through the scope guard below
    // whatever path the model thread takes.
    ++m_inferencesInFlight;
    // Prompt terms, guard and hook are copied at hand-over time, so later setter calls on the
    // owner thread do not touch what the model thread reads.
    runOnModelThread([this, engineModel = std::move(local), take = std::move(take),
                      terms = m_promptTerms, guard = m_guard, hook = m_beforeInference]() mutable {
        // However it ends, the owner thread hears of it after its result; the
        // end of a part before the last lets the next one be cut.
        const auto finished = qScopeGuard([this, parted = take.parted, last = take.last] {
            QMetaObject::invokeMethod(
                this,
                [this, parted, last] {
                    inferenceFinished();
                    // Only a finished part that is not the last, and that partDone accepts,
                    // triggers the next cut, using how much of the take is buffered by then.
                    if (parted && !last && m_parts.partDone(parted))
                        lookForPause(m_take.size());
                },
                Qt::QueuedConnection);
        });
        // A part is heard while the rest of its take is transcribed and when
        // it is long enough; a whole take was judged long enough already.
        std::optional<QString> previousText;
        bool heard = true;
        if (take.parted) {
            previousText = take.parted->textSoFar();
            // A part with no text so far, or too short, is not transcribed, yet a last part still
            // closes its take below.
            heard = previousText && SilenceGate::worthHearing(take.samples.size());
        }
        // The hook runs only before a local inference, never for a server take or an unheard part.
        if (heard && engineModel && hook)
            hook();
        // The one gate: what of the take reaches the engine or the server.
        const bool voice =
            heard &&
            SilenceGate::keepVoice(engineModel ? engineModel->engine() : kServerName, take.samples);
        if (take.parted) {
            if (voice)
                transcribePart(*engineModel, take, *previousText, terms);
            // The last part closes the take even when its own sound was silent, so the text joined
            // from earlier parts is still published.
            if (take.last)
                finishPartedTake(*engineModel, take, terms, guard);
        } else if (!voice) {
            // A whole take with no voice publishes an empty text with no confidence.
            postResult(take.fate, QString(), 0.0f);
        } else if (!engineModel) {
            // The server request starts on the owner thread; sendToServer counts it again on its
            // own, while this hand-over's count ends through the scope guard.
            QMetaObject::invokeMethod(
                this,
                [this, samples = std::move(take.samples), language = take.language,
                 fate = take.fate]() mutable { sendToServer(std::move(samples), language, fate); },
                Qt::QueuedConnection);
        } else {
            transcribeWhole(*engineModel, take, terms, guard);
        }
    });
}

void SpeechProvider::transcribeWhole(SpeechModel &model, Handover &take, const QStringList &terms,
                                     const LanguageGuard &guard)
{
    // Made while the user spoke, unless the take was shorter than that.
    prepareLogged(model);
    progress().tick();
    latency::mark(latency::Step::InferenceStarted);
    model.setPromptTerms(terms);
    // The computing clock covers both the inference and any second hearing by the guard, and stops
    // before logging and delivery.
    std::optional<ProgressClock::Computing> computing(std::in_place, progress());
    InferenceOutcome outcome = model.transcribe(take.samples, take.language, progress());
    std::optional<LanguageGuard::Heard> again;
    // The guard is asked only after a successful inference; its outcome then replaces the first
    // one entirely.
    if (outcome.status == 0) {
        again =
            guard.hearAgain(model, outcome.text, take.samples, take.language, terms, progress());
        if (again)
            outcome = again->outcome;
    }
    computing.reset();
    // Logs name the model whose text is delivered, which is the guard's model when it heard the
    // take again.
    const SpeechModel &used = again ? *again->model : model;
    latency::mark(latency::Step::InferenceDone);
    outcome.samples = take.samples.size();
    progress().tick();
    if (outcome.status != 0) {
        vlog(QStringLiteral("ERREUR %1: %2 retourné %3")
                 .arg(used.engine(), used.entryPoint())
                 .arg(outcome.status));
        // A failed inference publishes an empty text with zero confidence; the last outcome kept
        // for diagnostics stays the previous success.
        postResult(take.fate, QString(), 0.0f);
    } else {
        keepOutcome(outcome);
        vlog(QStringLiteral("%1: [%2s] \"%3\"")
                 .arg(used.engine(), QString::asprintf("%.2f", outcome.seconds), outcome.text));
        postResult(take.fate, withoutSilencePhrase(used.engine(), outcome.text), 1.0f);
    }
    // The inference's temporary allocations (per-thread heaps included) go
    // back to the system rather than stay with an idle process; once the
    // result is on its way, so the paste never waits for it (a few ms).
    ::malloc_trim(0);
}

void SpeechProvider::transcribePart(SpeechModel &model, Handover &take, const QString &previousText,
                                    const QStringList &terms)
{
    prepareLogged(model);
    progress().tick();
    if (take.last)
        latency::mark(latency::Step::InferenceStarted);
    model.setPromptTerms(terms);
    std::optional<ProgressClock::Computing> computing(std::in_place, progress());
    InferenceOutcome outcome =
        model.transcribePart(take.samples, take.language, previousText, progress());
    computing.reset();
    outcome.samples = take.samples.size();
    progress().tick();
    if (outcome.status != 0) {
        vlog(QStringLiteral("ERREUR %1: %2 retourné %3 (partie %4)")
                 .arg(model.engine(), model.entryPoint())
                 .arg(outcome.status)
                 .arg(take.part));
        // Marks the whole take as failed; finishPartedTake then finds closed->failed and publishes
        // no text.
        take.parted->fail();
        return;
    }
    vlog(QStringLiteral("%1: Partie %2 [%3s] \"%4\"")
             .arg(model.engine())
             .arg(take.part)
             .arg(QString::asprintf("%.2f", outcome.seconds), outcome.text));
    // A silence phrase is removed before the part joins the take's text, so it never shows up
    // inside the joined result.
    outcome.text = withoutSilencePhrase(model.engine(), outcome.text);
    keepOutcome(outcome);
    take.parted->addPart(outcome.text);
}

void SpeechProvider::finishPartedTake(const SpeechModel &model, Handover &take,
                                      const QStringList &terms, const LanguageGuard &guard)
{
    latency::mark(latency::Step::InferenceDone);
    // close gives nothing when closePartedTake already closed the take at the session's end.
    const std::optional<PartedTake::Closed> closed = take.parted->close();
    if (!closed)
        return; // its text went out when the session ended
    QString text = closed->text;
    if (closed->failed) {
        vlog(QStringLiteral("%1: Partie en échec — texte déjà transcrit gardé dans "
                            "l'historique : \"%2\"")
                 .arg(model.engine(), text));
        QMetaObject::invokeMethod(
            this,
            [this, fate = take.fate, text] {
                // The fate is read on the owner thread when this runs, so a reset that lands
                // before it still keeps the text out of the history.
                if (*fate != Fate::Drop)
                    m_keptText.set(TranscriptionResult{text, true, 1.0f});
            },
            Qt::QueuedConnection);
        postResult(take.fate, QString(), 0.0f);
    } else {
        // The guard judges the joined text and hears the whole take again.
        std::optional<ProgressClock::Computing> computing(std::in_place, progress());
        // take.whole is empty when the guard did not watch the model at stopTranscription time.
        auto again = guard.hearAgain(model, text, take.whole, take.language, terms, progress());
        computing.reset();
        if (again) {
            InferenceOutcome &outcome = again->outcome;
            outcome.samples = take.whole.size();
            vlog(QStringLiteral("%1: [%2s] \"%3\"")
                     .arg(again->model->engine(), QString::asprintf("%.2f", outcome.seconds),
                          outcome.text));
            // The joined text was already filtered part by part; only the re-heard text is checked
            // here, without a log line.
            text =
                SilencePhrases::builtIn().isSilencePhrase(outcome.text) ? QString() : outcome.text;
            keepOutcome(outcome);
        }
        postResult(take.fate, text, 1.0f);
    }
    ::malloc_trim(0);
}

void SpeechProvider::sendToServer(std::vector<float> samples, const QString &language,
                                  SessionFate fate)
{
    ++m_inferencesInFlight;
    // Shared so that every copy of the [=] callback sees one buffer, from which the local fallback
    // can move the samples.
    auto take = std::make_shared<std::vector<float>>(std::move(samples));
    QElapsedTimer timer;
    timer.start();
    m_server.transcribe(*take, language, progress(), [=, this](ServerAnswer answer) {
        // Paired with the increment at the top of this method.
        --m_inferencesInFlight;
        if (*fate == Fate::Drop) {
            // The dictation was cancelled meanwhile: nothing to transcribe here either.
            releaseStateWhenIdle();
            return;
        }
        if (answer.failure == ServerFailure::None) {
            vlog(QStringLiteral("%1: [%2s] \"%3\"")
                     .arg(kServerName, QString::asprintf("%.2f", timer.elapsed() / 1000.0),
                          answer.text));
            deliver(fate, withoutSilencePhrase(kServerName, answer.text), 1.0f);
            releaseStateWhenIdle();
            return;
        }
        // Whatever went wrong, the words are not lost while a local model can
        // take them: the take is transcribed here.
        const QString reason = serverFailureMessage(answer);
        // Falls back locally when a model is loaded or on its way; if it is still loading, the
        // take joins the waiting list.
        if (model() || isSwitchingModel()) {
            vlog(QStringLiteral("ERREUR Serveur: %1 — transcription locale").arg(reason));
            Q_EMIT serverNotice(reason + QStringLiteral(" — transcription locale"));
            if (model()) {
                handOver({.samples = std::move(*take), .language = language, .fate = fate});
            } else {
                m_waiting.push_back({std::move(*take), language, fate});
                m_modelLoading.set(true);
            }
        } else {
            vlog(QStringLiteral("ERREUR Serveur: %1 — aucun modèle local, dictée non transcrite")
                     .arg(reason));
            Q_EMIT serverNotice(reason + QStringLiteral(" — aucun modèle local"));
            deliver(fate, QString(), 0.0f);
        }
        // Runs after every non-dropped outcome, fallback included, once the in-flight count is
        // down.
        releaseStateWhenIdle();
    });
}

void SpeechProvider::takeWaitingTakes()
{
    // Nothing waits, or a model is still loading: modelSettled calls this again once it has
    // settled.
    if (m_waiting.empty() || (!model() && isSwitchingModel()))
        return;
    // m_waiting is emptied before the loop, so takes are handed over or answered once each.
    std::vector<WaitingTake> takes = std::exchange(m_waiting, {});
    for (WaitingTake &take : takes) {
        if (model()) {
            handOver(
                {.samples = std::move(take.samples), .language = take.language, .fate = take.fate});
        } else {
            vlog(QStringLiteral("ERREUR %1: Aucun modèle chargé — dictée non transcrite")
                     .arg(engine()));
            postResult(take.fate, QString(), 0.0f);
        }
    }
    if (m_modelLoading.value())
        m_modelLoading.set(false);
    releaseStateWhenIdle();
}

void SpeechProvider::closePartedTake(Fate fate)
{
    // drop detaches the current parted take; a null result means the session was not parted.
    const std::shared_ptr<PartedTake> take = m_parts.drop();
    if (!take)
        return;
    const std::optional<PartedTake::Closed> closed = take->close();
    if (!closed)
        return; // its result is on its way and follows the session's fate
    // A time-out publishes the text so far as a late result; any other fate, reset included, only
    // keeps it in the history.
    if (fate == Fate::PublishLate) {
        vlog(QStringLiteral("%1: Délai dépassé — texte déjà transcrit : \"%2\"")
                 .arg(engine(), closed->text));
        m_lateResults.set(TranscriptionResult{closed->text, true, 1.0f});
    } else {
        vlog(QStringLiteral("%1: Dictée annulée — texte déjà transcrit gardé dans "
                            "l'historique : \"%2\"")
                 .arg(engine(), closed->text));
        m_keptText.set(TranscriptionResult{closed->text, true, 1.0f});
    }
}

QString SpeechProvider::withoutSilencePhrase(const QString &engine, const QString &text)
{
    // An empty text passes through unchanged and unlogged.
    if (text.isEmpty() || !SilencePhrases::builtIn().isSilencePhrase(text))
        return text;
    vlog(QStringLiteral("%1: Phrase de silence écartée : \"%2\"").arg(engine, text));
    return QString();
}

void SpeechProvider::keepOutcome(const InferenceOutcome &outcome)
{
    // keepOutcome runs on the model thread while lastOutcome may be read from another, hence the
    // lock on both sides.
    std::lock_guard lock(m_lastOutcomeLock);
    m_lastOutcome = outcome;
}

InferenceOutcome SpeechProvider::lastOutcome() const
{
    std::lock_guard lock(m_lastOutcomeLock);
    return m_lastOutcome;
}

void SpeechProvider::inferenceFinished()
{
    --m_inferencesInFlight;
    releaseStateWhenIdle();
}

void SpeechProvider::postResult(const SessionFate &fate, const QString &text, float confidence)
{
    // Queued so deliver always runs on the owner thread, where the fate is written by endSession.
    QMetaObject::invokeMethod(
        this, [this, fate, text, confidence] { deliver(fate, text, confidence); },
        Qt::QueuedConnection);
}

void SpeechProvider::deliver(const SessionFate &fate, const QString &text, float confidence)
{
    // The fate is read at delivery, not at hand-over, so a session reset meanwhile drops this
    // result.
    switch (*fate) {
    case Fate::Publish:
        m_result.set(TranscriptionResult{text, true, confidence});
        break;
    case Fate::PublishLate:
        m_lateResults.set(TranscriptionResult{text, true, confidence});
        break;
    case Fate::Drop:
        break;
    }
}

void SpeechProvider::endSession(Fate fate)
{
    // The parted take is closed with the new fate before it is written to the shared fate, so its
    // text so far goes out once, here, and finishPartedTake later finds it closed.
    m_take.clear();
    closePartedTake(fate);
    *m_sessionFate = fate;
    m_sessionFate = std::make_shared<Fate>(Fate::Publish);
    m_sessionOpen = false;
    if (fate == Fate::Drop) {
        // A dropped take that waits for its model is forgotten at once.
        std::erase_if(m_waiting, [](const WaitingTake &take) { return *take.fate == Fate::Drop; });
    }
    if (m_modelLoading.value())
        m_modelLoading.set(false);
    // Clears the published result so the next session starts with none.
    m_result.set(std::nullopt);
    releaseStateWhenIdle();
}

void SpeechProvider::reset()
{
    // The session ends here: a transcription of it still under way is dropped.
    endSession(Fate::Drop);
}

void SpeechProvider::giveUp()
{
    endSession(Fate::PublishLate);
}

} // namespace vesper
