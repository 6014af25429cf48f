/*
 * Drives the blob's radial offsets. The constructor draws a frequency and a phase per point from a
 * 64-bit Mersenne Twister, seeded or random. update advances the time and rebuilds every offset
 * from those draws and the amplitude, and reset returns time and offsets to zero. Both go through
 * the Observable members, so subscribers see each assignment.
 */
#include "ui/blob/blobanimationengine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vesper {

namespace {

// uniform_real_distribution is half-open; widen the top by one ulp so both
// ends of the closed interval can be drawn.
double drawClosed(std::mt19937_64 &gen, double lo, double hi)
{
    std::uniform_real_distribution<double> dist(
        lo, std::nextafter(hi, std::numeric_limits<double>::infinity()));
    return std::min(dist(gen), hi);
}

} // namespace

BlobAnimationEngine::BlobAnimationEngine(int pointCount, std::optional<std::uint64_t> seed)
    : m_pointCount(std::max(pointCount, 0))
    , m_offsets(AnimatableVector(std::vector<double>(static_cast<std::size_t>(m_pointCount), 0.0)))
{
    // Without a seed, two random_device results are combined, the first shifted up 32 bits and
    // XORed with the second.
    std::mt19937_64 gen(
        seed ? *seed : (std::uint64_t(std::random_device{}()) << 32) ^ std::random_device{}());
    m_frequencies.reserve(m_pointCount);
    m_phases.reserve(m_pointCount);
    // Draws alternate frequency then phase per point, so one seed always gives the same pairs.
    for (int i = 0; i < m_pointCount; ++i) {
        m_frequencies.push_back(drawClosed(gen, kMinFrequency, kMaxFrequency));
        m_phases.push_back(drawClosed(gen, 0.0, 2.0 * std::numbers::pi));
    }
}

void BlobAnimationEngine::update(float amplitude, double deltaTime)
{
    m_amplitude = amplitude;
    const double t = m_time.value() + deltaTime;
    // Time is assigned before the offsets, so time observers are told first.
    m_time = t;
    const double a = kAmplitudeScale * static_cast<double>(amplitude);
    std::vector<double> values(static_cast<std::size_t>(m_pointCount));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double f = m_frequencies[i];
        const double p = m_phases[i];
        // At amplitude 0, a is 0 and each offset is only the breathing term, within ±3. At
        // amplitude 1, a is 25 and the offset stays within 3 + 25 + 7.5 = 35.5.
        values[i] = ((kBreathing * std::sin(t * f * 0.5 + p)) + (a * std::sin(t * f + p))) +
                    ((a * 0.3) * std::cos(t * f * 1.7 + p * 2.3));
    }
    m_offsets = AnimatableVector(std::move(values));
}

void BlobAnimationEngine::reset()
{
    m_time = 0.0;
    m_amplitude = 0.0f;
    m_offsets = AnimatableVector(std::vector<double>(static_cast<std::size_t>(m_pointCount), 0.0));
}

} // namespace vesper
