#pragma once

#include "core/observable.h"
#include "ui/blob/animatablevector.h"

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace vesper {

/// Recomputes one radial offset per point at every step as a sum of three
/// sinusoids. Frequencies and phases are drawn once per engine; two of the
/// three terms scale with the amplitude of the step. Draws nothing and owns no
/// timer: the views that use it step it from their own timers.
class BlobAnimationEngine
{
public:
    /// Frequencies are drawn from [kMinFrequency, kMaxFrequency], phases from [0, 2π].
    static constexpr double kMinFrequency = 1.2;
    static constexpr double kMaxFrequency = 2.8;
    /// Offset of the breathing term and scale of the amplitude terms, in points.
    static constexpr double kBreathing = 3.0;
    static constexpr double kAmplitudeScale = 25.0;

    /// A negative point count is treated as 0. Without a seed the frequencies
    /// and phases come from a non-deterministic source, so every engine differs.
    explicit BlobAnimationEngine(int pointCount = 10, std::optional<std::uint64_t> seed = {});

    /// One step: adds deltaTime (seconds) to the animation time and recomputes
    /// the offsets for the given amplitude (nominally 0…1).
    void update(float amplitude, double deltaTime);
    /// Back to rest: time 0, every offset 0. Frequencies and phases are kept.
    void reset();

    int pointCount() const { return m_pointCount; }
    AnimatableVector offsets() const { return m_offsets.value(); }
    double time() const { return m_time.value(); }
    float amplitude() const { return m_amplitude; }
    const std::vector<double> &frequencies() const { return m_frequencies; }
    const std::vector<double> &phases() const { return m_phases; }

    /// Observers are told of every assignment (and get the current value on subscribe).
    Observable<AnimatableVector> &offsetsPublisher() { return m_offsets; }
    Observable<double> &timePublisher() { return m_time; }

private:
    int m_pointCount;
    std::vector<double> m_frequencies;
    std::vector<double> m_phases;
    float m_amplitude = 0.0f;
    Observable<AnimatableVector> m_offsets;
    Observable<double> m_time{0.0};
};

} // namespace vesper
