// One 5-second take through the local Whisper provider and through the
// transcription server path (the same model served by whisper.cpp's
// `whisper-server` on 127.0.0.1: WAV, multipart POST, JSON answer),
// alternating, R rounds (default 5). Each run is timed from the end of the
// take to the final result on the main thread. Prints every run, the medians
// and the server path's extra time.
//
//   bench_server [--rounds R] [--model PATH] [--threads N]
//
// Both sides use the same number of threads (the provider's own count unless
// --threads is given). The model has generated weights: the figures are the
// cost of the paths on this machine, not their accuracy.
#include "benchsupport.h"
#include "speech/engines/whisperprovider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

using namespace vesper;
using vesper::bench::median;

namespace {

constexpr double kTakeSeconds = 5.0;
constexpr std::chrono::minutes kTakeLimit{10};
constexpr int kServerStartLimitMs = 120000;

/// One take of a voiced-like tone; seconds from its end to the final result, -1 without one.
double take(SpeechProvider &provider)
{
    return bench::endOfTakeToText(provider, bench::voicedSamples(kTakeSeconds), {}, kTakeLimit);
}

int fail(const char *message)
{
    std::fprintf(stderr, "bench_server: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    int threads = WhisperProvider::inferenceThreads();
    QString modelPath = QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-tiny-text.bin");
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--model" && i + 1 < argc)
            modelPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--threads" && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else
            return fail("usage: bench_server [--rounds R] [--model PATH] [--threads N]");
    }
    if (!QFileInfo::exists(modelPath))
        return fail("build the models first: cmake --build build --target vesper_test_models");

    // A port the system hands out, given to the server a moment later.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return fail("no local port");
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray serverOutput;
    QEventLoop ready;
    QObject::connect(&server, &QProcess::readyReadStandardOutput, &ready, [&] {
        serverOutput += server.readAllStandardOutput();
        if (serverOutput.contains("whisper server listening"))
            ready.quit();
    });
    QObject::connect(&server, &QProcess::finished, &ready, &QEventLoop::quit);
    server.start(QStringLiteral("stdbuf"),
                 {QStringLiteral("-oL"), QStringLiteral(VESPER_WHISPER_SERVER),
                  QStringLiteral("-m"), modelPath, QStringLiteral("--host"),
                  QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port),
                  QStringLiteral("-t"), QString::number(threads), QStringLiteral("-l"),
                  QStringLiteral("fr"),
                  // the local provider's decoding: beam search of 5, no timestamps
                  QStringLiteral("-bs"), QStringLiteral("5"), QStringLiteral("-nt")});
    QTimer::singleShot(kServerStartLimitMs, &ready, &QEventLoop::quit);
    ready.exec();
    if (!serverOutput.contains("whisper server listening"))
        return fail("whisper-server did not start");

    auto local = WhisperProvider::withModel(modelPath);
    if (!local->isLoaded())
        return fail("the model did not load");
    SpeechProvider remote(QStringLiteral("Whisper"), &WhisperProvider::loadModelFile, QString());
    remote.server().configure(QStringLiteral("http://127.0.0.1:%1").arg(port),
                              ServerKind::WhisperCpp);

    std::printf("%.0f s take, %d threads each side, %d rounds alternating, model %s\n",
                kTakeSeconds, threads, rounds, qPrintable(QFileInfo(modelPath).fileName()));
    std::printf("round  path     end of take→result s\n");
    std::vector<double> localRuns, serverRuns;
    for (int r = 0; r < rounds; ++r) {
        for (const bool viaServer : {false, true}) {
            const double seconds = take(viaServer ? remote : static_cast<SpeechProvider &>(*local));
            if (seconds < 0)
                return fail("no result");
            (viaServer ? serverRuns : localRuns).push_back(seconds);
            std::printf("%5d  %-7s  %20.3f\n", r + 1, viaServer ? "server" : "local", seconds);
            std::fflush(stdout);
        }
    }
    const double l = median(localRuns);
    const double s = median(serverRuns);
    std::printf("\nmedians, end of take → result: local %.3f s, server on 127.0.0.1 %.3f s, "
                "extra %+.3f s\n",
                l, s, s - l);
    server.terminate();
    server.waitForFinished(30000);
    return 0;
}
