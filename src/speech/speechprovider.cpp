#include "speech/speechprovider.h"

#include "core/latencytrace.h"
#include "core/vesperlogger.h"
#include "audio/audioconverter.h"
#include "speech/segmentjoin.h"
#include "speech/silencephrases.h"
#include "audio/voiceactivity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopeGuard>

#include <malloc.h>

namespace vesper {

namespace {

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

/// Makes `model`'s working memory (inference thread), saying how long it took.
void prepareLogged(SpeechModel &model)
{
    QElapsedTimer timer;
    timer.start();
    if (model.prepare())
        vlog(QStringLiteral("%1: Mémoire de calcul prête (%2 ms)")
                 .arg(model.engine())
                 .arg(timer.elapsed()));
}

/// Parakeet chooses the language itself: when its text is clearly in another
/// language than the session's and the guard has a Whisper model, the take
/// is heard again by Whisper (inference thread). That model and its outcome,
/// or nothing.
std::optional<std::pair<std::shared_ptr<SpeechModel>, InferenceOutcome>>
hearAgainInLanguage(const SpeechModel &model, const QString &text,
                    const std::vector<float> &samples, const QString &language,
                    const WhisperModelSource &guard, const QStringList &terms,
                    ProgressClock &progress)
{
    if (!guard || model.engine() != QLatin1String("Parakeet"))
        return std::nullopt;
    std::shared_ptr<SpeechModel> whisper = modelForLanguageMismatch(text, language, guard);
    if (!whisper)
        return std::nullopt;
    whisper->setPromptTerms(terms);
    InferenceOutcome again = whisper->transcribe(samples, language, progress);
    whisper->release();
    if (again.status != 0)
        return std::nullopt;
    return std::pair{std::move(whisper), std::move(again)};
}

} // namespace

SpeechProvider::SpeechProvider(QString engine, SpeechModelLoader loader, QString applicationDir,
                               QObject *parent)
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_loader(std::move(loader))
    , m_applicationDir(std::move(applicationDir))
{
    m_inferencePool.setMaxThreadCount(1);
    m_loadPool.setMaxThreadCount(1);
    m_stateKeepAlive.setSingleShot(true);
    m_stateKeepAlive.setInterval(kStateKeepAlive);
    connect(&m_stateKeepAlive, &QTimer::timeout, this, &SpeechProvider::releaseState);
    m_unloadTimer.setSingleShot(true);
    connect(&m_unloadTimer, &QTimer::timeout, this, &SpeechProvider::unloadForIdle);
}

SpeechProvider::~SpeechProvider()
{
    // Queued inferences are dropped; a running one finishes first (it holds
    // the model and posts to this object).
    m_inferencePool.clear();
    m_inferencePool.waitForDone();
    m_loadPool.clear();
    m_loadPool.waitForDone();
}

QString SpeechProvider::engine() const
{
    return m_model ? m_model->engine() : m_engine;
}

std::vector<SpeechProvider::ModelFolder>
SpeechProvider::embeddedModelFolders(const QString &applicationDir)
{
    if (applicationDir.isEmpty())
        return {};
    const QString base = QDir::cleanPath(applicationDir + QStringLiteral("/.."));
    return {
        {base + QStringLiteral("/share/vesper/models"), QStringLiteral("bundle")},
        {base + QStringLiteral("/Resources"), QStringLiteral("Resources")},
        {base + QStringLiteral("/models"), QStringLiteral("Resources")},
    };
}

std::optional<QString> SpeechProvider::embeddedModelPath(const QString &filename) const
{
    if (!isPlainFileName(filename))
        return std::nullopt;
    for (const ModelFolder &folder : embeddedModelFolders(m_applicationDir)) {
        const QString path = folder.path + QLatin1Char('/') + filename;
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

void SpeechProvider::setModel(std::shared_ptr<SpeechModel> model)
{
    m_targetFormatReady.store(true);
    if (model) {
        // An inference still running keeps its own reference to the old model.
        m_model = std::move(model);
        m_unloadedPath.clear();
        m_progress.tick();
        if (m_sessionOpen)
            prepareState();
    }
    takeWaitingTakes();
}

bool SpeechProvider::switchModel(const QString &path)
{
    vlog(engine() + QStringLiteral(": Changement de modèle → ") + path);
    auto fresh = loadModel(path);
    const bool loaded = static_cast<bool>(fresh);
    if (loaded)
        m_modelPath = path;
    if (!loaded && m_model)
        vlog(engine() + QStringLiteral(": Modèle précédent conservé"));
    setModel(std::move(fresh));
    return loaded;
}

void SpeechProvider::switchModelInBackground(const QString &path,
                                             std::function<void(bool loaded)> done)
{
    vlog(engine() + QStringLiteral(": Changement de modèle → ") + path);
    const quint64 generation = ++m_switchGeneration;
    ++m_pendingSwitches;
    // Sound is kept from now on: a session may start before the model is ready.
    m_targetFormatReady.store(true);
    // The pool is waited for before this object goes, so the queued call
    // below always has a live receiver.
    m_loadPool.start(
        [this, path, generation, hook = m_beforeBackgroundLoad, done = std::move(done)]() mutable {
            if (hook)
                hook();
            // The model crosses to the owner thread under a lock of ours, not
            // only through Qt's event queue, so race checkers see the hand-over too.
            auto handover = std::make_shared<ModelHandover>();
            {
                auto loaded = loadModel(path);
                std::lock_guard lock(handover->mutex);
                handover->model = std::move(loaded);
            }
            QMetaObject::invokeMethod(
                this,
                [this, path, generation, handover, done = std::move(done)]() mutable {
                    std::shared_ptr<SpeechModel> fresh;
                    {
                        std::lock_guard lock(handover->mutex);
                        fresh = std::move(handover->model);
                    }
                    --m_pendingSwitches;
                    const bool latest = generation == m_switchGeneration;
                    const bool loaded = fresh && latest;
                    if (!fresh && m_model)
                        vlog(engine() + QStringLiteral(": Modèle précédent conservé"));
                    if (loaded)
                        m_modelPath = path;
                    setModel(loaded ? std::move(fresh) : nullptr);
                    if (done)
                        done(loaded);
                },
                Qt::QueuedConnection);
        });
}

Outcome SpeechProvider::startTranscription(const QString &language)
{
    if (!isLoaded() && !isSwitchingModel() && !m_server.isActive())
        return Failure::of(VesperError::ModelMissing);
    if (m_server.isActive())
        m_targetFormatReady.store(true); // the server needs no model here
    if (isUnloadedForIdle() && !isSwitchingModel()) {
        // Loaded again while the user speaks; a take that ends sooner waits.
        vlog(engine() + QStringLiteral(": Rechargement du modèle libéré"));
        const QString path = std::exchange(m_unloadedPath, QString());
        switchModelInBackground(path, {});
    }
    {
        std::lock_guard lock(m_sampleBufferLock);
        m_sampleBuffer.clear();
        m_converter.reset();
        m_nextPauseCheck =
            static_cast<std::size_t>(AudioConverter::kTargetRate * kPartMinimum.count() / 1000);
    }
    m_partedTake.reset();
    m_partStart = 0;
    m_partUnderWay = false;
    m_sessionFate = std::make_shared<Fate>(Fate::Publish);
    m_sessionLanguage = language;
    vlog(engine() + QStringLiteral(": Session démarrée (langue: ") + language + QLatin1Char(')'));
    m_sessionOpen = true;
    prepareState();
    return {};
}

void SpeechProvider::prepareState()
{
    m_stateKeepAlive.stop();
    m_unloadTimer.stop();
    if (!m_model || m_server.isActive())
        return; // the take's inference makes it once the model is there
    m_inferencePool.start([model = m_model] { prepareLogged(*model); });
}

void SpeechProvider::releaseStateWhenIdle()
{
    if (m_sessionOpen || m_inferencesInFlight > 0 || !m_waiting.empty())
        return;
    m_stateKeepAlive.start();
    if (m_unloadTimer.interval() > 0 && m_model && !m_modelPath.isEmpty())
        m_unloadTimer.start();
}

void SpeechProvider::setUnloadIdleTime(std::chrono::milliseconds idle)
{
    m_unloadTimer.stop();
    m_unloadTimer.setInterval(idle);
    releaseStateWhenIdle();
}

void SpeechProvider::unloadForIdle()
{
    if (m_sessionOpen || m_inferencesInFlight > 0 || !m_waiting.empty() || !m_model ||
        m_modelPath.isEmpty() || isSwitchingModel())
        return;
    m_stateKeepAlive.stop();
    vlog(QStringLiteral("%1: Modèle libéré après %2 min sans dictée")
             .arg(m_model->engine())
             .arg(std::chrono::duration_cast<std::chrono::minutes>(
                      m_unloadTimer.intervalAsDuration())
                      .count()));
    m_unloadedPath = m_modelPath;
    // Its memory goes back on the inference thread, after anything queued there.
    m_inferencePool.start([model = std::move(m_model)]() mutable {
        model->release();
        model.reset();
        ::malloc_trim(0);
    });
}

void SpeechProvider::releaseState()
{
    if (m_sessionOpen || m_inferencesInFlight > 0 || !m_waiting.empty() || !m_model)
        return;
    // On the inference thread, after anything queued there.
    m_inferencePool.start([model = m_model] {
        if (!model->release())
            return;
        ::malloc_trim(0);
        vlog(model->engine() + QStringLiteral(": Mémoire de calcul libérée"));
    });
}

void SpeechProvider::inferenceFinished()
{
    --m_inferencesInFlight;
    releaseStateWhenIdle();
}

void SpeechProvider::processAudioBuffer(const AudioBlock &block)
{
    if (!m_targetFormatReady.load())
        return;
    if (!(block.sampleRate > 0.0) || block.channels <= 0 || block.frameLength <= 0 ||
        block.stride < block.channels ||
        block.samples.size() < static_cast<std::size_t>(block.frameLength - 1) *
                                       static_cast<std::size_t>(block.stride) +
                                   static_cast<std::size_t>(block.channels))
        return;

    QString message;
    std::size_t available = 0;
    {
        std::lock_guard lock(m_sampleBufferLock);
        if (m_converter && m_converter->inputRate() != block.sampleRate) {
            // The capture format changed mid-session: finish the old stream first.
            m_converter->drain(m_sampleBuffer);
            m_converter.reset();
        }
        if (!m_converter) {
            QString error;
            m_converter = AudioConverter::create(block.sampleRate, &error);
            if (!m_converter) {
                message = QStringLiteral("ERREUR %1: Impossible de créer le convertisseur soxr ")
                              .arg(m_engine) +
                          AudioConverter::describe(block.sampleRate, block.channels) +
                          QStringLiteral(" → ") +
                          AudioConverter::describe(AudioConverter::kTargetRate, 1) +
                          QStringLiteral(" (") + error + QLatin1Char(')');
            } else {
                message = QStringLiteral("%1: Converter créé %2Hz → 16000Hz")
                              .arg(m_engine)
                              .arg(static_cast<long long>(block.sampleRate));
            }
        }
        if (m_converter) {
            QString error;
            if (!m_converter->process(block, m_sampleBuffer, &error)) {
                if (!message.isEmpty())
                    vlog(message);
                message = QStringLiteral("ERREUR %1: Conversion audio: ").arg(m_engine) + error;
            }
        }
        if (m_nextPauseCheck > 0 && m_sampleBuffer.size() >= m_nextPauseCheck) {
            available = m_sampleBuffer.size();
            m_nextPauseCheck = available + static_cast<std::size_t>(AudioConverter::kTargetRate *
                                                                    kPauseCheckStep.count() / 1000);
        }
    }
    if (!message.isEmpty())
        vlog(message);
    if (available > 0) {
        // Judged on the owner thread: the capture thread only appends.
        QMetaObject::invokeMethod(
            this, [this, available] { lookForPause(available); }, Qt::QueuedConnection);
    }
}

void SpeechProvider::stopTranscription()
{
    std::vector<float> samples;
    QString drainError;
    {
        std::lock_guard lock(m_sampleBufferLock);
        // The resampler holds back the last few milliseconds: let them out.
        if (m_converter && !m_converter->drain(m_sampleBuffer, &drainError))
            drainError = QStringLiteral("ERREUR %1: Conversion audio: ").arg(engine()) + drainError;
        m_converter.reset();
        m_nextPauseCheck = 0;
        samples = m_sampleBuffer;
    }
    latency::mark(latency::Step::LastBlockConverted);
    m_sessionOpen = false;
    if (!drainError.isEmpty())
        vlog(drainError);

    const auto count = samples.size();
    const double seconds = static_cast<double>(count) / 16000.0;
    vlog(QStringLiteral("%1: Fin capture — %2 samples (%3s)")
             .arg(engine())
             .arg(count)
             .arg(QString::asprintf("%.1f", seconds)));

    if (count <= static_cast<std::size_t>(kTooShortSamples)) {
        vlog(engine() + QStringLiteral(": Audio trop court, ignoré"));
        postResult(m_sessionFate, QString(), 0.0f);
        releaseStateWhenIdle();
        return;
    }
    if (m_server.isActive()) {
        sendToServer(std::move(samples), m_sessionLanguage, m_sessionFate);
        return;
    }
    if (m_partedTake && m_model) {
        // The earlier parts are transcribed or on their way: only the rest
        // remains. The language guard may need the whole take again.
        std::vector<float> whole;
        if (m_languageGuard && m_model->engine() == QLatin1String("Parakeet"))
            whole = samples;
        samples.erase(samples.begin(),
                      samples.begin() + static_cast<std::ptrdiff_t>(std::min(m_partStart, count)));
        startPart(std::move(samples), true, std::move(whole));
        return;
    }
    if (!m_model) {
        // The model is still loading: the take waits for it.
        if (isSwitchingModel())
            vlog(engine() + QStringLiteral(": Modèle en cours de chargement — la dictée attend"));
        m_waiting.push_back({std::move(samples), m_sessionLanguage, m_sessionFate});
        if (isSwitchingModel())
            m_modelLoading.set(true);
        else
            takeWaitingTakes();
        return;
    }
    startInference(std::move(samples), m_sessionLanguage, m_sessionFate);
}

void SpeechProvider::lookForPause(std::size_t available)
{
    // A take for the server goes whole: the server has its own pace. While a
    // part is transcribed the sound gathers; its end looks again.
    if (!m_sessionOpen || !m_model || m_server.isActive() || m_partUnderWay)
        return;
    std::vector<float> pending;
    {
        std::lock_guard lock(m_sampleBufferLock);
        if (available > m_sampleBuffer.size() || available <= m_partStart)
            return;
        pending.assign(m_sampleBuffer.begin() + static_cast<std::ptrdiff_t>(m_partStart),
                       m_sampleBuffer.begin() + static_cast<std::ptrdiff_t>(available));
    }
    const auto cut = findPause(pending, kPartPause, m_partMinimum.value_or(m_model->partMinimum()),
                               kPartMaximum, static_cast<int>(AudioConverter::kTargetRate));
    if (!cut)
        return;
    pending.resize(*cut);
    m_partStart += *cut;
    if (!m_partedTake)
        m_partedTake = std::make_shared<PartedTake>();
    m_partUnderWay = true;
    startPart(std::move(pending), false);
}

void SpeechProvider::partFinished(const std::shared_ptr<PartedTake> &take)
{
    if (take != m_partedTake)
        return; // a take already over
    m_partUnderWay = false;
    std::size_t available = 0;
    {
        std::lock_guard lock(m_sampleBufferLock);
        available = m_sampleBuffer.size();
    }
    lookForPause(available);
}

void SpeechProvider::startPart(std::vector<float> samples, bool last, std::vector<float> whole)
{
    std::shared_ptr<SpeechModel> model = m_model;
    std::shared_ptr<PartedTake> take = m_partedTake;
    const int number = ++take->parts;
    m_progress.tick();
    ++m_inferencesInFlight;
    m_inferencePool.start([this, model, take, number, last, fate = m_sessionFate,
                           language = m_sessionLanguage, samples = std::move(samples),
                           whole = std::move(whole), terms = m_promptTerms, guard = m_languageGuard,
                           hook = m_beforeInference]() mutable {
        const auto finished = qScopeGuard([this, take, last] {
            QMetaObject::invokeMethod(
                this,
                [this, take, last] {
                    inferenceFinished();
                    if (!last)
                        partFinished(take);
                },
                Qt::QueuedConnection);
        });
        QString previous;
        bool skip = false;
        {
            std::lock_guard lock(take->mutex);
            skip = take->closed || take->failed;
            previous = take->text;
        }
        if (!skip && samples.size() > static_cast<std::size_t>(kTooShortSamples)) {
            if (hook)
                hook();
            if (keepSpeech(model->engine(), samples)) {
                prepareLogged(*model);
                m_progress.tick();
                if (last)
                    latency::mark(latency::Step::InferenceStarted);
                model->setPromptTerms(terms);
                InferenceOutcome outcome =
                    model->transcribePart(samples, language, previous, m_progress);
                outcome.samples = samples.size();
                m_progress.tick();
                const bool failed = outcome.status != 0;
                if (failed) {
                    vlog(QStringLiteral("ERREUR %1: %2 retourné %3 (partie %4)")
                             .arg(model->engine(), model->entryPoint())
                             .arg(outcome.status)
                             .arg(number));
                } else {
                    vlog(QStringLiteral("%1: Partie %2 [%3s] \"%4\"")
                             .arg(model->engine())
                             .arg(number)
                             .arg(QString::asprintf("%.2f", outcome.seconds), outcome.text));
                    if (!outcome.text.isEmpty() &&
                        SilencePhrases::builtIn().isSilencePhrase(outcome.text)) {
                        vlog(QStringLiteral("%1: Phrase de silence écartée : \"%2\"")
                                 .arg(model->engine(), outcome.text));
                        outcome.text.clear();
                    }
                    std::lock_guard lock(m_lastOutcomeLock);
                    m_lastOutcome = outcome;
                }
                std::lock_guard lock(take->mutex);
                if (failed)
                    take->failed = true;
                else
                    take->text = joinTakeParts(take->text, outcome.text);
            }
        }
        if (!last)
            return;
        latency::mark(latency::Step::InferenceDone);
        QString text;
        bool failed = false;
        {
            std::lock_guard lock(take->mutex);
            if (take->closed)
                return;
            take->closed = true;
            text = take->text;
            failed = take->failed;
        }
        if (failed) {
            vlog(QStringLiteral("%1: Partie en échec — texte déjà transcrit gardé dans "
                                "l'historique : \"%2\"")
                     .arg(model->engine(), text));
            QMetaObject::invokeMethod(
                this,
                [this, fate, text] {
                    if (*fate != Fate::Drop)
                        m_keptText.set(TranscriptionResult{text, true, 1.0f});
                },
                Qt::QueuedConnection);
            postResult(fate, QString(), 0.0f);
        } else {
            // The guard judges the joined text and hears the whole take again.
            if (auto again =
                    hearAgainInLanguage(*model, text, whole, language, guard, terms, m_progress)) {
                auto &[whisper, outcome] = *again;
                outcome.samples = whole.size();
                vlog(QStringLiteral("%1: [%2s] \"%3\"")
                         .arg(whisper->engine(), QString::asprintf("%.2f", outcome.seconds),
                              outcome.text));
                text = SilencePhrases::builtIn().isSilencePhrase(outcome.text) ? QString()
                                                                               : outcome.text;
                std::lock_guard lock(m_lastOutcomeLock);
                m_lastOutcome = outcome;
            }
            postResult(fate, text, 1.0f);
        }
        ::malloc_trim(0);
    });
}

void SpeechProvider::closePartedTake(Fate fate)
{
    const std::shared_ptr<PartedTake> take = std::exchange(m_partedTake, nullptr);
    if (!take)
        return;
    QString text;
    {
        std::lock_guard lock(take->mutex);
        if (take->closed)
            return; // its result is on its way and follows the session's fate
        take->closed = true;
        text = take->text;
    }
    if (fate == Fate::PublishLate) {
        vlog(QStringLiteral("%1: Délai dépassé — texte déjà transcrit : \"%2\"")
                 .arg(engine(), text));
        m_lateResults.set(TranscriptionResult{text, true, 1.0f});
    } else {
        vlog(QStringLiteral("%1: Dictée annulée — texte déjà transcrit gardé dans "
                            "l'historique : \"%2\"")
                 .arg(engine(), text));
        m_keptText.set(TranscriptionResult{text, true, 1.0f});
    }
}

void SpeechProvider::takeWaitingTakes()
{
    if (m_waiting.empty() || (!m_model && isSwitchingModel()))
        return;
    std::vector<WaitingTake> takes = std::exchange(m_waiting, {});
    for (WaitingTake &take : takes) {
        if (m_model) {
            startInference(std::move(take.samples), take.language, take.fate);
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

void SpeechProvider::sendToServer(std::vector<float> samples, const QString &language,
                                  SessionFate fate)
{
    static const QString kEngine = QStringLiteral("Serveur");
    if (!keepSpeech(kEngine, samples)) {
        postResult(fate, QString(), 0.0f);
        releaseStateWhenIdle();
        return;
    }
    ++m_inferencesInFlight;
    auto take = std::make_shared<std::vector<float>>(std::move(samples));
    QElapsedTimer timer;
    timer.start();
    m_server.transcribe(*take, language, m_progress, [=, this](ServerAnswer answer) {
        --m_inferencesInFlight;
        if (*fate == Fate::Drop) {
            // The dictation was cancelled meanwhile: nothing to transcribe here either.
            releaseStateWhenIdle();
            return;
        }
        if (answer.failure == ServerFailure::None) {
            vlog(QStringLiteral("%1: [%2s] \"%3\"")
                     .arg(kEngine, QString::asprintf("%.2f", timer.elapsed() / 1000.0),
                          answer.text));
            if (!answer.text.isEmpty() && SilencePhrases::builtIn().isSilencePhrase(answer.text)) {
                vlog(QStringLiteral("%1: Phrase de silence écartée : \"%2\"")
                         .arg(kEngine, answer.text));
                answer.text.clear();
            }
            deliver(fate, answer.text, 1.0f);
            releaseStateWhenIdle();
            return;
        }
        // Whatever went wrong, the words are not lost while a local model can
        // take them: the take is transcribed here.
        const QString reason = serverFailureMessage(answer);
        if (m_model || isSwitchingModel()) {
            vlog(QStringLiteral("ERREUR Serveur: %1 — transcription locale").arg(reason));
            Q_EMIT serverNotice(reason + QStringLiteral(" — transcription locale"));
            if (m_model) {
                startInference(std::move(*take), language, fate);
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
        releaseStateWhenIdle();
    });
}

void SpeechProvider::startInference(std::vector<float> samples, const QString &language,
                                    SessionFate fate)
{
    std::shared_ptr<SpeechModel> model = m_model;
    m_progress.tick();
    ++m_inferencesInFlight;
    m_inferencePool.start([this, model, fate, samples = std::move(samples), language,
                           terms = m_promptTerms, guard = m_languageGuard,
                           hook = m_beforeInference]() mutable {
        // However the inference ends, the owner thread hears of it after its result.
        const auto finished = qScopeGuard([this] {
            QMetaObject::invokeMethod(
                this, [this] { inferenceFinished(); }, Qt::QueuedConnection);
        });
        if (hook)
            hook();
        if (!keepSpeech(model->engine(), samples)) {
            postResult(fate, QString(), 0.0f);
            return;
        }
        // Made while the user spoke, unless the take was shorter than that.
        prepareLogged(*model);
        m_progress.tick();
        latency::mark(latency::Step::InferenceStarted);
        model->setPromptTerms(terms);
        InferenceOutcome outcome = model->transcribe(samples, language, m_progress);
        std::shared_ptr<SpeechModel> used = model;
        if (outcome.status == 0) {
            if (auto again = hearAgainInLanguage(*model, outcome.text, samples, language, guard,
                                                 terms, m_progress)) {
                used = std::move(again->first);
                outcome = std::move(again->second);
            }
        }
        latency::mark(latency::Step::InferenceDone);
        outcome.samples = samples.size();
        m_progress.tick();
        publishOutcome(*used, std::move(outcome), fate);
        // The inference's temporary allocations (per-thread heaps included)
        // go back to the system rather than stay with an idle process; once
        // the result is on its way, so the paste never waits for it (a few
        // milliseconds).
        ::malloc_trim(0);
    });
}

void SpeechProvider::publishOutcome(const SpeechModel &model, InferenceOutcome outcome,
                                    SessionFate fate)
{
    if (outcome.status != 0) {
        vlog(QStringLiteral("ERREUR %1: %2 retourné %3")
                 .arg(model.engine(), model.entryPoint())
                 .arg(outcome.status));
        postResult(fate, QString(), 0.0f);
        return;
    }
    {
        std::lock_guard lock(m_lastOutcomeLock);
        m_lastOutcome = outcome;
    }
    vlog(QStringLiteral("%1: [%2s] \"%3\"")
             .arg(model.engine(), QString::asprintf("%.2f", outcome.seconds), outcome.text));
    if (!outcome.text.isEmpty() && SilencePhrases::builtIn().isSilencePhrase(outcome.text)) {
        vlog(QStringLiteral("%1: Phrase de silence écartée : \"%2\"")
                 .arg(model.engine(), outcome.text));
        outcome.text.clear();
    }
    postResult(fate, outcome.text, 1.0f);
}

bool SpeechProvider::keepSpeech(const QString &engine, std::vector<float> &samples)
{
    const VoiceActivity voice =
        detectVoiceActivity(samples, static_cast<int>(AudioConverter::kTargetRate));
    if (!voice.hasSpeech) {
        vlog(QStringLiteral("%1: Aucune voix détectée (bruit de fond %2 dBFS, seuil %3 dBFS) "
                            "— rien envoyé à %1")
                 .arg(engine, QString::asprintf("%.0f", voice.noiseFloorDbfs),
                      QString::asprintf("%.0f", voice.thresholdDbfs)));
        return false;
    }
    const std::size_t total = samples.size();
    if (voice.begin > 0 || voice.end < total) {
        const auto seconds = [](std::size_t n) {
            return QString::asprintf("%.2f", static_cast<double>(n) / AudioConverter::kTargetRate);
        };
        vlog(QStringLiteral("%1: Silence coupé — %2 s au début, %3 s à la fin (%4 samples "
                            "gardés sur %5)")
                 .arg(engine, seconds(voice.begin), seconds(total - voice.end))
                 .arg(voice.end - voice.begin)
                 .arg(total));
        samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(voice.end), samples.end());
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(voice.begin));
    }
    return true;
}

void SpeechProvider::postResult(const SessionFate &fate, const QString &text, float confidence)
{
    QMetaObject::invokeMethod(
        this, [this, fate, text, confidence] { deliver(fate, text, confidence); },
        Qt::QueuedConnection);
}

void SpeechProvider::deliver(const SessionFate &fate, const QString &text, float confidence)
{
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
    {
        std::lock_guard lock(m_sampleBufferLock);
        m_sampleBuffer.clear();
        m_converter.reset();
        m_nextPauseCheck = 0;
    }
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

std::size_t SpeechProvider::bufferedSampleCount() const
{
    std::lock_guard lock(m_sampleBufferLock);
    return m_sampleBuffer.size();
}

InferenceOutcome SpeechProvider::lastOutcome() const
{
    std::lock_guard lock(m_lastOutcomeLock);
    return m_lastOutcome;
}

void SpeechProvider::waitForInference()
{
    m_inferencePool.waitForDone();
}

} // namespace vesper
