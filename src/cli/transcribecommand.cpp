#include "cli/transcribecommand.h"

#include "models/modeldownloadmanager.h"
#include "models/whispermodelregistry.h"
#include "speech/engines/parakeetprovider.h"
#include "cli/transcriptoutput.h"
#include "audio/wavfile.h"
#include "speech/engines/whisperprovider.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

#ifdef VESPER_HAVE_SPHINX
#include "cli/sphinxtranscribe.h"
#endif

namespace vesper {

namespace {

constexpr int kBlockFrames = 1024;

struct TranscribeOptions {
    QString engine = QStringLiteral("whisper");
    QString model; // empty: the embedded model (Whisper), the downloaded one (Parakeet)
    QString file;
};

int usageError(const QString &message)
{
    std::fprintf(
        stderr,
        "vesper transcribe: %s\nusage: vesper transcribe [--engine whisper|parakeet|sphinx] "
        "[--model PATH] FILE.wav\n",
        message.toLocal8Bit().constData());
    return 2;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "vesper transcribe: %s\n", message.toLocal8Bit().constData());
    return 1;
}

int transcribeWithModel(const TranscribeOptions &options, const WavAudio &audio)
{
    StdoutForTranscript out;
    const bool parakeet = options.engine == QLatin1String("parakeet");
    QString model = options.model;
    if (model.isEmpty() && parakeet) {
        // The catalogue's Parakeet model, once downloaded.
        if (const auto entry = WhisperModelRegistry::model(QStringLiteral("parakeet-v3")))
            model = ModelDownloadManager::modelsDirectory() + QLatin1Char('/') + entry->filename;
        if (!QFileInfo(model).isFile())
            return fail(
                QStringLiteral("no downloaded Parakeet model found (give one with --model)"));
    }
    std::unique_ptr<SpeechProvider> provider;
    if (!model.isEmpty()) {
        if (!QFileInfo(model).isFile())
            return fail(QStringLiteral("model file not found: ") + model);
        if (parakeet)
            provider = ParakeetProvider::withModel(model);
        else
            provider = WhisperProvider::withModel(model);
    } else {
        provider = std::make_unique<WhisperProvider>();
    }
    if (!provider->isLoaded())
        return fail(model.isEmpty() ? QStringLiteral("no embedded Whisper model found")
                                    : QStringLiteral("the model could not be loaded: ") + model);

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
        converted > static_cast<std::size_t>(SpeechProvider::kTooShortSamples))
        return fail(QStringLiteral("the transcription failed"));
    if (converted <= static_cast<std::size_t>(SpeechProvider::kTooShortSamples))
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
    if (options.engine != QLatin1String("whisper") && options.engine != QLatin1String("parakeet") &&
        options.engine != QLatin1String("sphinx"))
        return usageError(QStringLiteral("unknown engine ") + options.engine);

    if (options.engine == QLatin1String("sphinx")) {
#ifdef VESPER_HAVE_SPHINX
        StdoutForTranscript out;
        return transcribeWithSphinx(options.file, QStringLiteral("en-US"),
                                    [&out](const QString &text) { out.print(text); });
#else
        return fail(QStringLiteral("this build has no PocketSphinx (CMake option VESPER_SPHINX)"));
#endif
    }

    QString error;
    const auto audio = readWavFile(options.file, &error);
    if (!audio)
        return fail(QStringLiteral("cannot read %1: %2").arg(options.file, error));
    return transcribeWithModel(options, *audio);
}

} // namespace vesper
