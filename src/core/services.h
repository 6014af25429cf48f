#pragma once

#include "core/appstate.h"
#include "core/observable.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace vesper {

/// One block of captured audio: interleaved 32-bit float samples.
/// `stride` is the distance, in samples, between two frames of one channel
/// (equal to `channels` for interleaved data).
struct AudioBlock {
    double sampleRate = 0.0;
    int channels = 0;
    int frameLength = 0;
    int stride = 0;
    std::vector<float> samples; // frameLength * stride values

    float sample(int frame, int channel) const
    {
        return samples[static_cast<std::size_t>(frame) * static_cast<std::size_t>(stride) +
                       static_cast<std::size_t>(channel)];
    }
};

/// Result of an operation that may fail with a user-facing message.
class [[nodiscard]] Outcome
{
public:
    Outcome() = default; // success
    Outcome(Failure failure)
        : m_failure(std::move(failure))
    {
    }
    static Outcome success() { return {}; }

    bool ok() const { return !m_failure.has_value(); }
    explicit operator bool() const { return ok(); }
    const Failure &failure() const { return *m_failure; }

private:
    std::optional<Failure> m_failure;
};

/// Microphone capture.
class AudioCaptureServiceProtocol
{
public:
    virtual ~AudioCaptureServiceProtocol() = default;

    /// Microphone level 0…1, assigned on the main thread.
    virtual Observable<float> &amplitudePublisher() = 0;
    /// Called on the capture thread with every captured block.
    std::function<void(const AudioBlock &)> onBufferCaptured;

    virtual Outcome startCapture() = 0;
    virtual void stopCapture() = 0;
    /// What the user should know about the microphone of the last successful
    /// start (French, shown while listening); empty when nothing.
    virtual QString startNotice() const { return {}; }
};

/// Speech to text.
class TranscriptionServiceProtocol
{
public:
    virtual ~TranscriptionServiceProtocol() = default;

    /// Results, assigned on the main thread.
    virtual Observable<std::optional<TranscriptionResult>> &resultPublisher() = 0;
    virtual Outcome startTranscription(const QString &language) = 0;
    /// Ends the session's audio; the final result is published later.
    virtual void stopTranscription() = 0;
    /// Called on the capture thread; must be cheap and thread-safe.
    virtual void processAudioBuffer(const AudioBlock &block) = 0;
    virtual void reset() = 0;

    /// Ends the session whose result is overdue, as reset() does, except that
    /// its result, should it still come, is published on lateResultPublisher()
    /// (exactly once per session given up after stopTranscription).
    virtual void giveUp() { reset(); }
    /// Results of sessions given up, assigned on the main thread.
    Observable<std::optional<TranscriptionResult>> &lateResultPublisher() { return m_lateResults; }
    /// True while the ended session waits for its model to finish loading
    /// (assigned on the main thread).
    Observable<bool> &modelLoadingPublisher() { return m_modelLoading; }
    /// The text of a take that ended without its whole text (cancelled, or a
    /// part of it failed): for the history only, assigned on the main thread.
    Observable<std::optional<TranscriptionResult>> &keptTextPublisher() { return m_keptText; }
    /// When the engine last showed it was working (a model loaded, a step of
    /// an inference); the epoch when it never has.
    virtual std::chrono::steady_clock::time_point lastProgress() const { return {}; }

protected:
    Observable<std::optional<TranscriptionResult>> m_lateResults{std::nullopt};
    Observable<bool> m_modelLoading{false};
    Observable<std::optional<TranscriptionResult>> m_keptText{std::nullopt};
};

/// Transcript cleanup (pure text work, safe to call from any thread).
class TextProcessingServiceProtocol
{
public:
    virtual ~TextProcessingServiceProtocol() = default;
    /// The French cleanup of a raw transcript.
    virtual QString processText(const QString &text) = 0;
    /// What follows the cleanup in the text that is pasted and stored (the
    /// user's spoken commands and replacements), for the session's language
    /// code; by default nothing.
    virtual QString finishText(const QString &cleaned, const QString & /*language*/)
    {
        return cleaned;
    }
};

/// The speech engine as the model settings see it: where the shipped model
/// is, which model is loaded, and switching to another file.
class SpeechModelHost
{
public:
    virtual ~SpeechModelHost() = default;
    /// Path of the model file `filename` shipped with the application, if present.
    virtual std::optional<QString> embeddedModelPath(const QString &filename) const = 0;
    /// Loads `path` off the caller's thread; the model in use keeps serving
    /// until the new one is ready. `done` runs on the caller's thread.
    virtual void switchModelInBackground(const QString &path,
                                         std::function<void(bool loaded)> done) = 0;
    /// Whether a model is loaded.
    virtual bool isLoaded() const = 0;
};

/// The cleanup of a dictation in `language` (a stored code such as "fr-FR"):
/// the French rules for French; any other language is only trimmed; then
/// the service's finishText.
QString processTextFor(TextProcessingServiceProtocol &service, const QString &text,
                       const QString &language);

/// Delivery of the text into the focused application.
class TextOutputServiceProtocol
{
public:
    /// How a delivery ended: a failure, or what the success saw.
    struct Result {
        Result() = default;
        Result(std::nullopt_t) {}
        /// A failure, or (nullopt) a text seen arriving.
        Result(std::optional<Failure> failed)
            : failure(std::move(failed))
        {
        }
        Result(Delivered how)
            : delivered(how)
        {
        }
        std::optional<Failure> failure;
        /// Success: what the delivery saw.
        Delivered delivered = Delivered::Inserted;
        bool ok() const { return !failure.has_value(); }
    };
    /// Called once on the main thread when the delivery has finished.
    using Completion = std::function<void(Result)>;

    virtual ~TextOutputServiceProtocol() = default;
    /// Starts the delivery; called on the main thread, returns at once.
    virtual void insertText(const QString &text, OutputMode mode, Completion done) = 0;
};

} // namespace vesper
