#include "speech/engines/sphinxspeechprovider.h"

#include "core/vesperlogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>

#include <pocketsphinx.h>
#include <soxr.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <utility>

#ifndef VESPER_POCKETSPHINX_MODEL_DIR
#define VESPER_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace vesper {

namespace {

// The files of one language model, in the layout of the system's packages:
// <root>/<tag>/<tag> (acoustic model), <root>/<tag>/<tag>.lm.bin,
// <root>/<tag>/cmudict-<tag>.dict, where <tag> is the lower-case locale.
struct ModelFiles {
    QString dir;
    QString acoustic;
    QString languageModel;
    QString dictionary;
};

std::optional<ModelFiles> modelFilesFor(const QString &language, const QString &modelRoot)
{
    // A locale identifier only ("en-US", "en_US", "fr-FR"): nothing that could
    // lead the look-up out of the models' folder.
    static const QRegularExpression localePattern(
        QStringLiteral("^[A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{2,8})*$"));
    if (!localePattern.match(language).hasMatch())
        return std::nullopt;
    const QString tag = language.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    const QDir root(modelRoot.isEmpty() ? SphinxSpeechProvider::defaultModelRoot() : modelRoot);
    ModelFiles files;
    files.dir = root.filePath(tag);
    files.acoustic = files.dir + QLatin1Char('/') + tag;
    files.languageModel = files.dir + QLatin1Char('/') + tag + QStringLiteral(".lm.bin");
    files.dictionary = files.dir + QStringLiteral("/cmudict-") + tag + QStringLiteral(".dict");
    if (!QFileInfo(files.acoustic).isDir() || !QFileInfo(files.languageModel).isFile() ||
        !QFileInfo(files.dictionary).isFile())
        return std::nullopt;
    return files;
}

} // namespace

// Capture format → 16 kHz mono 16-bit, with the resampler's state carried from
// block to block. Channels are averaged first (the resampler does not mix).
class SphinxSpeechProvider::Converter
{
public:
    explicit Converter(double inputRate)
        : m_inputRate(inputRate)
    {
        // Dithered 16-bit output (the library's default): the decoder copes
        // badly with stretches of exact digital silence.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        m_soxr = soxr_create(inputRate, kRecognizerSampleRate, 1, &error, &io, &quality, nullptr);
        if (error)
            m_soxr = nullptr;
    }
    ~Converter()
    {
        if (m_soxr)
            soxr_delete(m_soxr);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool isValid() const { return m_soxr != nullptr; }
    double inputRate() const { return m_inputRate; }

    /// Appends the converted samples of `block` to `out`.
    void convert(const AudioBlock &block, std::vector<std::int16_t> &out)
    {
        const auto frames = static_cast<std::size_t>(block.frameLength);
        m_mono.resize(frames);
        const float scale = 1.0f / static_cast<float>(block.channels);
        for (int f = 0; f < block.frameLength; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < block.channels; ++c)
                sum += block.sample(f, c);
            m_mono[static_cast<std::size_t>(f)] = sum * scale;
        }
        const float *in = m_mono.data();
        std::size_t left = frames;
        const std::size_t chunk =
            frames * kRecognizerSampleRate / static_cast<std::size_t>(m_inputRate) + 512;
        for (;;) {
            const std::size_t start = out.size();
            out.resize(start + chunk);
            std::size_t used = 0;
            std::size_t made = 0;
            const soxr_error_t error =
                soxr_process(m_soxr, in, left, &used, out.data() + start, chunk, &made);
            out.resize(start + made);
            in += used;
            left -= used;
            if (error || (left == 0 && made < chunk) || (used == 0 && made == 0))
                return;
        }
    }

    /// Appends what the resampler still holds back (end of the audio).
    void drain(std::vector<std::int16_t> &out)
    {
        constexpr std::size_t chunk = 4096;
        for (;;) {
            const std::size_t start = out.size();
            out.resize(start + chunk);
            std::size_t made = 0;
            const soxr_error_t error =
                soxr_process(m_soxr, nullptr, 0, nullptr, out.data() + start, chunk, &made);
            out.resize(start + made);
            if (error || made < chunk)
                return;
        }
    }

private:
    double m_inputRate;
    soxr_t m_soxr = nullptr;
    std::vector<float> m_mono;
};

// Silence fed to the decoder at the start of each utterance.
constexpr double kLeadInSeconds = 0.3;

// A microphone's silence: triangular noise of one step either side of zero
// (exact zeros are not silence to the decoder). Fixed seed: reproducible.
std::vector<std::int16_t> quietNoise(std::size_t count)
{
    std::minstd_rand random(1);
    std::uniform_int_distribution<int> step(0, 1);
    std::vector<std::int16_t> samples(count);
    for (auto &sample : samples)
        sample = static_cast<std::int16_t>(step(random) - step(random));
    return samples;
}

// One loaded PocketSphinx decoder. Used only on the recognition thread.
class SphinxSpeechProvider::Recognizer
{
public:
    static std::unique_ptr<Recognizer> load(const ModelFiles &files)
    {
        // The library reports on standard error by default; Vesper has its own log.
        static std::once_flag quiet;
        std::call_once(quiet, [] { err_set_logfp(nullptr); });

        const QByteArray acoustic = QFile::encodeName(files.acoustic);
        const QByteArray languageModel = QFile::encodeName(files.languageModel);
        const QByteArray dictionary = QFile::encodeName(files.dictionary);
        cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(),
                                       "-lm", languageModel.constData(), "-dict",
                                       dictionary.constData(), static_cast<const char *>(nullptr));
        if (!config)
            return nullptr;
        ps_decoder_t *decoder = ps_init(config);
        cmd_ln_free_r(config); // the decoder keeps its own reference
        if (!decoder)
            return nullptr;
        return std::unique_ptr<Recognizer>(new Recognizer(decoder));
    }
    ~Recognizer() { ps_free(m_decoder); }
    Recognizer(const Recognizer &) = delete;
    Recognizer &operator=(const Recognizer &) = delete;

    /// Starts an utterance with a moment of silence: the decoder needs some
    /// audio before the first word to settle (feature context, voice
    /// detection), without which a capture that opens on speech loses its
    /// first word ("hello world" spoken at once decodes as "oh world").
    bool startUtterance()
    {
        m_inUtterance = ps_start_utt(m_decoder) == 0;
        if (m_inUtterance) {
            static const std::vector<std::int16_t> leadIn =
                quietNoise(static_cast<std::size_t>(kRecognizerSampleRate * kLeadInSeconds));
            ps_process_raw(m_decoder, leadIn.data(), leadIn.size(), FALSE, FALSE);
        }
        return m_inUtterance;
    }
    void process(const std::vector<std::int16_t> &samples)
    {
        if (m_inUtterance && !samples.empty())
            ps_process_raw(m_decoder, samples.data(), samples.size(), FALSE, FALSE);
    }
    void endUtterance()
    {
        if (m_inUtterance)
            ps_end_utt(m_decoder);
        m_inUtterance = false;
    }
    QString hypothesis() const
    {
        int32 score = 0;
        const char *hyp = ps_get_hyp(m_decoder, &score);
        return hyp ? QString::fromUtf8(hyp).simplified() : QString();
    }
    /// Posterior probability of the last recognised word, 0 when there is none.
    float lastWordConfidence() const
    {
        float confidence = 0.0f;
        logmath_t *logmath = ps_get_logmath(m_decoder);
        for (ps_seg_t *seg = ps_seg_iter(m_decoder); seg; seg = ps_seg_next(seg)) {
            const char *word = ps_seg_word(seg);
            if (!word || *word == '<' || *word == '[') // silence and fillers
                continue;
            int32 acoustic = 0;
            int32 language = 0;
            int32 backoff = 0;
            const double p = logmath_exp(logmath, ps_seg_prob(seg, &acoustic, &language, &backoff));
            confidence = std::isfinite(p) ? static_cast<float>(std::clamp(p, 0.0, 1.0)) : 0.0f;
        }
        return confidence;
    }

private:
    explicit Recognizer(ps_decoder_t *decoder)
        : m_decoder(decoder)
    {
    }
    ps_decoder_t *m_decoder;
    bool m_inUtterance = false;
};

SphinxSpeechProvider::SphinxSpeechProvider(QString modelRoot, QObject *parent)
    : QObject(parent)
    , m_modelRoot(std::move(modelRoot))
{
    m_worker = std::thread([this] { runWorker(); });
}

SphinxSpeechProvider::~SphinxSpeechProvider()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_quit = true;
        m_queue.clear();
    }
    m_queueChanged.notify_all();
    m_worker.join();
    // Results already posted to the main thread die with this QObject.
}

QString SphinxSpeechProvider::defaultModelRoot()
{
    return QStringLiteral(VESPER_POCKETSPHINX_MODEL_DIR);
}

bool SphinxSpeechProvider::hasRecognizer(const QString &language, const QString &modelRoot)
{
    return modelFilesFor(language, modelRoot).has_value();
}

Outcome SphinxSpeechProvider::startTranscription(const QString &language)
{
    reset();
    const std::uint64_t session = ++m_session;
    const auto files = modelFilesFor(language, m_modelRoot);
    if (!files) {
        // No recogniser: the session takes no audio and publishes nothing.
        vlog(QStringLiteral("Speech: Aucun modèle de reconnaissance pour la langue ") + language);
        return Outcome::success();
    }
    std::lock_guard lock(m_captureMutex);
    // Queued under the capture lock, so the session's start precedes its audio.
    enqueue(Job{Job::Kind::Start, session, files->dir, {}});
    m_capturing = true;
    m_captureSession = session;
    m_converter.reset();
    return Outcome::success();
}

void SphinxSpeechProvider::processAudioBuffer(const AudioBlock &block)
{
    // A block the converter cannot read safely is dropped.
    if (!(block.sampleRate >= 1000.0 && block.sampleRate <= 768000.0) || block.channels < 1 ||
        block.frameLength < 1 || block.stride < block.channels ||
        block.samples.size() < static_cast<std::size_t>(block.frameLength - 1) *
                                       static_cast<std::size_t>(block.stride) +
                                   static_cast<std::size_t>(block.channels))
        return;

    std::lock_guard lock(m_captureMutex);
    if (!m_capturing)
        return;
    std::vector<std::int16_t> samples;
    if (m_converter && m_converter->inputRate() != block.sampleRate) {
        m_converter->drain(samples);
        m_converter.reset();
    }
    if (!m_converter) {
        m_converter = std::make_unique<Converter>(block.sampleRate);
        if (!m_converter->isValid()) {
            m_converter.reset();
            return;
        }
    }
    m_converter->convert(block, samples);
    if (!samples.empty())
        enqueue(Job{Job::Kind::Audio, m_captureSession, {}, std::move(samples)});
}

void SphinxSpeechProvider::stopTranscription()
{
    std::lock_guard lock(m_captureMutex);
    if (!m_capturing)
        return;
    std::vector<std::int16_t> tail;
    if (m_converter)
        m_converter->drain(tail);
    if (!tail.empty())
        enqueue(Job{Job::Kind::Audio, m_captureSession, {}, std::move(tail)});
    enqueue(Job{Job::Kind::Stop, m_captureSession, {}, {}});
    m_capturing = false;
    m_converter.reset();
}

void SphinxSpeechProvider::reset()
{
    const std::uint64_t session = ++m_session;
    {
        std::lock_guard lock(m_captureMutex);
        m_capturing = false;
        m_converter.reset();
        // Lets the recognition thread end an utterance left open at once.
        enqueue(Job{Job::Kind::Cancel, session, {}, {}});
    }
    m_result = std::nullopt;
}

void SphinxSpeechProvider::enqueue(Job job)
{
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(job));
    }
    m_queueChanged.notify_one();
}

void SphinxSpeechProvider::publish(std::uint64_t session, TranscriptionResult result)
{
    QMetaObject::invokeMethod(
        this,
        [this, session, result = std::move(result)] {
            if (m_session.load() == session)
                m_result = result;
        },
        Qt::QueuedConnection);
}

void SphinxSpeechProvider::runWorker()
{
    std::map<QString, std::unique_ptr<Recognizer>> loaded; // by model folder
    Recognizer *active = nullptr;
    std::uint64_t activeSession = 0;
    QString lastPartial;

    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueChanged.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                break;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }

        // Work of a session that was reset or replaced is dropped.
        const std::uint64_t current = m_session.load();
        if (active && activeSession != current) {
            active->endUtterance();
            active = nullptr;
        }
        if (job.session != current)
            continue;

        switch (job.kind) {
        case Job::Kind::Start: {
            auto &recognizer = loaded[job.modelDir];
            if (!recognizer) {
                const QString tag = QFileInfo(job.modelDir).fileName();
                if (const auto files = modelFilesFor(tag, QFileInfo(job.modelDir).path()))
                    recognizer = Recognizer::load(*files);
                if (recognizer) {
                    vlog(QStringLiteral("Speech: Modèle chargé ✓ (") + job.modelDir +
                         QLatin1Char(')'));
                } else {
                    vlog(QStringLiteral("ERREUR Speech: Échec chargement modèle ") + job.modelDir);
                    loaded.erase(job.modelDir);
                    break;
                }
            }
            if (recognizer->startUtterance()) {
                active = recognizer.get();
                activeSession = job.session;
                lastPartial.clear();
            }
            break;
        }
        case Job::Kind::Audio:
            if (active) {
                active->process(job.audio);
                const QString hypothesis = active->hypothesis();
                if (!hypothesis.isEmpty() && hypothesis != lastPartial) {
                    lastPartial = hypothesis;
                    publish(job.session, TranscriptionResult{hypothesis, false, 0.0f});
                }
            }
            break;
        case Job::Kind::Stop:
            if (active) {
                active->endUtterance();
                const QString text = active->hypothesis();
                const float confidence = text.isEmpty() ? 0.0f : active->lastWordConfidence();
                publish(job.session, TranscriptionResult{text, true, confidence});
                active = nullptr;
            }
            break;
        case Job::Kind::Cancel:
            break;
        }
    }
    if (active)
        active->endUtterance();
}

} // namespace vesper
