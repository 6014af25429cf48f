#include "speech/transcribecommand.h"

#include "speech/sphinxtranscribe.h"
#include "speech/wavfile.h"
#include "speech/whisperprovider.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace vesper {

namespace {

constexpr int kBlockFrames = 1024;

struct TranscribeOptions {
    QString engine = QStringLiteral("whisper");
    QString model; // empty: the embedded model
    QString file;
};

int usageError(const QString &message)
{
    std::fprintf(stderr,
                 "vesper transcribe: %s\nusage: vesper transcribe [--engine whisper|sphinx] "
                 "[--model PATH] FILE.wav\n",
                 message.toLocal8Bit().constData());
    return 2;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "vesper transcribe: %s\n", message.toLocal8Bit().constData());
    return 1;
}

/// Log lines go to standard output; while alive, this sends them to standard
/// error so that standard output carries the transcript alone.
class StdoutForTranscript
{
public:
    StdoutForTranscript()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        if (m_saved >= 0)
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~StdoutForTranscript()
    {
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
    }
    StdoutForTranscript(const StdoutForTranscript &) = delete;
    StdoutForTranscript &operator=(const StdoutForTranscript &) = delete;

    void print(const QString &text)
    {
        std::fflush(stdout);
        const QByteArray line = text.toUtf8() + '\n';
        const int fd = m_saved >= 0 ? m_saved : STDOUT_FILENO;
        const char *p = line.constData();
        qsizetype left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
            if (n <= 0)
                return;
            p += n;
            left -= n;
        }
    }

private:
    int m_saved = -1;
};

int transcribeWithWhisper(const TranscribeOptions &options, const WavAudio &audio)
{
    StdoutForTranscript out;
    std::unique_ptr<WhisperProvider> provider;
    if (!options.model.isEmpty()) {
        if (!QFileInfo(options.model).isFile())
            return fail(QStringLiteral("model file not found: ") + options.model);
        provider = WhisperProvider::withModel(options.model);
    } else {
        provider = std::make_unique<WhisperProvider>();
    }
    if (!provider->isLoaded())
        return fail(options.model.isEmpty()
                        ? QStringLiteral("no embedded Whisper model found")
                        : QStringLiteral("the model could not be loaded: ") + options.model);

    std::optional<TranscriptionResult> result;
    auto subscription = provider->resultPublisher().subscribe(
        [&result](const std::optional<TranscriptionResult> &r) {
            if (r && r->isFinal)
                result = r;
        });
    result.reset();

    if (!provider->startTranscription(QStringLiteral("fr")))
        return fail(QStringLiteral("the transcription could not start"));
    const int frames = audio.frames();
    for (int start = 0; start < frames; start += kBlockFrames) {
        AudioBlock block;
        block.sampleRate = audio.sampleRate;
        block.channels = audio.channels;
        block.stride = audio.channels;
        block.frameLength = std::min(kBlockFrames, frames - start);
        const auto first =
            audio.samples.begin() + static_cast<std::ptrdiff_t>(start) * audio.channels;
        block.samples.assign(first, first + static_cast<std::ptrdiff_t>(block.frameLength) *
                                                audio.channels);
        provider->processAudioBuffer(block);
    }
    const std::size_t converted = provider->bufferedSampleCount();
    provider->stopTranscription();
    provider->waitForInference();
    QCoreApplication::sendPostedEvents();

    if (!result)
        return fail(QStringLiteral("no transcription was produced"));
    if (result->confidence == 0.0f &&
        converted > static_cast<std::size_t>(WhisperProvider::kTooShortSamples))
        return fail(QStringLiteral("the transcription failed"));
    if (converted <= static_cast<std::size_t>(WhisperProvider::kTooShortSamples))
        std::fprintf(stderr, "vesper transcribe: audio too short, nothing transcribed\n");
    out.print(result->text);
    return 0;
}

} // namespace

int runTranscribeCommand(const QStringList &args)
{
    TranscribeOptions options;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--engine") || arg == QLatin1String("--model")) {
            if (i + 1 >= args.size())
                return usageError(arg + QStringLiteral(" needs a value"));
            (arg == QLatin1String("--engine") ? options.engine : options.model) = args.at(++i);
        } else if (arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) {
            return usageError(QStringLiteral("unknown option ") + arg);
        } else if (options.file.isEmpty()) {
            options.file = arg;
        } else {
            return usageError(QStringLiteral("only one file can be transcribed"));
        }
    }
    if (options.file.isEmpty())
        return usageError(QStringLiteral("no WAV file given"));
    if (options.engine != QLatin1String("whisper") && options.engine != QLatin1String("sphinx"))
        return usageError(QStringLiteral("unknown engine ") + options.engine);

    if (options.engine == QLatin1String("sphinx"))
        return transcribeWithSphinx(options.file);

    QString error;
    const auto audio = readWavFile(options.file, &error);
    if (!audio)
        return fail(QStringLiteral("cannot read %1: %2").arg(options.file, error));
    return transcribeWithWhisper(options, *audio);
}

} // namespace vesper
