/*
 * Transcribes a WAV file with SphinxSpeechProvider from the command line. The file is read whole
 * into one AudioBlock and fed to the provider in kBlockFrames pieces between startTranscription
 * and stopTranscription. Only after that does the event loop run. It ends when a final result,
 * posted from the recogniser's thread to the application object, arrives, or when a timer fires.
 */
#include "cli/sphinxtranscribe.h"

#include "speech/engines/sphinxspeechprovider.h"
#include "audio/wavfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vesper {

namespace sphinxwav {

std::optional<AudioBlock> read(const QString &path, QString *error)
{
    QString reason;
    auto wav = readWavFile(path, &reason);
    if (!wav) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, reason);
        return std::nullopt;
    }
    // A file with a valid header but no frames is refused, since there would be nothing to feed.
    if (wav->frames() == 0) {
        if (error)
            *error = QStringLiteral("%1: no audio data").arg(path);
        return std::nullopt;
    }
    AudioBlock block;
    block.sampleRate = wav->sampleRate;
    block.channels = wav->channels;
    block.stride = wav->channels;
    block.frameLength = wav->frames();
    block.samples = std::move(wav->samples);
    return block;
}

} // namespace sphinxwav

int transcribeWithSphinx(const QString &wavPath, const QString &language,
                         const std::function<void(const QString &text)> &print)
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

    // The command's own event loop runs until the final result (published
    // on the recogniser's thread) or the bound below.
    SphinxSpeechProvider provider;
    // Shared: a result posted after a time-out finds it still there.
    auto finalResult = std::make_shared<std::optional<TranscriptionResult>>();
    // The callback runs on whichever thread publishes, so it only forwards the result to the
    // application's thread through a queued call. Partial results are ignored.
    Subscription subscription = provider.resultPublisher().subscribe(
        [finalResult](const std::optional<TranscriptionResult> &result) {
            if (!result || !result->isFinal)
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [finalResult, result] {
                    // Only the first final result is kept and ends the loop; a later one changes
                    // nothing.
                    if (!*finalResult) {
                        *finalResult = result;
                        QCoreApplication::exit(0);
                    }
                },
                Qt::QueuedConnection);
        });
    if (const Outcome started = provider.startTranscription(language); !started) {
        std::fprintf(stderr, "vesper: the transcription could not start\n");
        return 1;
    }

    AudioBlock block;
    block.sampleRate = audio->sampleRate;
    block.channels = audio->channels;
    block.stride = audio->channels;
    // Cuts the audio into kBlockFrames pieces with a shorter last one: 2500 frames give 1024, 1024
    // and 452.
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
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    timeout.start(seconds * 1000);
    // exec returns 1 when the timer fired. The second test covers a loop left some other way
    // without a result.
    if (QCoreApplication::exec() != 0 || !*finalResult) {
        std::fprintf(stderr, "vesper: the recogniser gave no result\n");
        return 1;
    }
    if (print) {
        print((*finalResult)->text);
    } else {
        std::printf("%s\n", (*finalResult)->text.toUtf8().constData());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace vesper
