/*
 * Turns captured blocks into 16 kHz mono float through one libsoxr resampler per converter.
 * process mixes each block to mono into a queue, hands the unconsumed part of that queue to the
 * resampler, and trims what it took. drain, called once at the end, empties the queue in fixed
 * chunks and then flushes the filter. The run helper does every soxr call, appending output
 * straight into the caller's vector.
 */
#include "audio/audioconverter.h"

#include <soxr.h>

#include <cmath>

namespace vesper {

namespace {

// Reserved up front; also sets the point (half of it) past which consumed input is erased from the
// queue front.
constexpr std::size_t kQueueReserve = 16384;
// Output frames asked for per resampler call while draining; the loops repeat until a call adds
// nothing.
constexpr std::size_t kDrainChunk = 4096;

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

} // namespace

std::unique_ptr<AudioConverter> AudioConverter::create(double inputRate, QString *error)
{
    // The negated comparison also rejects NaN; isfinite rejects infinity.
    if (!(inputRate > 0.0) || !std::isfinite(inputRate)) {
        setError(error, QStringLiteral("fréquence d'entrée invalide"));
        return nullptr;
    }
    soxr_error_t soxrError = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t resampler = soxr_create(inputRate, kTargetRate, 1, &soxrError, &io, &quality, nullptr);
    // soxr can return a resampler together with an error; it is then deleted here so it does not
    // leak.
    if (!resampler || soxrError) {
        if (resampler)
            soxr_delete(resampler);
        setError(error, QString::fromUtf8(soxr_strerror(soxrError)));
        return nullptr;
    }
    return std::unique_ptr<AudioConverter>(new AudioConverter(resampler, inputRate));
}

AudioConverter::AudioConverter(soxr *resampler, double inputRate)
    : m_soxr(resampler)
    , m_inputRate(inputRate)
{
    m_queue.reserve(kQueueReserve);
}

AudioConverter::~AudioConverter()
{
    soxr_delete(m_soxr);
}

uint32_t AudioConverter::outputCapacity(int frameLength, double inputRate)
{
    if (frameLength <= 0 || !(inputRate > 0.0))
        return 0;
    const double ratio = kTargetRate / inputRate;
    // Example: 1024 frames at 44100 Hz gives 1024 × 0.3628… = 371.5, truncated to 371.
    return static_cast<uint32_t>(static_cast<double>(frameLength) * ratio);
}

QString AudioConverter::describe(double rate, int channels)
{
    return QStringLiteral("%1 Hz, %2 ch, float32").arg(std::lround(rate)).arg(channels);
}

bool AudioConverter::run(const float *in, std::size_t inLength, std::size_t *used,
                         std::vector<float> &out, std::size_t capacity, QString *error)
{
    const std::size_t before = out.size();
    // Grows `out` so soxr writes right after the existing frames, then shrinks it to what was
    // produced; frames produced before an error are kept.
    out.resize(before + capacity);
    std::size_t produced = 0;
    const soxr_error_t soxrError =
        soxr_process(m_soxr, in, inLength, used, out.data() + before, capacity, &produced);
    out.resize(before + produced);
    if (soxrError) {
        setError(error, QString::fromUtf8(soxr_strerror(soxrError)));
        return false;
    }
    return true;
}

bool AudioConverter::process(const AudioBlock &block, std::vector<float> &out, QString *error)
{
    if (m_drained) {
        setError(error, QStringLiteral("convertisseur déjà vidé"));
        return false;
    }
    // Exact match required: a block at another rate would be resampled with the wrong ratio, so it
    // is refused.
    if (block.sampleRate != m_inputRate) {
        setError(error,
                 QStringLiteral("format inattendu ") + describe(block.sampleRate, block.channels));
        return false;
    }
    // Average the channels: the resampler itself never mixes them.
    const int channels = block.channels;
    const float scale = 1.0f / static_cast<float>(channels);
    for (int frame = 0; frame < block.frameLength; ++frame) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += block.sample(frame, c);
        m_queue.push_back(sum * scale);
    }

    // The capacity follows this block alone, so input left over from earlier blocks waits in the
    // queue for a later call.
    const std::size_t capacity = outputCapacity(block.frameLength, block.sampleRate);
    if (capacity == 0)
        return true; // kept queued: it comes out with a later block
    std::size_t used = 0;
    const bool ok = run(m_queue.data() + m_queueStart, queuedInput(), &used, out, capacity, error);
    m_queueStart += used;
    // A fully consumed queue is reset at no cost; otherwise the consumed prefix is erased only
    // after it passes 8192 frames, so the erase is paid rarely.
    if (m_queueStart == m_queue.size()) {
        m_queue.clear();
        m_queueStart = 0;
    } else if (m_queueStart > kQueueReserve / 2) {
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_queueStart));
        m_queueStart = 0;
    }
    return ok;
}

bool AudioConverter::drain(std::vector<float> &out, QString *error)
{
    if (m_drained)
        return true;
    // Set before any work, so even a failed drain makes later process calls fail.
    m_drained = true;
    while (queuedInput() > 0) {
        std::size_t used = 0;
        const std::size_t before = out.size();
        if (!run(m_queue.data() + m_queueStart, queuedInput(), &used, out, kDrainChunk, error))
            return false;
        // Neither input taken nor output given: looping again would spin forever.
        if (used == 0 && out.size() == before)
            break; // the resampler takes no more: flush what it has
        m_queueStart += used;
    }
    m_queue.clear();
    m_queueStart = 0;
    // No more input: the resampler gives back what its filter still holds.
    for (;;) {
        const std::size_t before = out.size();
        std::size_t used = 0;
        // A null input of length 0 tells soxr the input has ended, so it releases what its filter
        // holds; the loop stops at the first call that adds nothing.
        if (!run(nullptr, 0, &used, out, kDrainChunk, error))
            return false;
        if (out.size() == before)
            return true;
    }
}

} // namespace vesper
