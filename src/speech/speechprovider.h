#pragma once

#include "core/services.h"
#include "speech/languageguard.h"
#include "speech/engines/servertranscriber.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vesper {

class AudioConverter;

/// What one inference gave.
struct InferenceOutcome {
    int status = 0;          ///< the engine's return value (0 = success)
    QString text;            ///< segments joined and trimmed
    double seconds = 0.0;    ///< wall-clock time of the inference
    QString language;        ///< the language the engine was told to decode ("" for none)
    QString prompt;          ///< the initial prompt it was given ("" for none)
    std::size_t samples = 0; ///< how many 16 kHz samples it was given
};

/// When an engine last showed that it was working. Ticked from the inference
/// threads (many times a second while a model computes), read on any thread.
class ProgressClock
{
public:
    using Clock = std::chrono::steady_clock;

    void tick() noexcept { m_ticks.store(Clock::now().time_since_epoch().count()); }
    Clock::time_point last() const noexcept
    {
        return Clock::time_point(Clock::duration(m_ticks.load()));
    }
    /// The shape of ggml's abort callback: ticks `clock` and never aborts.
    static bool tickAndContinue(void *clock) noexcept
    {
        static_cast<ProgressClock *>(clock)->tick();
        return false;
    }

private:
    std::atomic<Clock::rep> m_ticks{0};
};

/// One loaded model of a speech engine. `transcribe`, `prepare` and `release`
/// run on one thread at a time; the object lives as long as an inference that
/// uses it.
///
/// Beside its weights a model needs working memory to transcribe (whisper's
/// state: its caches and compute buffers, several times the size of a tiny
/// model's weights). The provider makes it when a take starts and gives it
/// back once the takes are over; `transcribe` makes it itself when it is missing.
class SpeechModel
{
public:
    virtual ~SpeechModel() = default;
    /// Makes the working memory of a transcription if it is not there yet;
    /// true when it was made now, false when it was there or could not be made.
    virtual bool prepare() { return false; }
    /// Frees that working memory; true when there was some.
    virtual bool release() { return false; }
    /// Words the user wants recognised as written, most important first;
    /// given before each transcription (engines without a prompt ignore them).
    virtual void setPromptTerms(const QStringList & /*terms*/) {}
    /// The engine's name, as its log lines start ("Whisper", "Parakeet").
    virtual QString engine() const = 0;
    /// The engine's entry point, as a failure names it ("whisper_full").
    virtual QString entryPoint() const = 0;
    /// The least sound a part of a long take holds before a pause may end it.
    /// An engine whose cost follows the length of the sound takes short parts.
    static constexpr std::chrono::milliseconds kPartMinimum{3000};
    virtual std::chrono::milliseconds partMinimum() const { return kPartMinimum; }
    /// One transcription of 16 kHz mono samples of a dictation in the stored
    /// language code `languageCode` ("fr-FR"); ticks `progress` while it works.
    virtual InferenceOutcome transcribe(const std::vector<float> &samples,
                                        const QString &languageCode, ProgressClock &progress) = 0;
    /// One part of a longer take, cut at a pause, whose earlier parts gave
    /// `previousText`; an engine that can be told what came before is.
    virtual InferenceOutcome transcribePart(const std::vector<float> &samples,
                                            const QString &languageCode,
                                            const QString & /*previousText*/,
                                            ProgressClock &progress)
    {
        return transcribe(samples, languageCode, progress);
    }
};

/// Reads a model file on any thread; null (and a logged reason) when it does not load.
using SpeechModelLoader = std::function<std::shared_ptr<SpeechModel>(const QString &path)>;

/// Local transcription of one dictation at a time, whatever the engine: the
/// sample buffer and its conversion to 16 kHz mono, the one lock, the model
/// loads, the hand-over of a take to inference and the result rules.
///
/// Threads: construction, model switches, startTranscription,
/// stopTranscription, reset, giveUp and every assignment of `result` happen
/// on the thread that owns the object (the main thread); processAudioBuffer
/// runs on the capture thread; inference runs on a private one-thread pool,
/// so two inferences never share a model at once. The one lock guards the
/// sample buffer and the session's resampler together. A model is shared with
/// the inference that uses it: switching never frees one still in use.
///
/// A long take is cut at its pauses while the user speaks: once the engine's
/// `partMinimum` of sound has gathered, a `kPartPause` of quiet the voice
/// detector finds ends a part, which goes to inference at once while the
/// recording goes on; at the end of the take only the last part remains. One
/// part is transcribed at a time: while it is, the sound gathers, and when it
/// is done the next part runs to the last pause so far (at most
/// `kPartMaximum`). An engine slower than speech then gets fewer, longer
/// parts instead of a queue that grows with the take, and Whisper, whose
/// cost is much the same for any part up to its 30 s window, pays it once
/// per part. The parts' texts are joined as they
/// come (`joinTakeParts`). A take with no pause is transcribed in one piece.
/// A cancel or a time-out hands over the text the finished parts gave; a part
/// that fails ends the take with no result and its text so far kept.
///
/// After `setUnloadIdleTime` of idleness the model itself is let go; the next
/// session loads it again at its start, and a take that ends before the load
/// is done waits for it.
///
/// A take ended while its model is still loading waits for it (the
/// `modelLoading` flag says so) and goes to inference as soon as it is ready.
///
/// The model's working memory (`SpeechModel::prepare`) is made on the
/// inference thread as soon as a session starts, while the user speaks, so
/// the take's inference finds it ready; it is freed `kStateKeepAlive` after
/// the last take is over, so a dictation right after another reuses it and an
/// idle process does not hold it.
class SpeechProvider : public QObject, public TranscriptionServiceProtocol, public SpeechModelHost
{
    Q_OBJECT
public:
    static constexpr int kTooShortSamples = 1600; ///< ≤ 0.1 s at 16 kHz is ignored
    /// How long the model's working memory outlives the last take. A take on
    /// a state just made pays for fresh pages and first-use set-up inside the
    /// inference (about 0.1 s with a tiny model here): dictations a minute
    /// apart or closer, as in a burst of dictating, do not.
    static constexpr std::chrono::milliseconds kStateKeepAlive{60000};
    /// The quiet that ends a part of a long take.
    static constexpr std::chrono::milliseconds kPartPause{400};
    /// The least sound a part holds before a pause may end it, unless the
    /// engine asks for more (`SpeechModel::partMinimum`).
    static constexpr std::chrono::milliseconds kPartMinimum = SpeechModel::kPartMinimum;
    /// The most a part holds when the sound has gathered while the engine was
    /// busy: within Whisper's 30 s window.
    static constexpr std::chrono::milliseconds kPartMaximum{25000};
    /// How often (in sound gathered) the take is looked at for a pause.
    static constexpr std::chrono::milliseconds kPauseCheckStep{100};

    /// `engine` starts the log lines until a model is loaded; `loader` reads
    /// model files; `applicationDir` (the executable's folder) is where the
    /// shipped models are looked for. Nothing is loaded yet.
    SpeechProvider(QString engine, SpeechModelLoader loader, QString applicationDir,
                   QObject *parent = nullptr);
    ~SpeechProvider() override;

    // TranscriptionServiceProtocol
    Observable<std::optional<TranscriptionResult>> &resultPublisher() override { return m_result; }
    Outcome startTranscription(const QString &language) override;
    void processAudioBuffer(const AudioBlock &block) override;
    void stopTranscription() override;
    void reset() override;
    void giveUp() override;
    std::chrono::steady_clock::time_point lastProgress() const override
    {
        return m_progress.last();
    }

    /// Loads `path` in place of the current model, on this thread. When the
    /// file does not load, the current model stays in use. Returns whether it loaded.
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
    /// Runs on the inference thread before each inference (tests hold one
    /// there: an engine that makes no progress).
    void setBeforeInference(std::function<void()> hook) { m_beforeInference = std::move(hook); }
    /// Replaces the engine's `partMinimum` (tests: long takes of a few seconds).
    void setPartMinimum(std::optional<std::chrono::milliseconds> minimum)
    {
        m_partMinimum = minimum;
    }
    /// Replaces `kStateKeepAlive` (tests).
    void setStateKeepAlive(std::chrono::milliseconds keepAlive)
    {
        m_stateKeepAlive.setInterval(keepAlive);
    }
    /// How long the model stays loaded once no take needs it; zero keeps it.
    void setUnloadIdleTime(std::chrono::milliseconds idle);
    /// Whether the model was let go for idleness (it loads again at the next session).
    bool isUnloadedForIdle() const { return !m_unloadedPath.isEmpty() && !m_model; }
    /// After each Parakeet take whose text is in another language than the
    /// session's, the take is transcribed again with the model `whisper`
    /// gives, and that text is delivered (owner thread, before the takes).
    void setLanguageGuard(WhisperModelSource whisper) { m_languageGuard = std::move(whisper); }
    /// Words offered to the engine from the next take on (owner thread).
    void setPromptTerms(QStringList terms) { m_promptTerms = std::move(terms); }
    /// Whether a background switch is under way.
    bool isSwitchingModel() const { return m_pendingSwitches > 0; }
    /// A model is loaded, or was let go for idleness and loads at the next session.
    bool isLoaded() const override { return m_model || !m_unloadedPath.isEmpty(); }
    /// The engine of the loaded model, else the provider's own.
    QString engine() const;
    /// Path of the model file `filename` shipped with the application, if present.
    std::optional<QString> embeddedModelPath(const QString &filename) const override;

    /// Folders searched for shipped models: the install tree's
    /// share/vesper/models, then a folder beside the binary's (a build tree
    /// or an unpacked archive). `logWord` is how the log has always named
    /// each ("bundle", "Resources"); log lines keep their words.
    struct ModelFolder {
        QString path;
        QString logWord;
    };
    static std::vector<ModelFolder> embeddedModelFolders(const QString &applicationDir);

    /// Samples gathered in the current session so far (16 kHz mono).
    std::size_t bufferedSampleCount() const;
    /// The last successful inference (for diagnostics).
    InferenceOutcome lastOutcome() const;
    /// Blocks until every queued inference has finished (its result may
    /// still be on its way to the owner thread).
    void waitForInference();

    /// Cuts the silence around the speech of a take (logged); false when the
    /// take holds no speech at all and must not reach the engine.
    static bool keepSpeech(const QString &engine, std::vector<float> &samples);

    /// The transcription server: while it is active each take goes there
    /// first, and the local model takes it when the server fails.
    ServerTranscriber &server() { return m_server; }

Q_SIGNALS:
    /// The server failed a take: what happened and what became of the take
    /// (French, for the overlay).
    void serverNotice(const QString &text);

protected:
    const QString &applicationDir() const { return m_applicationDir; }
    /// Reads `path` with the provider's loader; safe on any thread.
    std::shared_ptr<SpeechModel> loadModel(const QString &path) const { return m_loader(path); }
    /// Makes `model` the one in use (owner thread).
    void setModel(std::shared_ptr<SpeechModel> model);

private:
    /// What becomes of a session's result once the session has ended.
    enum class Fate { Publish, Drop, PublishLate };
    using SessionFate = std::shared_ptr<Fate>;
    /// A take whose model is still loading.
    struct WaitingTake {
        std::vector<float> samples;
        QString language;
        SessionFate fate;
    };

    /// A take to the server; the local model takes it when the server fails.
    void sendToServer(std::vector<float> samples, const QString &language, SessionFate fate);

    /// The parts of a long take handed to inference so far; shared with the
    /// inferences of its parts.
    struct PartedTake {
        std::mutex mutex;    // guards the three below
        QString text;        ///< the parts' texts joined so far
        bool failed = false; ///< a part failed: the rest is not transcribed
        bool closed = false; ///< its text went out: nothing more is published
        int parts = 0;       ///< parts handed over (owner thread)
    };

    /// The one place where a take is handed to inference.
    void startInference(std::vector<float> samples, const QString &language, SessionFate fate);
    void takeWaitingTakes();
    /// Looks for a pause in the take's sound up to `available` (owner thread).
    void lookForPause(std::size_t available);
    /// Hands one part of a long take to inference; `last` publishes the take
    /// (`whole`, the take entire, for the language guard).
    void startPart(std::vector<float> samples, bool last, std::vector<float> whole = {});
    /// A part before the last is transcribed: the next may be cut (owner thread).
    void partFinished(const std::shared_ptr<PartedTake> &take);
    /// Hands over the text of a long take ended early (cancel, time-out).
    void closePartedTake(Fate fate);
    void unloadForIdle();
    /// Logs an inference's outcome and posts its text (or its failure).
    void publishOutcome(const SpeechModel &model, InferenceOutcome outcome, SessionFate fate);
    /// Has the model's working memory made on the inference thread.
    void prepareState();
    /// Arms the keep-alive when no take needs the working memory any more.
    void releaseStateWhenIdle();
    void releaseState();
    void inferenceFinished();
    void deliver(const SessionFate &fate, const QString &text, float confidence);
    void postResult(const SessionFate &fate, const QString &text, float confidence);
    void endSession(Fate fate);

    Observable<std::optional<TranscriptionResult>> m_result{std::nullopt};
    QString m_engine;
    SpeechModelLoader m_loader;
    QString m_applicationDir;
    std::shared_ptr<SpeechModel> m_model;
    std::atomic<bool> m_targetFormatReady{false};

    mutable std::mutex m_sampleBufferLock; // guards the two below
    std::vector<float> m_sampleBuffer;
    std::unique_ptr<AudioConverter> m_converter;
    std::size_t m_nextPauseCheck = 0; // guarded by m_sampleBufferLock

    /// The current take's parts (owner thread), null until its first cut.
    std::shared_ptr<PartedTake> m_partedTake;
    /// Where the current take's next part starts in the buffer (owner thread).
    std::size_t m_partStart = 0;
    /// A part of the open take is being transcribed (owner thread).
    bool m_partUnderWay = false;
    /// The file of the model in use, and of the one let go for idleness.
    QString m_modelPath;
    QString m_unloadedPath;
    QTimer m_unloadTimer;

    /// The current session's fate (owner thread only): set when the session
    /// ends by reset() or giveUp(), read when its result comes back.
    SessionFate m_sessionFate = std::make_shared<Fate>(Fate::Publish);
    QString m_sessionLanguage = QStringLiteral("fr-FR");
    QStringList m_promptTerms;
    WhisperModelSource m_languageGuard;
    std::vector<WaitingTake> m_waiting;
    /// Between startTranscription and the end of the recording (owner thread).
    bool m_sessionOpen = false;
    /// Inferences handed to the pool whose end the owner thread has not heard of.
    int m_inferencesInFlight = 0;
    QTimer m_stateKeepAlive;

    QThreadPool m_inferencePool;
    ProgressClock m_progress;
    /// Background model loads, one at a time; waited for at destruction.
    /// A model loaded on the load pool, on its way to the owner thread.
    struct ModelHandover {
        std::mutex mutex;
        std::shared_ptr<SpeechModel> model;
    };
    QThreadPool m_loadPool;
    int m_pendingSwitches = 0;
    quint64 m_switchGeneration = 0;
    ServerTranscriber m_server;
    std::function<void()> m_beforeBackgroundLoad;
    std::function<void()> m_beforeInference;
    std::optional<std::chrono::milliseconds> m_partMinimum;
    mutable std::mutex m_lastOutcomeLock;
    InferenceOutcome m_lastOutcome;
};

} // namespace vesper
