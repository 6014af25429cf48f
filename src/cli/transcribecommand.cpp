/*
 * Runs `vesper transcribe`: it parses the options, picks an engine, reads the WAV file and prints
 * the final text through StdoutForTranscript. Engines from speechEngines() go through
 * transcribeWithModel. That function resolves a model file, feeds the audio to a SpeechProvider in
 * kBlockFrames blocks, then stops it and waits for inference before reading the result its
 * subscription caught. The name sphinx goes to transcribeWithSphinx when the build has it. Usage
 * errors return 2, other failures 1, and success 0.
 */
#include "cli/transcribecommand.h"

#include "audio/silencegate.h"
#include "audio/wavfile.h"
#include "cli/transcriptoutput.h"
#include "models/modeldownloadmanager.h"
#include "models/whispermodelregistry.h"
#include "speech/engines/whisperprovider.h"
#include "speech/speechengines.h"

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
    QString engine; // empty: the default engine, the first of speechEngines()
    QString model;  // empty: the embedded model (Whisper), the catalogue's download (others)
    QString file;
};

/// The engines `--engine` names: the speech engines, then PocketSphinx.
QString engineNames()
{
    QStringList names;
    for (const SpeechEngineInfo &engine : speechEngines())
        names.append(engine.name);
    names.append(QStringLiteral("sphinx"));
    return names.join(QLatin1Char('|'));
}

int usageError(const QString &message)
{
    std::fprintf(stderr,
                 "vesper transcribe: %s\nusage: vesper transcribe [--engine %s] [--model PATH] "
                 "FILE.wav\n",
                 message.toLocal8Bit().constData(), engineNames().toLocal8Bit().constData());
    return 2;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "vesper transcribe: %s\n", message.toLocal8Bit().constData());
    return 1;
}

int transcribeWithModel(const SpeechEngineInfo &engine, const QString &modelOption,
                        const WavAudio &audio)
{
    StdoutForTranscript out;
    QString model = modelOption;
    // Without --model, an engine other than Whisper takes the file of the first catalogue entry
    // with its engine id, in the download directory. Whisper without --model keeps model empty and
    // uses the shipped model below.
    if (model.isEmpty() && engine.id != SpeechEngine::Whisper) {
        // The catalogue's model of that engine, once downloaded.
        for (const WhisperModelInfo &entry : WhisperModelRegistry::models()) {
            if (entry.engine == engine.id) {
                model = ModelDownloadManager::modelsDirectory() + QLatin1Char('/') + entry.filename;
                break;
            }
        }
        // This also covers a catalogue with no entry for the engine, since model then stays empty
        // and names no file.
        if (!QFileInfo(model).isFile())
            return fail(QStringLiteral("no downloaded %1 model found (give one with --model)")
                            .arg(engine.logName));
    }
    std::unique_ptr<SpeechProvider> provider;
    if (!model.isEmpty()) {
        if (!QFileInfo(model).isFile())
            return fail(QStringLiteral("model file not found: ") + model);
        provider = engine.withModel(model);
    } else {
        provider = std::make_unique<WhisperProvider>(); // the shipped model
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
    // Only a result caught after this point counts.
    result.reset();

    // The language is fixed to French for these engines.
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
    // The count is taken before stopTranscription; it is what SilenceGate judges below.
    const std::size_t converted = provider->bufferedSampleCount();
    provider->stopTranscription();
    provider->waitForInference();
    // Delivers events already posted to this thread, so a result published through the event queue
    // reaches the subscription before result is tested.
    QCoreApplication::sendPostedEvents();

    if (!result)
        return fail(QStringLiteral("no transcription was produced"));
    // A zero confidence counts as a failure only for audio worth hearing. Audio that is too short
    // is reported on standard error, but its text is still printed and the command exits with 0.
    if (result->confidence == 0.0f && SilenceGate::worthHearing(converted))
        return fail(QStringLiteral("the transcription failed"));
    if (!SilenceGate::worthHearing(converted))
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
        // Both options take the next argument as their value. A lone - is kept as a file name
        // rather than read as an option.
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
    // No --engine means the first of speechEngines(). A name no engine bears is an error unless it
    // is sphinx.
    const SpeechEngineInfo *engine =
        options.engine.isEmpty() ? &speechEngines().front() : speechEngineNamed(options.engine);
    if (!engine && options.engine != QLatin1String("sphinx"))
        return usageError(QStringLiteral("unknown engine ") + options.engine);

    // Sphinx ignores --model and always transcribes in en-US.
    if (!engine) { // PocketSphinx: a recogniser of its own, not a speech model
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
    return transcribeWithModel(*engine, options.model, *audio);
}

} // namespace vesper
