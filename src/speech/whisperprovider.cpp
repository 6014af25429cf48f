#include "speech/whisperprovider.h"

#include "core/languages.h"
#include "core/latencytrace.h"
#include "core/vesperlogger.h"
#include "speech/audioconverter.h"
#include "speech/computedevice.h"
#include "speech/cputopology.h"
#include "speech/modelfilecheck.h"

#include <whisper.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <malloc.h>
#include <thread>

namespace vesper {

const char *const WhisperProvider::kFrenchPrompt =
    "Bonjour, voici une dictée en français. Les phrases sont ponctuées correctement, avec des "
    "virgules, des points, et des majuscules appropriées. C'est-à-dire que l'orthographe est "
    "soignée et les accents sont présents.";

const QStringList WhisperProvider::kEmbeddedModelNames{QStringLiteral("ggml-small"),
                                                       QStringLiteral("ggml-base")};

namespace {

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

} // namespace

WhisperProvider::WhisperProvider(QObject *parent)
    : WhisperProvider(QCoreApplication::applicationDirPath(), parent)
{
}

WhisperProvider::WhisperProvider(const QString &applicationDir, QObject *parent)
    : QObject(parent)
    , m_applicationDir(applicationDir)
{
    m_inferencePool.setMaxThreadCount(1);
    m_loadPool.setMaxThreadCount(1);
    loadEmbeddedModel();
}

WhisperProvider::WhisperProvider(ExplicitModel, const QString &modelPath)
{
    m_inferencePool.setMaxThreadCount(1);
    m_loadPool.setMaxThreadCount(1);
    vlog(QStringLiteral("Whisper: Chargement modèle ") + modelPath);
    m_ctx = loadModelFromPath(modelPath);
    m_targetFormatReady.store(true);
}

std::unique_ptr<WhisperProvider> WhisperProvider::withModel(const QString &modelPath)
{
    return std::unique_ptr<WhisperProvider>(new WhisperProvider(ExplicitModel{}, modelPath));
}

WhisperProvider::~WhisperProvider()
{
    // Queued inferences are dropped; a running one finishes first (it holds
    // the model and posts to this object).
    m_inferencePool.clear();
    m_inferencePool.waitForDone();
    m_loadPool.clear();
    m_loadPool.waitForDone();
}

std::vector<WhisperProvider::ModelFolder>
WhisperProvider::embeddedModelFolders(const QString &applicationDir)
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

std::optional<QString> WhisperProvider::embeddedModelPath(const QString &filename) const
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

void WhisperProvider::loadEmbeddedModel()
{
    const auto folders = embeddedModelFolders(m_applicationDir);
    for (const QString &name : kEmbeddedModelNames) {
        for (const ModelFolder &folder : folders) {
            const QString path = folder.path + QLatin1Char('/') + name + QStringLiteral(".bin");
            if (!QFileInfo(path).isFile())
                continue;
            vlog(QStringLiteral("Whisper: Chargement modèle ") + name + QStringLiteral(" depuis ") +
                 folder.origin);
            m_ctx = loadModelFromPath(path);
            m_targetFormatReady.store(true);
            return;
        }
    }
    vlog(QStringLiteral("ERREUR Whisper: Aucun modèle trouvé"));
}

std::shared_ptr<whisper_context> WhisperProvider::loadModelFromPath(const QString &path)
{
    // whisper.cpp trusts the file it is given and may stop the whole process
    // on a damaged one: it only ever sees files that passed the check.
    if (const std::optional<QString> problem = whisperModelFileProblem(path)) {
        vlog(QStringLiteral("ERREUR Whisper: Modèle invalide (%1) : %2").arg(*problem, path));
        vlog(QStringLiteral("ERREUR Whisper: Échec chargement modèle"));
        return nullptr;
    }
    const ComputeDevice &device = computeDevice();
    if (!device.fallback.isEmpty())
        vlog(QStringLiteral("Whisper: %1 — repli sur le CPU").arg(device.fallback));
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = device.gpu;
    params.flash_attn = true;
    const QByteArray file = QFile::encodeName(path);
    whisper_context *raw = whisper_init_from_file_with_params(file.constData(), params);
    QString used = device.name;
    if (!raw && params.use_gpu) {
        vlog(QStringLiteral("Whisper: Échec du chargement sur %1 — repli sur le CPU").arg(used));
        params.use_gpu = false;
        raw = whisper_init_from_file_with_params(file.constData(), params);
        used = QStringLiteral("CPU");
    }
    if (!raw) {
        vlog(QStringLiteral("ERREUR Whisper: Échec chargement modèle"));
        return nullptr;
    }
    vlog(QStringLiteral("Whisper: Modèle chargé ✓ (%1 + Flash Attention)").arg(used));
    return std::shared_ptr<whisper_context>(raw, whisper_free);
}

bool WhisperProvider::switchModel(const QString &path)
{
    vlog(QStringLiteral("Whisper: Changement de modèle → ") + path);
    auto fresh = loadModelFromPath(path);
    m_targetFormatReady.store(true);
    if (!fresh) {
        if (m_ctx)
            vlog(QStringLiteral("Whisper: Modèle précédent conservé"));
        return false;
    }
    // An inference still running keeps its own reference to the old model.
    m_ctx = std::move(fresh);
    return true;
}

void WhisperProvider::switchModelInBackground(const QString &path,
                                              std::function<void(bool loaded)> done)
{
    vlog(QStringLiteral("Whisper: Changement de modèle → ") + path);
    const quint64 generation = ++m_switchGeneration;
    ++m_pendingSwitches;
    // The pool is waited for before this object goes, so the queued call
    // below always has a live receiver.
    m_loadPool.start([this, path, generation, hook = m_beforeBackgroundLoad,
                      done = std::move(done)]() mutable {
        if (hook)
            hook();
        auto fresh = loadModelFromPath(path);
        QMetaObject::invokeMethod(
            this,
            [this, generation, fresh = std::move(fresh), done = std::move(done)]() mutable {
                --m_pendingSwitches;
                m_targetFormatReady.store(true);
                const bool latest = generation == m_switchGeneration;
                const bool loaded = fresh && latest;
                if (loaded)
                    m_ctx = std::move(fresh);
                else if (!fresh && m_ctx)
                    vlog(QStringLiteral("Whisper: Modèle précédent conservé"));
                if (done)
                    done(loaded);
            },
            Qt::QueuedConnection);
    });
}

Outcome WhisperProvider::startTranscription(const QString &language)
{
    if (!isLoaded())
        return Failure::of(VesperError::ModelMissing);
    {
        std::lock_guard lock(m_sampleBufferLock);
        m_sampleBuffer.clear();
        m_converter.reset();
    }
    m_sessionReset = std::make_shared<bool>(false);
    m_sessionLanguage = language;
    vlog(QStringLiteral("Whisper: Session démarrée (langue: ") + language + QLatin1Char(')'));
    return {};
}

void WhisperProvider::processAudioBuffer(const AudioBlock &block)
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
                message = QStringLiteral("ERREUR Whisper: Impossible de créer le convertisseur "
                                         "soxr ") +
                          AudioConverter::describe(block.sampleRate, block.channels) +
                          QStringLiteral(" → ") +
                          AudioConverter::describe(AudioConverter::kTargetRate, 1) +
                          QStringLiteral(" (") + error + QLatin1Char(')');
            } else {
                message = QStringLiteral("Whisper: Converter créé %1Hz → 16000Hz")
                              .arg(static_cast<long long>(block.sampleRate));
            }
        }
        if (m_converter) {
            QString error;
            if (!m_converter->process(block, m_sampleBuffer, &error)) {
                if (!message.isEmpty())
                    vlog(message);
                message = QStringLiteral("ERREUR Whisper: Conversion audio: ") + error;
            }
        }
    }
    if (!message.isEmpty())
        vlog(message);
}

void WhisperProvider::stopTranscription()
{
    std::vector<float> samples;
    QString drainError;
    {
        std::lock_guard lock(m_sampleBufferLock);
        // The resampler holds back the last few milliseconds: let them out.
        if (m_converter && !m_converter->drain(m_sampleBuffer, &drainError))
            drainError = QStringLiteral("ERREUR Whisper: Conversion audio: ") + drainError;
        m_converter.reset();
        samples = m_sampleBuffer;
    }
    latency::mark(latency::Step::LastBlockConverted);
    if (!drainError.isEmpty())
        vlog(drainError);

    const auto count = samples.size();
    const double seconds = static_cast<double>(count) / 16000.0;
    vlog(QStringLiteral("Whisper: Fin capture — %1 samples (%2s)")
             .arg(count)
             .arg(QString::asprintf("%.1f", seconds)));

    std::shared_ptr<bool> wasReset = m_sessionReset;
    if (count <= static_cast<std::size_t>(kTooShortSamples)) {
        vlog(QStringLiteral("Whisper: Audio trop court, ignoré"));
        QMetaObject::invokeMethod(
            this, [this, wasReset] { publishUnlessReset(wasReset, QString(), 0.0f); },
            Qt::QueuedConnection);
        return;
    }

    std::shared_ptr<whisper_context> ctx = m_ctx;
    m_inferencePool.start([this, ctx, wasReset, samples = std::move(samples),
                           language = m_sessionLanguage] {
        if (!ctx)
            return; // no model: the caller's time-out ends the session
        latency::mark(latency::Step::InferenceStarted);
        const InferenceOutcome outcome = runInference(ctx.get(), samples, language);
        latency::mark(latency::Step::InferenceDone);
        if (outcome.status != 0) {
            vlog(QStringLiteral("ERREUR Whisper: whisper_full retourné %1").arg(outcome.status));
            QMetaObject::invokeMethod(
                this, [this, wasReset] { publishUnlessReset(wasReset, QString(), 0.0f); },
                Qt::QueuedConnection);
            return;
        }
        {
            std::lock_guard lock(m_lastOutcomeLock);
            m_lastOutcome = outcome;
        }
        vlog(QStringLiteral("Whisper: [%1s] \"%2\"")
                 .arg(QString::asprintf("%.2f", outcome.seconds), outcome.text));
        QMetaObject::invokeMethod(
            this,
            [this, wasReset, text = outcome.text] { publishUnlessReset(wasReset, text, 1.0f); },
            Qt::QueuedConnection);
        // The inference's temporary allocations (per-thread heaps included)
        // go back to the system rather than stay with an idle process.
        ::malloc_trim(0);
    });
}

void WhisperProvider::reset()
{
    {
        std::lock_guard lock(m_sampleBufferLock);
        m_sampleBuffer.clear();
        m_converter.reset();
    }
    // The session ends here: a transcription of it still under way is dropped.
    *m_sessionReset = true;
    m_sessionReset = std::make_shared<bool>(false);
    m_result.set(std::nullopt);
}

void WhisperProvider::publish(const QString &text, float confidence)
{
    m_result.set(TranscriptionResult{text, true, confidence});
}

void WhisperProvider::publishUnlessReset(const std::shared_ptr<bool> &wasReset, const QString &text,
                                         float confidence)
{
    if (*wasReset)
        return;
    publish(text, confidence);
}

std::size_t WhisperProvider::bufferedSampleCount() const
{
    std::lock_guard lock(m_sampleBufferLock);
    return m_sampleBuffer.size();
}

InferenceOutcome WhisperProvider::lastOutcome() const
{
    std::lock_guard lock(m_lastOutcomeLock);
    return m_lastOutcome;
}

void WhisperProvider::waitForInference()
{
    m_inferencePool.waitForDone();
}

int WhisperProvider::inferenceThreads()
{
    // On the CPU every physical core helps (a hyper-thread of a busy core
    // only slows the others); a GPU does the heavy work with a few.
    static const int threads = [] {
        const int cores = availablePhysicalCores();
        return computeDevice().gpu ? std::min(cores, kPreferredThreads) : cores;
    }();
    return threads;
}

const char *WhisperProvider::promptFor(const QString &languageCode)
{
    return isFrenchLanguage(languageCode) ? kFrenchPrompt : nullptr;
}

whisper_full_params WhisperProvider::fullParams(const char *language, const char *prompt)
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.beam_search.beam_size = 5;
    params.n_threads = inferenceThreads();
    params.n_max_text_ctx = 64;
    params.translate = false;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.initial_prompt = prompt;
    params.carry_initial_prompt = true;
    params.language = language;
    params.suppress_blank = true;
    params.suppress_nst = false;
    params.temperature = 0.0f;
    params.temperature_inc = 0.2f;
    params.entropy_thold = 2.4f;
    params.no_speech_thold = 0.6f;
    return params;
}

QString WhisperProvider::joinSegments(const std::vector<const char *> &segments)
{
    QByteArray joined;
    for (const char *segment : segments) {
        if (segment)
            joined += segment;
    }
    return QString::fromUtf8(joined).trimmed();
}

InferenceOutcome WhisperProvider::runInference(whisper_context *ctx,
                                               const std::vector<float> &samples,
                                               const QString &languageCode)
{
    InferenceOutcome outcome;
    const whisper_full_params params =
        fullParams(whisperLanguageFor(languageCode), promptFor(languageCode));
    QElapsedTimer timer;
    timer.start();
    outcome.language = QString::fromLatin1(params.language);
    outcome.prompt = QString::fromUtf8(params.initial_prompt);
    outcome.status = whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size()));
    outcome.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (outcome.status != 0)
        return outcome;
    std::vector<const char *> segments;
    const int n = whisper_full_n_segments(ctx);
    for (int i = 0; i < n; ++i)
        segments.push_back(whisper_full_get_segment_text(ctx, i));
    outcome.text = joinSegments(segments);
    return outcome;
}

} // namespace vesper
