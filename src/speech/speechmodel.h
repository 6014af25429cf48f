#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace vesper {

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

/// The interface every speech engine answers behind: one loaded model.
/// `transcribe`, `prepare` and `release` run on one thread at a time; the
/// object lives as long as an inference that uses it. The engines are listed
/// in one table (`speechengines.h`), each with the loader of its files.
///
/// Beside its weights a model needs working memory to transcribe (whisper's
/// state: its caches and compute buffers, several times the size of a tiny
/// model's weights). Its host makes it when a take starts and gives it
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
    /// Whether the engine finds the language itself instead of being told it
    /// (its texts are then checked by the language guard).
    virtual bool findsLanguageItself() const { return false; }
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

} // namespace vesper
