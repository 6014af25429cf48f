#include "audio/audiocaptureservice.h"

#include "core/vesperlogger.h"
#include "audio/pulsesource.h"
#include "store/settingsstore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesper {

/// One capture session, shared by the service and its capture thread, so a
/// thread that outlives stopCapture (a read that does not return) stays valid.
struct AudioCaptureService::Session {
    std::unique_ptr<AudioSource> source;
    std::thread thread;

    // Held while a block is handed out; once `detached` is set under it, the
    // thread never touches the service again.
    std::mutex deliveryMutex;
    bool detached = false;
    /// Frames read at the start and never delivered (the start cue's span).
    long long framesToDrop = 0;
    std::chrono::milliseconds dropSpan{0};

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{true};

    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
};

AudioCaptureService::AudioCaptureService(AudioSourceFactory factory)
    : m_factory(std::move(factory))
    , m_mainContext(std::make_unique<QObject>())
{
    if (!m_factory)
        m_factory = [] {
            return std::make_unique<PulseSource>(PulseSource::kServerTimeout,
                                                 SettingsStore::shared().inputDevice());
        };
    if (auto *app = QCoreApplication::instance(); app && m_mainContext->thread() != app->thread())
        m_mainContext->moveToThread(app->thread());
}

AudioCaptureService::~AudioCaptureService()
{
    retireSession();
    if (m_ending)
        finishSession(std::exchange(m_ending, nullptr));
}

float AudioCaptureService::calculateAmplitude(const float *channel0, int frameLength, int stride)
{
    if (!channel0 || frameLength <= 0)
        return 0.0f;
    const int step = std::max(stride, 1);
    float sum = 0.0f;
    for (int i = 0; i < frameLength; i += step)
        sum += std::pow(channel0[i], 2.0f);
    const float rms = std::sqrt(sum / static_cast<float>(frameLength));
    return std::max(0.0f, std::min(1.0f, rms * 5.0f));
}

float AudioCaptureService::calculateAmplitude(const AudioBlock &block)
{
    if (block.samples.empty())
        return 0.0f;
    // Never read past the samples actually held.
    const auto held = static_cast<long long>(block.samples.size());
    const int frames = static_cast<int>(std::min<long long>(block.frameLength, held));
    return calculateAmplitude(block.samples.data(), frames, block.stride);
}

Outcome AudioCaptureService::startCapture()
{
    // Whatever an earlier session left behind (a start the caller never
    // stopped, a source that ended by itself, a thread in its last read) is
    // ended first.
    retireSession();
    if (m_ending)
        finishSession(std::exchange(m_ending, nullptr));

    m_notice.clear();
    std::unique_ptr<AudioSource> source = m_factory();
    if (!source)
        return Failure::text(QStringLiteral("Aucun micro disponible"));
    if (Outcome opened = source->open(); !opened)
        return opened;
    m_notice = source->notice();
    if (!m_notice.isEmpty())
        vlog(QStringLiteral("Audio: ") + m_notice);

    auto session = std::make_shared<Session>();
    session->source = std::move(source);
    session->dropSpan = m_leadingDrop ? m_leadingDrop() : std::chrono::milliseconds{0};
    session->thread = std::thread([this, session] { captureLoop(this, session); });
    m_session = std::move(session);
    return {};
}

void AudioCaptureService::stopCapture()
{
    retireSession();
    m_amplitude.set(0.0f);
}

void AudioCaptureService::retireSession()
{
    if (!m_session)
        return;
    detachSession(m_session);
    // At most one stopped session waits: an older one is finished first.
    if (m_ending)
        finishSession(m_ending);
    m_ending = std::exchange(m_session, nullptr);
}

bool AudioCaptureService::isCapturing() const
{
    return m_session && m_session->running.load();
}

void AudioCaptureService::detachSession(const std::shared_ptr<Session> &session)
{
    session->stopRequested.store(true);
    // Waits for a block being handed out; none is handed out after this.
    std::lock_guard lock(session->deliveryMutex);
    session->detached = true;
}

void AudioCaptureService::finishSession(const std::shared_ptr<Session> &session)
{
    bool finished = false;
    {
        std::unique_lock lock(session->doneMutex);
        finished = session->doneSignal.wait_for(lock, kStopWait, [&] { return session->done; });
    }
    if (finished)
        session->thread.join();
    else
        session->thread.detach(); // closes its source when its read returns
}

void AudioCaptureService::postLevel(float level)
{
    QMetaObject::invokeMethod(
        m_mainContext.get(), [this, level] { m_amplitude.set(level); }, Qt::QueuedConnection);
}

void AudioCaptureService::processCapturedBlock(const AudioBlock &block)
{
    postLevel(calculateAmplitude(block));
    if (onBufferCaptured)
        onBufferCaptured(block);
}

// `owner` is only used while the session is attached, under the delivery lock.
void AudioCaptureService::captureLoop(AudioCaptureService *owner,
                                      const std::shared_ptr<Session> &session)
{
    AudioBlock block;
    bool ended = false;
    bool first = true;
    while (!session->stopRequested.load()) {
        if (!session->source->read(block, kBlockFrames)) {
            ended = true;
            break;
        }
        if (first) {
            first = false;
            session->framesToDrop = static_cast<long long>(
                block.sampleRate * static_cast<double>(session->dropSpan.count()) / 1000.0);
        }
        if (session->framesToDrop > 0) {
            session->framesToDrop -= block.frameLength;
            continue;
        }
        std::lock_guard lock(session->deliveryMutex);
        if (session->detached)
            break;
        owner->processCapturedBlock(block);
    }

    const QString reason = ended ? session->source->endReason() : QString();
    session->source.reset(); // the stream is closed on the thread that read it
    {
        std::lock_guard lock(session->deliveryMutex);
        if (ended && !session->detached) {
            vlog(QStringLiteral("Audio: ERREUR capture interrompue : ") + reason);
            owner->postLevel(0.0f);
        }
        // Cleared last, so whoever sees the capture ended also sees why.
        session->running.store(false);
    }
    {
        std::lock_guard lock(session->doneMutex);
        session->done = true;
    }
    session->doneSignal.notify_all();
}

} // namespace vesper
