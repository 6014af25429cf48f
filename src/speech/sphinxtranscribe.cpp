/*
 * Reads a WAV file into one interleaved float block and runs it through SphinxSpeechProvider as if
 * it were captured live, printing the final text. sphinxwav::read walks the RIFF chunks, takes the
 * layout from the format chunk and converts the first data chunk, scaling 16-bit PCM to [-1, 1)
 * and copying 32-bit floats as they are. transcribeWithSphinx checks for a recogniser, subscribes
 * to results before starting, feeds the audio in slices of kBlockFrames frames, stops, then spins
 * a local event loop until a final result or a time-out. It returns 0 after printing the text and
 * 1 after any failure, with a message on stderr.
 */
#include "speech/sphinxtranscribe.h"

#include "speech/sphinxspeechprovider.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vesper {

namespace sphinxwav {

namespace {

// A file above this is refused before readAll, since 32-bit chunk sizes cannot describe it.
constexpr qint64 kMaxFileBytes = qint64(1) << 31; // 2 GiB: RIFF sizes are 32-bit

std::uint32_t le32(const char *p)
{
    // Read as unsigned so bytes above 0x7F do not sign-extend; bytes 10 00 00 00 give 16.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 |
           std::uint32_t(u[3]) << 24;
}

std::uint16_t le16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return static_cast<std::uint16_t>(u[0] | u[1] << 8);
}

std::optional<AudioBlock> fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

} // namespace

std::optional<AudioBlock> read(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    if (file.size() > kMaxFileBytes)
        return fail(error, QStringLiteral("%1 is too large for a WAV file").arg(path));
    const QByteArray bytes = file.readAll();
    const char *data = bytes.constData();
    const qint64 size = bytes.size();
    // A RIFF/WAVE header takes 12 bytes; chunks start right after it.
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(error, QStringLiteral("%1 is not a WAV file").arg(path));

    enum Encoding { None, Int16, Float32 } encoding = None;
    bool haveFormat = false;
    int channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    // Each chunk has an 8-byte header of id and size; the walk stops when one no longer fits.
    for (qint64 pos = 12; pos + 8 <= size;) {
        const char *id = data + pos;
        const qint64 chunkSize = le32(data + pos + 4);
        const qint64 body = pos + 8;
        // Writers that stream often leave the data size unset: take what is there.
        const qint64 available = std::min(chunkSize, size - body);
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (available < 16)
                return fail(error, QStringLiteral("%1: truncated format chunk").arg(path));
            std::uint16_t tag = le16(data + body);
            channels = le16(data + body + 2);
            sampleRate = le32(data + body + 4);
            blockAlign = le16(data + body + 12);
            const int bits = le16(data + body + 14);
            if (tag == 0xFFFE && available >= 26) // WAVE_FORMAT_EXTENSIBLE: sub-format code
                tag = le16(data + body + 24);
            if (tag == 1 && bits == 16)
                encoding = Int16;
            else if (tag == 3 && bits == 32)
                encoding = Float32;
            else
                return fail(error, QStringLiteral("%1: unsupported sample format (format %2, %3 "
                                                  "bits); 16-bit PCM or 32-bit float expected")
                                       .arg(path)
                                       .arg(tag)
                                       .arg(bits));
            // blockAlign must match the encoding: stereo 16-bit needs 4 bytes per frame, mono
            // float needs 4.
            if (channels < 1 || channels > 64 || sampleRate < 1000 || sampleRate > 768000 ||
                blockAlign != channels * (encoding == Int16 ? 2 : 4))
                return fail(error, QStringLiteral("%1: invalid format chunk").arg(path));
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFormat)
                return fail(error, QStringLiteral("%1: data before the format chunk").arg(path));
            // A partial trailing frame is dropped: 1001 bytes of stereo 16-bit give 250 frames.
            const qint64 frames = available / blockAlign;
            AudioBlock block;
            block.sampleRate = sampleRate;
            block.channels = channels;
            block.stride = channels;
            block.frameLength = static_cast<int>(frames);
            block.samples.resize(static_cast<std::size_t>(frames * channels));
            const char *p = data + body;
            for (std::size_t i = 0; i < block.samples.size(); ++i) {
                if (encoding == Int16) {
                    // -32768 maps to -1.0 and 32767 to about 0.99997.
                    block.samples[i] = static_cast<std::int16_t>(le16(p + 2 * i)) / 32768.0f;
                } else {
                    const std::uint32_t bits = le32(p + 4 * i);
                    float value;
                    // memcpy reinterprets the little-endian bits as a float without an aliasing
                    // cast.
                    std::memcpy(&value, &bits, sizeof value);
                    block.samples[i] = value;
                }
            }
            // Returns at the first data chunk; any chunk after it is never read.
            return block;
        }
        // Chunks are padded to even sizes: a 17-byte chunk puts the next header at body + 18, and
        // an oversized size moves pos past the end, ending the walk.
        pos = body + chunkSize + (chunkSize & 1);
    }
    return fail(error, QStringLiteral("%1: no audio data").arg(path));
}

} // namespace sphinxwav

int transcribeWithSphinx(const QString &wavPath, const QString &language)
{
    QString error;
    const auto audio = sphinxwav::read(wavPath, &error);
    if (!audio) {
        std::fprintf(stderr, "vesper: %s\n", qPrintable(error));
        return 1;
    }
    if (!SphinxSpeechProvider::hasRecognizer(language)) {
        std::fprintf(stderr, "vesper: no speech recogniser installed for %s\n",
                     qPrintable(language));
        return 1;
    }

    SphinxSpeechProvider provider;
    QEventLoop loop;
    std::optional<TranscriptionResult> finalResult;
    // Subscribed before starting so no result is missed; only a final result ends the loop.
    Subscription subscription =
        provider.resultPublisher().subscribe([&](const std::optional<TranscriptionResult> &result) {
            if (result && result->isFinal) {
                finalResult = result;
                loop.quit();
            }
        });
    if (const Outcome started = provider.startTranscription(language); !started) {
        std::fprintf(stderr, "vesper: the transcription could not start\n");
        return 1;
    }

    AudioBlock block;
    block.sampleRate = audio->sampleRate;
    block.channels = audio->channels;
    block.stride = audio->channels;
    // The file goes in as successive blocks of kBlockFrames frames, the last one possibly shorter,
    // the way capture would deliver it.
    for (int first = 0; first < audio->frameLength; first += sphinxwav::kBlockFrames) {
        block.frameLength = std::min(sphinxwav::kBlockFrames, audio->frameLength - first);
        const auto begin =
            audio->samples.begin() + static_cast<std::ptrdiff_t>(first) * audio->channels;
        block.samples.assign(begin, begin + static_cast<std::ptrdiff_t>(block.frameLength) *
                                                audio->channels);
        provider.processAudioBuffer(block);
    }
    provider.stopTranscription();

    // Recognition runs at several times real time; the bound only guards
    // against a recogniser that never answers.
    const int seconds = 60 + 4 * static_cast<int>(audio->frameLength / audio->sampleRate);
    QTimer::singleShot(seconds * 1000, &loop, [&loop] { loop.exit(1); });
    // A result may already have arrived during stopTranscription, skipping the loop; the timer
    // exits with 1 while a final result quits with 0.
    if (!finalResult && loop.exec() != 0 && !finalResult) {
        std::fprintf(stderr, "vesper: the recogniser gave no result\n");
        return 1;
    }
    // Reached only once a final result is present.
    std::printf("%s\n", finalResult->text.toUtf8().constData());
    std::fflush(stdout);
    return 0;
}

} // namespace vesper
