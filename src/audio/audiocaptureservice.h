#pragma once

#include "core/services.h"
#include "audio/audiosource.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace vesper {

/// Records the microphone while a dictation session is open: by default the
/// PulseAudio source the settings name ("inputDevice"), else the default one.
///
/// A dedicated capture thread reads blocks of kBlockFrames frames from the
/// source (32-bit float, the source's own rate and channels). Each block is
/// metered — the level is posted to the main thread, never waited for — and
/// then handed, on the capture thread, to `onBufferCaptured`.
///
/// `startCapture` and `stopCapture` are called on the main thread. A start
/// first ends whatever an earlier session left running, so a start always
/// has a clean slate, also after a failed one. After `stopCapture` returns,
/// `onBufferCaptured` is not called again and no further level is posted;
/// `stopCapture` does not wait for the read under way (up to one block): the
/// thread closes its source once that read returns, and the next start or
/// the destructor waits for it.
/// A source that ends by itself (removed, server stopped) ends the capture:
/// the level falls to 0 and one "Audio: ERREUR" line is logged.
class AudioCaptureService : public AudioCaptureServiceProtocol
{
public:
    /// Frames requested per block.
    static constexpr int kBlockFrames = 1024;
    /// Longest wait, at the next start or at destruction, for a stopped
    /// capture thread to finish its read (one block is ~21 ms at 48 kHz); a
    /// thread stuck longer is left to end by itself, detached from this service.
    static constexpr std::chrono::milliseconds kStopWait{500};

    /// Uses the PulseAudio default source when `factory` is empty.
    /// Must be made on the thread that runs the Qt event loop (the main thread).
    explicit AudioCaptureService(AudioSourceFactory factory = {});
    ~AudioCaptureService() override;
    AudioCaptureService(const AudioCaptureService &) = delete;
    AudioCaptureService &operator=(const AudioCaptureService &) = delete;

    Observable<float> &amplitudePublisher() override { return m_amplitude; }
    Outcome startCapture() override;
    void stopCapture() override;

    /// What the source said at the last successful start (the chosen
    /// microphone absent…), also logged; empty when nothing.
    QString startNotice() const override { return m_notice; }

    /// Asked at each start: how long the capture's first audio is read and
    /// thrown away (whole blocks, at least that span) — the start cue plays
    /// meanwhile and must not reach the transcript. Nothing dropped without one.
    void setLeadingDrop(std::function<std::chrono::milliseconds()> span)
    {
        m_leadingDrop = std::move(span);
    }

    /// True from a successful start until stopCapture or the end of the source.
    bool isCapturing() const;

    /// What the capture thread does with each block: meter it, post the level
    /// to the main thread, hand the block to onBufferCaptured.
    void processCapturedBlock(const AudioBlock &block);

    /// The level meter: RMS of channel 0 (samples 0, s, 2s, … below the frame
    /// length, s being the stride) over the full frame length, × 5, clamped
    /// to [0, 1]. An empty block gives 0.
    static float calculateAmplitude(const float *channel0, int frameLength, int stride);
    static float calculateAmplitude(const AudioBlock &block);

private:
    struct Session;

    /// Detaches the running session, if any, and keeps it as the ending one.
    void retireSession();
    /// Stops deliveries at once; the thread ends by itself after its read.
    static void detachSession(const std::shared_ptr<Session> &session);
    /// Waits (up to kStopWait) for a detached session's thread to end.
    static void finishSession(const std::shared_ptr<Session> &session);
    static void captureLoop(AudioCaptureService *owner, const std::shared_ptr<Session> &session);
    void postLevel(float level);

    AudioSourceFactory m_factory;
    std::function<std::chrono::milliseconds()> m_leadingDrop;
    QString m_notice;
    Observable<float> m_amplitude{0.0f};
    std::unique_ptr<QObject> m_mainContext; // receives the posted levels on the main thread
    std::shared_ptr<Session> m_session;
    /// A stopped session whose thread may still be in its last read.
    std::shared_ptr<Session> m_ending;
};

} // namespace vesper
