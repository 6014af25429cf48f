#pragma once

#include "core/services.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vesper {

/// Speech to text through PocketSphinx, the recogniser the system ships, as an
/// alternative to the Whisper provider behind the same interface. Unlike the
/// Whisper provider it streams: partial results (isFinal false) are published
/// while the audio arrives, and a final one once stopTranscription() has ended
/// the audio. The language argument chooses the recogniser; a language without
/// one gives a session that publishes nothing.
///
/// Threads:
/// - main thread: construction, startTranscription, stopTranscription, reset,
///   and every assignment of the result;
/// - capture thread: processAudioBuffer converts each block to 16 kHz mono
///   16-bit samples (a few microseconds) and queues them for the recogniser;
/// - one recognition thread owned by the provider: loads the model (once per
///   language) and runs the decoder, so the capture thread never waits on it.
class SphinxSpeechProvider : public QObject, public TranscriptionServiceProtocol
{
    Q_OBJECT

public:
    /// Sample rate the recogniser's models expect.
    static constexpr int kRecognizerSampleRate = 16000;

    /// `modelRoot` holds one folder per language model; empty means the
    /// folder the system's PocketSphinx models are installed in.
    explicit SphinxSpeechProvider(QString modelRoot = {}, QObject *parent = nullptr);
    ~SphinxSpeechProvider() override;

    Observable<std::optional<TranscriptionResult>> &resultPublisher() override { return m_result; }
    /// Never fails. Loads the language's model on the recognition thread the
    /// first time it is used; the audio waits in the queue meanwhile.
    Outcome startTranscription(const QString &language) override;
    void stopTranscription() override;
    void processAudioBuffer(const AudioBlock &block) override;
    void reset() override;

    /// Whether `language` (a locale identifier such as "en-US") has a
    /// recogniser installed under `modelRoot` (empty: the system's folder).
    static bool hasRecognizer(const QString &language, const QString &modelRoot = {});
    /// The installed models' folder.
    static QString defaultModelRoot();

private:
    struct Job {
        enum class Kind { Start, Audio, Stop, Cancel } kind = Kind::Cancel;
        std::uint64_t session = 0;
        QString modelDir;                // Start
        std::vector<std::int16_t> audio; // Audio
    };
    class Converter;
    class Recognizer;

    void enqueue(Job job);
    void runWorker();
    void publish(std::uint64_t session, TranscriptionResult result);

    const QString m_modelRoot;
    Observable<std::optional<TranscriptionResult>> m_result{std::nullopt};

    // Session number: bumped by every start and reset. Results of any other
    // session are dropped before they reach `m_result`.
    std::atomic<std::uint64_t> m_session{0};

    // Capture side: the converter of the running session (none when no
    // session takes audio), shared by the capture thread and the main thread.
    std::mutex m_captureMutex;
    bool m_capturing = false;
    std::uint64_t m_captureSession = 0;
    std::unique_ptr<Converter> m_converter;

    // Hand-off to the recognition thread.
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<Job> m_queue;
    bool m_quit = false;
    std::thread m_worker;
};

} // namespace vesper
