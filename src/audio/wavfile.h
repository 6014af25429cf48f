#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace vesper {

/// The audio of a WAV file, as interleaved float samples in [-1, 1].
struct WavAudio {
    double sampleRate = 0.0;
    int channels = 0;
    std::vector<float> samples; // frames × channels
    int frames() const { return channels > 0 ? static_cast<int>(samples.size()) / channels : 0; }
};

/// Reads a RIFF/WAVE file: integer PCM of 8, 16, 24 or 32 bits or IEEE
/// float of 32 or 64 bits, plain or WAVE_FORMAT_EXTENSIBLE, any rate and
/// channel count. On failure returns nothing and sets `error` to the reason.
std::optional<WavAudio> readWavFile(const QString &path, QString *error = nullptr);
/// The same, from the bytes of a file.
std::optional<WavAudio> parseWav(const QByteArray &bytes, QString *error = nullptr);

} // namespace vesper
