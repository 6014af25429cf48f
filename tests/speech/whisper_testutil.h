#pragma once

// Shared helpers of the whisper provider tests.

#include "core/services.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <cmath>
#include <functional>
#include <numbers>

namespace vesper::test {

inline QString testModel(const char *behaviour)
{
    return QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-tiny-%1.bin").arg(QLatin1String(behaviour));
}

/// Runs the event loop until `done` holds or `timeoutMs` passes.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 300000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

/// A sine of `frequency` Hz, as the capture would deliver it: `channels`
/// interleaved channels (channel c scaled by gains[c]), cut in blocks.
class SineSource
{
public:
    SineSource(double rate, int channels, double frequency, std::vector<float> gains = {})
        : m_rate(rate)
        , m_channels(channels)
        , m_frequency(frequency)
        , m_gains(std::move(gains))
    {
        m_gains.resize(static_cast<std::size_t>(channels), 1.0f);
    }

    AudioBlock next(int frames)
    {
        AudioBlock block;
        block.sampleRate = m_rate;
        block.channels = m_channels;
        block.frameLength = frames;
        block.stride = m_channels;
        block.samples.resize(static_cast<std::size_t>(frames * m_channels));
        for (int f = 0; f < frames; ++f) {
            const double t = static_cast<double>(m_position + f) / m_rate;
            const float v =
                static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * m_frequency * t));
            for (int c = 0; c < m_channels; ++c)
                block.samples[static_cast<std::size_t>(f * m_channels + c)] =
                    v * m_gains[static_cast<std::size_t>(c)];
        }
        m_position += frames;
        return block;
    }

private:
    double m_rate;
    int m_channels;
    double m_frequency;
    std::vector<float> m_gains;
    long long m_position = 0;
};

} // namespace vesper::test
