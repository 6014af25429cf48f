// The WAV reader: any bytes give audio or a reason, never a crash; the audio
// it gives is consistent.
#include "audio/wavfile.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    const auto wav = vesper::parseWav(bytes, &error);
    if (!wav) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    if (wav->channels <= 0 || !(wav->sampleRate > 0.0) ||
        wav->samples.size() % static_cast<std::size_t>(wav->channels) != 0)
        std::abort();
    for (float s : wav->samples) {
        if (!std::isfinite(s) || s < -1.0f || s > 1.0f)
            std::abort();
    }
    return 0;
}
