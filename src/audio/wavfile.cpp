/*
 * Turns the bytes of a RIFF/WAVE file into interleaved float samples. parseWav walks the chunks
 * after the 12-byte header, keeping the fields of the fmt chunk and the position of the first data
 * chunk. It then checks encoding, channel count, rate and block alignment before decoding every
 * sample with decodeSample. readWavFile loads a whole file of at most kMaxFileSize and hands it to
 * parseWav. Every failure goes through failWith, which fills error only when one is given.
 */
#include "audio/wavfile.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vesper {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr int kMaxChannels = 64;
constexpr qint64 kMaxFileSize = qint64{2} << 30; // 2 GiB

// Bytes are assembled little-endian through unsigned chars, so a byte of 0x80 or more adds its
// value instead of sign-extending.
uint32_t le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

uint16_t le16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return static_cast<uint16_t>(u[0] | u[1] << 8);
}

std::optional<WavAudio> failWith(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

// Float files may hold anything: out-of-range values are clipped to full
// scale, as a sound card would, and what is not a number is silence.
float clipped(double value)
{
    if (std::isnan(value))
        return 0.0f;
    return static_cast<float>(std::clamp(value, -1.0, 1.0));
}

// p points at one sample of bits / 8 bytes. parseWav only calls this with float widths 32 or 64
// and integer widths 8, 16, 24 or 32; the 32-bit integer case is the one that reaches default.
float decodeSample(const char *p, uint16_t format, int bits)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    if (format == kFormatFloat) {
        if (bits == 32) {
            const uint32_t raw = le32(p);
            float value;
            std::memcpy(&value, &raw, sizeof value);
            return clipped(value);
        }
        // A 64-bit float is rebuilt from two little-endian halves, low word first.
        const uint64_t raw = uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
        double value;
        std::memcpy(&value, &raw, sizeof value);
        return clipped(value);
    }
    switch (bits) {
    case 8:
        // 8-bit samples are unsigned around 128: a byte of 0 gives −1.0, 128 gives 0, and 255
        // gives about 0.992.
        return (static_cast<int>(u[0]) - 128) / 128.0f;
    case 16:
        return static_cast<int16_t>(le16(p)) / 32768.0f;
    case 24: {
        int32_t v = int32_t(u[0]) | int32_t(u[1]) << 8 | int32_t(u[2]) << 16;
        // Sign-extends the 24-bit value: bytes FF FF FF give 0xFFFFFF, which becomes −1 and then
        // −1 / 8388608.
        if (v & 0x800000)
            v -= 0x1000000;
        return static_cast<float>(v) / 8388608.0f;
    }
    default:
        return static_cast<float>(static_cast<int32_t>(le32(p)) / 2147483648.0);
    }
}

} // namespace

std::optional<WavAudio> parseWav(const QByteArray &bytes, QString *error)
{
    const char *data = bytes.constData();
    const qint64 size = bytes.size();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return failWith(error, QStringLiteral("not a WAV file (no RIFF/WAVE header)"));

    bool haveFormat = false;
    uint16_t format = 0;
    int channels = 0;
    uint32_t rate = 0;
    int bits = 0;
    int blockAlign = 0;
    const char *pcm = nullptr;
    qint64 pcmSize = 0;

    qint64 pos = 12;
    // Each chunk starts with an 8-byte header holding a four-character id and a 32-bit length. A
    // header that does not fit in the remaining bytes ends the walk.
    while (pos + 8 <= size) {
        const char *chunk = data + pos;
        // Widening the 32-bit length to qint64 keeps pos arithmetic from wrapping even for lengths
        // near 4 GiB.
        const qint64 declared = le32(chunk + 4);
        const qint64 available = size - pos - 8;
        const qint64 length = std::min(declared, available); // tolerate streamed/truncated files
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16)
                return failWith(error, QStringLiteral("WAV format chunk too short"));
            // The fields sit at fixed offsets in the chunk body: format tag, channels and rate,
            // then, past the 4-byte byte rate (which is not read), block alignment and bits per
            // sample.
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            blockAlign = le16(chunk + 20);
            bits = le16(chunk + 22);
            if (format == kFormatExtensible) {
                if (length < 40)
                    return failWith(error, QStringLiteral("WAV extensible format chunk too short"));
                format = le16(chunk + 8 + 24); // first two bytes of the sub-format GUID
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && !pcm) {
            pcm = chunk + 8;
            pcmSize = length;
        }
        // Chunks are padded to an even length, so a 5-byte chunk moves pos on by 8 + 5 + 1 = 14.
        pos += 8 + length + (length & 1);
    }

    if (!haveFormat)
        return failWith(error, QStringLiteral("WAV file has no format chunk"));
    if (!pcm)
        return failWith(error, QStringLiteral("WAV file has no data chunk"));
    const bool pcmOk =
        format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floatOk = format == kFormatFloat && (bits == 32 || bits == 64);
    if (!pcmOk && !floatOk)
        return failWith(
            error,
            QStringLiteral("unsupported WAV encoding (format %1, %2 bits)").arg(format).arg(bits));
    if (channels <= 0 || channels > kMaxChannels)
        return failWith(error, QStringLiteral("unsupported channel count %1").arg(channels));
    if (rate == 0 || rate > 768000)
        return failWith(error, QStringLiteral("unsupported sample rate %1").arg(rate));
    const int bytesPerSample = bits / 8;
    // Samples are decoded bytesPerSample apart, so a frame must be exactly that many bytes per
    // channel, for example 4 for 16-bit stereo.
    if (blockAlign != bytesPerSample * channels)
        return failWith(error, QStringLiteral("inconsistent WAV block alignment"));

    WavAudio audio;
    audio.sampleRate = rate;
    audio.channels = channels;
    // A trailing partial frame is dropped: 1001 bytes at a block alignment of 4 give 250 frames.
    const qint64 frames = pcmSize / blockAlign;
    audio.samples.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] =
            decodeSample(pcm + i * static_cast<std::size_t>(bytesPerSample), format, bits);
    return audio;
}

std::optional<WavAudio> readWavFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failWith(error, file.errorString());
    // The size is checked before readAll, so an oversized file is never loaded.
    if (file.size() > kMaxFileSize)
        return failWith(error, QStringLiteral("file too large"));
    return parseWav(file.readAll(), error);
}

} // namespace vesper
