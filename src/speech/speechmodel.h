#pragma once

#include <QString>
#include <QStringList>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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
///
/// Some engine steps report nothing for a long while (Parakeet's encoder
/// over a long take, on a loaded machine): while a `Computing` scope is open
/// on the thread that runs the inference, that thread's CPU time counts as
/// progress too, read whenever last() is asked. An engine that stalls —
/// blocked, waiting — uses no CPU time and still runs out of time.
class ProgressClock
{
public:
    using Clock = std::chrono::steady_clock;

    void tick() noexcept { m_ticks.store(Clock::now().time_since_epoch().count()); }
    Clock::time_point last() const noexcept
    {
        if (m_computing.load()) {
            const std::int64_t cpu = threadCpuNanoseconds(m_cpuClock.load());
            std::int64_t seen = m_cpuSeen.load();
            if (cpu - seen >= kCpuWorkNanoseconds && m_cpuSeen.compare_exchange_strong(seen, cpu))
                m_ticks.store(Clock::now().time_since_epoch().count());
        }
        return Clock::time_point(Clock::duration(m_ticks.load()));
    }
    /// The shape of ggml's abort callback: ticks `clock` and never aborts.
    static bool tickAndContinue(void *clock) noexcept
    {
        static_cast<ProgressClock *>(clock)->tick();
        return false;
    }

    /// Opened on the thread that runs an inference, for as long as it runs.
    class Computing
    {
    public:
        explicit Computing(ProgressClock &clock) noexcept
            : m_clock(clock)
        {
            clockid_t cpu{};
            if (pthread_getcpuclockid(pthread_self(), &cpu) != 0)
                return;
            m_clock.m_cpuClock.store(cpu);
            m_clock.m_cpuSeen.store(threadCpuNanoseconds(cpu));
            m_clock.m_computing.store(true);
        }
        ~Computing() { m_clock.m_computing.store(false); }
        Computing(const Computing &) = delete;
        Computing &operator=(const Computing &) = delete;

    private:
        ProgressClock &m_clock;
    };

private:
    /// CPU time that counts as work: far less than any engine step, far more
    /// than a thread spends going to sleep or waking up.
    static constexpr std::int64_t kCpuWorkNanoseconds = 5'000'000;

    static std::int64_t threadCpuNanoseconds(clockid_t cpu) noexcept
    {
        timespec now{};
        if (clock_gettime(cpu, &now) != 0)
            return 0;
        return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    }

    mutable std::atomic<Clock::rep> m_ticks{0};
    std::atomic<bool> m_computing{false};
    std::atomic<clockid_t> m_cpuClock{};
    mutable std::atomic<std::int64_t> m_cpuSeen{0};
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
