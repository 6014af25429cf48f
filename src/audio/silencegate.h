#pragma once

#include <QString>

#include <cstddef>
#include <vector>

namespace vesper {

/// What of a take (16 kHz mono) reaches a speech engine, decided here only:
/// nothing when it is too short to hold a word or when the voice detector
/// (`detectVoiceActivity`) finds no voice in it (silence, room noise, a
/// cough); otherwise its voice, with the silence beyond kKeptSilence either
/// side cut. Pure apart from its log lines; any thread.
class SilenceGate
{
public:
    /// A take of this many samples or fewer (≤ 0.1 s at 16 kHz) is not heard.
    static constexpr std::size_t kTooShortSamples = 1600;

    /// Whether a take of `samples` is long enough to be heard at all (cheap:
    /// asked when the recording ends, before anything is handed over).
    static bool worthHearing(std::size_t samples) { return samples > kTooShortSamples; }

    /// Keeps the voice of `samples` and cuts the silence around it, logged
    /// under `engine` (the one that would hear it); false, logged, when there
    /// is no voice at all and nothing may reach the engine.
    static bool keepVoice(const QString &engine, std::vector<float> &samples);
};

} // namespace vesper
