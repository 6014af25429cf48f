/*
 * Builds a WAV file's bytes in memory: each sample is encoded into the data chunk, a fmt chunk
 * describes that encoding, and a RIFF header with sizes taken from both chunks wraps them.
 */
#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <vector>

namespace vesper::test {

/// A WAV file's bytes. `format` 1 = integer PCM, 3 = float; `extensible`
/// wraps it in WAVE_FORMAT_EXTENSIBLE.
inline QByteArray makeWav(const std::vector<float> &interleaved, int rate, int channels, int format,
                          int bits, bool extensible = false)
{
    auto u16 = [](QByteArray &b, uint16_t v) { b.append(reinterpret_cast<const char *>(&v), 2); };
    auto u32 = [](QByteArray &b, uint32_t v) { b.append(reinterpret_cast<const char *>(&v), 4); };
    QByteArray pcm;
    for (float v : interleaved) {
        // Format 3 always writes 4 bytes per value, whatever `bits` says, so a 64-bit header over
        // these bytes declares half as many samples.
        if (format == 3) {
            pcm.append(reinterpret_cast<const char *>(&v), 4);
        } else if (bits == 16) {
            // Scaled to the int16 range, e.g. 0.5 becomes 16383; integer PCM with any other bit
            // depth writes no samples.
            u16(pcm, static_cast<uint16_t>(static_cast<int16_t>(v * 32767.0f)));
        } else if (bits == 24) {
            const int32_t s = static_cast<int32_t>(v * 8388607.0f);
            pcm.append(static_cast<char>(s & 0xFF));
            pcm.append(static_cast<char>((s >> 8) & 0xFF));
            pcm.append(static_cast<char>((s >> 16) & 0xFF));
        }
    }
    QByteArray fmt;
    u16(fmt, static_cast<uint16_t>(extensible ? 0xFFFE : format));
    u16(fmt, static_cast<uint16_t>(channels));
    u32(fmt, static_cast<uint32_t>(rate));
    // Byte rate, e.g. 48000 Hz × 2 channels × 32 bits / 8 = 384000.
    u32(fmt, static_cast<uint32_t>(rate * channels * bits / 8));
    u16(fmt, static_cast<uint16_t>(channels * bits / 8));
    u16(fmt, static_cast<uint16_t>(bits));
    if (extensible) {
        u16(fmt, 22);
        u16(fmt, static_cast<uint16_t>(bits));
        u32(fmt, 0);
        u16(fmt, static_cast<uint16_t>(format));
        fmt.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    QByteArray out("RIFF");
    // The RIFF size counts "WAVE", both chunk headers and both bodies, e.g. 4 + 8 + 16 + 8 + 4 =
    // 40 for two mono 16-bit samples.
    u32(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + pcm.size()));
    out.append("WAVE");
    out.append("fmt ");
    u32(out, static_cast<uint32_t>(fmt.size()));
    out.append(fmt);
    out.append("data");
    u32(out, static_cast<uint32_t>(pcm.size()));
    out.append(pcm);
    return out;
}

} // namespace vesper::test
