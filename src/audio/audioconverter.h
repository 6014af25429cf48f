#pragma once

#include "core/services.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct soxr;

namespace vesper {

/// Streaming conversion of captured blocks to 16 kHz mono float (libsoxr,
/// high quality). One converter serves one session: the filter state runs on
/// from block to block, so a signal crossing a block boundary stays
/// continuous. Channels are averaged to mono before resampling.
///
/// Each block yields at most outputCapacity() frames; what does not fit stays
/// queued and comes out with a later block or with drain(). Not thread-safe:
/// its owner serialises the calls.
class AudioConverter
{
public:
    static constexpr double kTargetRate = 16000.0;

    /// A converter from `inputRate` Hz, or null (with `error` set) when
    /// libsoxr refuses the rate.
    static std::unique_ptr<AudioConverter> create(double inputRate, QString *error = nullptr);
    ~AudioConverter();
    AudioConverter(const AudioConverter &) = delete;
    AudioConverter &operator=(const AudioConverter &) = delete;

    /// frameLength × 16000 / rate, truncated (1024 frames at 48 kHz → 341).
    static uint32_t outputCapacity(int frameLength, double inputRate);
    /// "48000 Hz, 2 ch, float32"
    static QString describe(double rate, int channels);

    double inputRate() const { return m_inputRate; }

    /// Converts `block` and appends the resulting frames to `out`.
    bool process(const AudioBlock &block, std::vector<float> &out, QString *error = nullptr);
    /// End of input: appends everything still held (queued input and the
    /// resampler's own look-ahead, about 29 ms) to `out`. The converter
    /// accepts no further input afterwards.
    bool drain(std::vector<float> &out, QString *error = nullptr);

    /// Input frames received but not yet taken by the resampler.
    std::size_t queuedInput() const { return m_queue.size() - m_queueStart; }

private:
    AudioConverter(soxr *resampler, double inputRate);
    bool run(const float *in, std::size_t inLength, std::size_t *used, std::vector<float> &out,
             std::size_t capacity, QString *error);

    soxr *m_soxr;
    double m_inputRate;
    std::vector<float> m_queue; // mono input not yet consumed, from m_queueStart
    std::size_t m_queueStart = 0;
    bool m_drained = false;
};

} // namespace vesper
