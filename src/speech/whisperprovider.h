#pragma once

#include "core/services.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct whisper_context;
struct whisper_full_params;

namespace vesper {

class AudioConverter;

/// What one whisper_full run gave.
struct InferenceOutcome {
    int status = 0;          ///< whisper_full's return value (0 = success)
    QString text;            ///< segments joined and trimmed
    double seconds = 0.0;    ///< wall-clock time of whisper_full
    QString language;        ///< the language Whisper was told to decode
    QString prompt;          ///< the initial prompt it was given ("" for none)
    std::size_t samples = 0; ///< how many 16 kHz samples it was given
};

/// Local Whisper transcription (whisper.cpp) of one dictation at a time.
///
/// Threads: construction, switchModel, startTranscription, stopTranscription,
/// reset and every assignment of `result` happen on the thread that owns the
/// object (the main thread); processAudioBuffer runs on the capture thread;
/// whisper_full runs on a private one-thread pool, so two inferences never
/// share the context at once. The one lock guards the sample buffer and the
/// session's resampler together, so a new session, a drain and the capture
/// thread always see the resampler in a consistent state. A model is shared
/// with the inference that uses it: switching models never frees one that an
/// inference is still reading.
class WhisperProvider : public QObject, public TranscriptionServiceProtocol, public SpeechModelHost
{
    Q_OBJECT
public:
    static constexpr int kTooShortSamples = 1600; ///< ≤ 0.1 s at 16 kHz is ignored
    static constexpr int kPreferredThreads = 4;
    static const char *const kFrenchPrompt;
    /// The embedded models, in the order they are looked for.
    static const QStringList kEmbeddedModelNames;

    /// Looks for the embedded model next to the running executable.
    explicit WhisperProvider(QObject *parent = nullptr);
    /// Looks for the embedded model relative to `applicationDir` (the folder
    /// of the executable).
    explicit WhisperProvider(const QString &applicationDir, QObject *parent = nullptr);
    /// Loads the model file at `modelPath` instead of any embedded one.
    static std::unique_ptr<WhisperProvider> withModel(const QString &modelPath);
    ~WhisperProvider() override;

    // TranscriptionServiceProtocol
    Observable<std::optional<TranscriptionResult>> &resultPublisher() override { return m_result; }
    Outcome startTranscription(const QString &language) override;
    void processAudioBuffer(const AudioBlock &block) override;
    void stopTranscription() override;
    void reset() override;

    /// Loads `path` in place of the current model. When the file does not
    /// load, the current model stays in use. Returns whether it loaded.
    bool switchModel(const QString &path);
    /// The same, with the file read on a worker thread: the current model
    /// keeps serving sessions until the new one is ready. `done` runs on the
    /// owner thread with whether it loaded; when another switch was asked
    /// for meanwhile, only the latest one takes effect (`done` of an
    /// overtaken one still runs, with false).
    void switchModelInBackground(const QString &path,
                                 std::function<void(bool loaded)> done) override;
    /// Runs on the loading thread before each background load reads its file
    /// (tests hold a load there to see what happens meanwhile).
    void setBeforeBackgroundLoad(std::function<void()> hook)
    {
        m_beforeBackgroundLoad = std::move(hook);
    }
    /// Whether a background switch is under way.
    bool isSwitchingModel() const { return m_pendingSwitches > 0; }
    bool isLoaded() const override { return static_cast<bool>(m_ctx); }
    /// Path of the model file `filename` (e.g. "ggml-small.bin") shipped with
    /// the application, if present.
    std::optional<QString> embeddedModelPath(const QString &filename) const override;

    /// Folders searched for embedded models, with the word the log uses for each.
    struct ModelFolder {
        QString path;
        QString origin; // "bundle" or "Resources"
    };
    static std::vector<ModelFolder> embeddedModelFolders(const QString &applicationDir);

    /// The physical cores this process may use; at most 4 when a GPU does
    /// the heavy work.
    static int inferenceThreads();
    /// The decoding parameters of every transcription in `language` (a
    /// Whisper code such as "fr"); `prompt` (may be null) must outlive their use.
    static whisper_full_params fullParams(const char *language, const char *prompt);
    /// The initial prompt for a stored language code: the French one for
    /// French, none otherwise.
    static const char *promptFor(const QString &languageCode);
    /// Segment texts in order, null ones skipped, nothing in between; then trimmed.
    static QString joinSegments(const std::vector<const char *> &segments);
    /// One transcription of 16 kHz mono samples with fullParams() for the
    /// stored language code `languageCode` ("fr-FR").
    static InferenceOutcome runInference(whisper_context *ctx, const std::vector<float> &samples,
                                         const QString &languageCode = QStringLiteral("fr-FR"));

    /// Samples gathered in the current session so far (16 kHz mono).
    std::size_t bufferedSampleCount() const;
    /// The last successful inference of a session (for diagnostics).
    InferenceOutcome lastOutcome() const;
    /// Blocks until every queued inference has finished (its result may
    /// still be on its way to the owner thread).
    void waitForInference();

    /// Cuts the silence before and after the speech (logged); false, with
    /// the reason logged, when the take holds no speech at all.
    static bool keepSpeech(std::vector<float> &samples);

private:
    struct ExplicitModel {
    };
    WhisperProvider(ExplicitModel, const QString &modelPath);
    void loadEmbeddedModel();
    /// Reads a model file; safe on any thread.
    static std::shared_ptr<whisper_context> loadModelFromPath(const QString &path);
    void publish(const QString &text, float confidence);
    /// Publishes unless the session the result belongs to was reset since.
    void publishUnlessReset(const std::shared_ptr<bool> &wasReset, const QString &text,
                            float confidence);

    Observable<std::optional<TranscriptionResult>> m_result{std::nullopt};
    QString m_applicationDir;
    std::shared_ptr<whisper_context> m_ctx;
    std::atomic<bool> m_targetFormatReady{false};

    mutable std::mutex m_sampleBufferLock; // guards the two below
    std::vector<float> m_sampleBuffer;
    std::unique_ptr<AudioConverter> m_converter;

    /// Set by reset() for the session it ends (owner thread only): a
    /// transcription of that session still under way then publishes nothing.
    std::shared_ptr<bool> m_sessionReset = std::make_shared<bool>(false);

    QThreadPool m_inferencePool;
    /// The language of the current session (stored code).
    QString m_sessionLanguage = QStringLiteral("fr-FR");
    /// Background model loads, one at a time; waited for at destruction.
    /// A model loaded on the load pool, on its way to the main thread.
    struct ModelHandover {
        std::mutex mutex;
        std::shared_ptr<whisper_context> model;
    };
    QThreadPool m_loadPool;
    int m_pendingSwitches = 0;
    std::function<void()> m_beforeBackgroundLoad;
    mutable std::mutex m_lastOutcomeLock;
    InferenceOutcome m_lastOutcome;
    quint64 m_switchGeneration = 0;
};

} // namespace vesper
