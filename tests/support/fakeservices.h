/*
 * Each fake records what the code under test asked of it in public counters and fields, and the
 * test scripts the answers by setting public flags before the call. The transcription fake pushes
 * results through its Observable, so subscribers see them as they would see service output. The
 * cleanup fake can block its caller until the test releases it. The output fake hands its
 * completion back through the event loop, or keeps it for the test to fire.
 */
#pragma once

// Scriptable stand-ins for the four pipeline services, for logic tests.

#include "core/services.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vesper::test {

class FakeAudioCapture : public AudioCaptureServiceProtocol
{
public:
    Observable<float> &amplitudePublisher() override { return amplitude; }
    // Counts every attempt, failed ones too. failStart is checked before the running check, so a
    // forced failure leaves running as it was, and a second start while running fails without
    // changing it.
    Outcome startCapture() override
    {
        ++startCount;
        if (failStart)
            return Failure::text(QStringLiteral("micro absent"));
        if (running)
            return Failure::text(QStringLiteral("capture déjà active"));
        running = true;
        return {};
    }
    void stopCapture() override
    {
        ++stopCount;
        running = false;
    }
    QString startNotice() const override { return notice; }

    Observable<float> amplitude{0.0f};
    QString notice;
    bool failStart = false;
    bool running = false;
    int startCount = 0;
    int stopCount = 0;
};

class FakeTranscription : public TranscriptionServiceProtocol
{
public:
    Observable<std::optional<TranscriptionResult>> &resultPublisher() override { return results; }
    // The language is recorded before failStart is checked, so a test can read it even after a
    // forced failure, which returns startError.
    Outcome startTranscription(const QString &language) override
    {
        lastLanguage = language;
        if (failStart)
            return Failure::of(startError);
        return {};
    }
    void stopTranscription() override { ++stopCount; }
    void processAudioBuffer(const AudioBlock &) override { ++buffers; }
    void reset() override { ++resetCount; }

    void publishFinal(const QString &text) { results.set(TranscriptionResult{text, true, 1.0f}); }
    void publishPartial(const QString &text)
    {
        results.set(TranscriptionResult{text, false, 0.5f});
    }
    /// A result of a session given up at the time-out.
    void publishLate(const QString &text)
    {
        m_lateResults.set(TranscriptionResult{text, true, 1.0f});
    }

    Observable<std::optional<TranscriptionResult>> results{std::nullopt};
    QString lastLanguage;
    bool failStart = false;
    VesperError startError = VesperError::TranscriptionFailed;
    int stopCount = 0;
    int resetCount = 0;
    std::atomic<int> buffers{0};
};

/// Cleanup that wraps the text in brackets; can be held until released.
class FakeCleanup : public TextProcessingServiceProtocol
{
public:
    // Records the call and the calling thread before waiting, so a test can check both while the
    // call is still held. The caller's thread blocks until hold is false, and "abc" then comes
    // back as "[abc]".
    QString processText(const QString &text) override
    {
        ++calls;
        lastThread = QThread::currentThread();
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return !hold; });
        return QStringLiteral("[") + text + QStringLiteral("]");
    }
    // The flag changes under the mutex before the notify, so a waiter cannot miss the release
    // between its check of hold and its wait.
    void setHold(bool value)
    {
        {
            std::lock_guard lock(mutex);
            hold = value;
        }
        cv.notify_all();
    }

    std::atomic<int> calls{0};
    std::atomic<QThread *> lastThread{nullptr};
    std::mutex mutex;
    std::condition_variable cv;
    bool hold = false;
};

/// Delivery that completes on the next turn of the event loop.
class FakeOutput : public TextOutputServiceProtocol
{
public:
    void insertText(const QString &text, OutputMode mode, Completion done) override
    {
        inserted.append(text);
        modes.push_back(mode);
        // failWith takes precedence over failNext. failNext is not cleared here, so it fails every
        // delivery for as long as it is set.
        const std::optional<Failure> failure =
            failWith   ? failWith
            : failNext ? std::optional<Failure>(Failure::text(QStringLiteral("collage refusé")))
                       : std::nullopt;
        const Result result = failure ? Result(failure) : Result(delivered);
        // The completion is stored, not run. A later held delivery replaces an earlier one, so
        // only the last can be fired.
        if (hold) {
            held = [done, result] { done(result); };
            return;
        }
        // A zero-delay timer runs the completion from the event loop after insertText has
        // returned, never inside it, so it needs a running event loop.
        QTimer::singleShot(0, [done, result] { done(result); });
    }

    QStringList inserted;
    std::vector<OutputMode> modes;
    bool failNext = false;
    /// Ends every delivery with this failure when set.
    std::optional<Failure> failWith;
    /// What a successful delivery saw.
    Delivered delivered = Delivered::Inserted;
    /// Keeps the deliveries' answers in `held` until the test calls it.
    bool hold = false;
    std::function<void()> held;
};

} // namespace vesper::test
