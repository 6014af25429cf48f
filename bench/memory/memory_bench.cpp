// Idle memory of the running application beyond the model weights, as PSS
// (proportional set size: shared pages divided among the processes that map
// them), with the generated tiny model: once the launch is over, right after
// one push-to-talk dictation (whisper's state still kept), and idle once the
// state's keep-alive is over.
//
//   bench_memory [--model PATH] [--mappings N]
//   bench_memory --unload [--rounds R] [--whisper PATH] [--parakeet PATH]
//
// --unload measures, in this process, the model let go when idle, for each
// engine (generated models of the real shapes: Whisper small, Parakeet
// 0.6B): the idle PSS with the model loaded and once it is let go, then a
// 3 s take fed at the speed of speech right after the let-go (the load starts
// at the press) against the same take on a loaded model, alternating, R
// rounds (default 3): end of take → text, and the delay the let-go adds.
//
// The breakdown:
//   model weights   whisper's own figure for the loaded model ("model size")
//   whisper state   what whisper's state (caches, compute buffers) holds once
//                   it has transcribed, measured as PSS in this process with
//                   the same model and parameters; counted in a reading while
//                   the application's log says it holds one
//   Qt Quick        the mapped Qt Quick / QML libraries and plugins and the
//                   graphics stack they load (GL, Mesa, LLVM)
//   the rest        everything else (heap of Qt, QML objects, our own code…)
// --mappings N also prints the N mappings (by file, anonymous ones together)
// with the most PSS in each reading.
// The same in-process measure prints how long the state takes to make (the
// application makes it while the user speaks) and a transcription on a fresh
// state against one on a state used before (what the keep-alive saves).
#include "benchsupport.h"
#include "dictationharness.h"
#include "speech/engines/whisperprovider.h"
#include "speech/speechengines.h"
#include "support/pulseserver.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <whisper.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <numbers>
#include <vector>

namespace {

using namespace vesper::e2e;
using namespace vesper::e2e::logline;
using vesper::bench::median;
using vesper::bench::ownPssMb;

/// How long the application is left alone before a reading (its start-up
/// timers and the overlay's first frames are over by then).
constexpr int kSettleMs = 3000;

struct Pss {
    double totalMb = 0.0;
    double anonMb = 0.0;
    double quickMb = 0.0;
    QMap<QString, double> byMapping; ///< MB per file ("[anonymous]" for the unnamed)
};

bool isQuickMapping(const QString &path)
{
    static const QRegularExpression quick(QStringLiteral(
        "libQt6(Quick|Qml|OpenGL|ShaderTools|Svg)|/qt6/qml/|/qt6/plugins/(scenegraph|"
        "qmltooling)|libGL|libEGL|libgbm|libdrm|libglapi|libLLVM|_dri\\.so|libgallium|"
        "libvulkan|libxshmfence|libsensors|libelf|libz3|libedit"));
    return quick.match(path).hasMatch();
}

Pss pssOf(qint64 pid)
{
    Pss p;
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return p;
    static const QRegularExpression header(QStringLiteral("^[0-9a-f]+-[0-9a-f]+ "));
    QString path;
    for (const QByteArray &raw : smaps.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (header.match(line).hasMatch()) {
            const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            path = fields.size() >= 6 ? fields.mid(5).join(QLatin1Char(' ')) : QString();
            continue;
        }
        const auto kb = [&line] {
            return line.section(QLatin1Char(':'), 1)
                       .trimmed()
                       .section(QLatin1Char(' '), 0, 0)
                       .toDouble() /
                   1024.0;
        };
        if (line.startsWith(QLatin1String("Pss:"))) {
            const double mb = kb();
            p.totalMb += mb;
            if (isQuickMapping(path))
                p.quickMb += mb;
            p.byMapping[path.isEmpty() ? QStringLiteral("[anonymous]") : path] += mb;
        }
    }
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss_Anon:"))
                p.anonMb = line.mid(9).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return p;
}

struct StateFigures {
    double pssMb = -1.0;      ///< what the state holds once it has transcribed
    double createMs = 0.0;    ///< whisper_init_state
    double freshSeconds = 0;  ///< a transcription on a state just made
    double reusedSeconds = 0; ///< the same on a state used before
};

/// Whisper's state as the provider makes and frees it, in this process: a
/// context without a state, then a state that transcribes 2 s of sound.
StateFigures whisperState(const QString &model)
{
    StateFigures f;
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;
    params.flash_attn = true;
    whisper_context *ctx =
        whisper_init_from_file_with_params_no_state(QFile::encodeName(model).constData(), params);
    if (!ctx)
        return f;
    std::vector<float> samples(32000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 *
                                                        static_cast<double>(i) / 16000.0));
    const auto transcribe = [&](whisper_state *state) {
        return vesper::WhisperProvider::runInference(ctx, samples, QStringLiteral("fr-FR"), nullptr,
                                                     state)
            .seconds;
    };
    // Alternates a fresh state and a reused one; medians.
    constexpr int kRounds = 3;
    std::vector<double> create, fresh, reused;
    double without = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        ::malloc_trim(0);
        without = ownPssMb();
        QElapsedTimer timer;
        timer.start();
        whisper_state *state = whisper_init_state(ctx);
        create.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (!state)
            break;
        fresh.push_back(transcribe(state));
        reused.push_back(transcribe(state));
        ::malloc_trim(0); // as the provider does after each inference
        f.pssMb = std::max(f.pssMb, ownPssMb() - without);
        whisper_free_state(state);
    }
    whisper_free(ctx);
    f.createMs = median(create);
    f.freshSeconds = median(fresh);
    f.reusedSeconds = median(reused);
    return f;
}

/// Sum of whisper's reported sizes (MB) on lines matching `pattern` (one capture).
double whisperReported(const QString &output, const QRegularExpression &pattern)
{
    double sum = 0.0;
    auto it = pattern.globalMatch(output);
    while (it.hasNext())
        sum += it.next().captured(1).toDouble();
    return sum;
}

int g_mappings = 0;

void print(const char *when, const Pss &p, double weightsMb, double stateMb)
{
    const double beyond = p.totalMb - weightsMb;
    std::printf("\n%s\n", when);
    std::printf("  PSS total                        %7.1f MB (anonymous %.1f MB)\n", p.totalMb,
                p.anonMb);
    std::printf("  model weights (whisper)          %7.1f MB\n", weightsMb);
    std::printf("  beyond the model weights         %7.1f MB\n", beyond);
    std::printf("    whisper state                  %7.1f MB\n", stateMb);
    std::printf("    Qt Quick and its graphics      %7.1f MB\n", p.quickMb);
    std::printf("    the rest                       %7.1f MB\n", beyond - stateMb - p.quickMb);
    if (g_mappings <= 0)
        return;
    std::vector<std::pair<double, QString>> items;
    for (auto it = p.byMapping.cbegin(); it != p.byMapping.cend(); ++it)
        items.emplace_back(it.value(), it.key());
    std::sort(items.rbegin(), items.rend());
    items.resize(std::min<std::size_t>(items.size(), static_cast<std::size_t>(g_mappings)));
    for (const auto &[mb, path] : items)
        std::printf("      %7.1f MB  %s\n", mb, qPrintable(path));
}

/// Whether the application's log says its model holds a state now.
bool holdsState(const QStringList &log)
{
    const auto made = log.filter(QStringLiteral("Whisper: Mémoire de calcul prête")).size();
    const auto freed = log.filter(QStringLiteral("Whisper: Mémoire de calcul libérée")).size();
    return made > freed;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "bench_memory: %s\n", qPrintable(message));
    return 1;
}

} // namespace

/// A take of `seconds` of a voiced tone fed at the speed of speech; the time
/// from its end to its text, or -1.
double paceTake(vesper::SpeechProvider &provider, double seconds)
{
    return vesper::bench::endOfTakeToText(provider, vesper::bench::voicedSamples(seconds),
                                          {1600, std::chrono::milliseconds(100)},
                                          std::chrono::minutes(10));
}

/// Runs the event loop until the provider has let its model go.
bool waitForUnload(vesper::SpeechProvider &provider)
{
    provider.setUnloadIdleTime(std::chrono::milliseconds(100));
    const bool unloaded = waitUntil([&] { return provider.isUnloadedForIdle(); }, 60000);
    provider.waitForInference(); // the weights are freed on the inference thread
    ::malloc_trim(0);
    provider.setUnloadIdleTime(std::chrono::milliseconds(0));
    return unloaded;
}

int runUnloadBench(int argc, char **argv)
{
    int rounds = 3;
    QString whisperPath =
        QFileInfo(testModel("text")).dir().filePath(QStringLiteral("ggml-small-text.bin"));
    QString parakeetPath =
        QFileInfo(testModel("text")).dir().filePath(QStringLiteral("parakeet-0.6b-text.bin"));
    for (int i = 2; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--whisper" && i + 1 < argc)
            whisperPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--parakeet" && i + 1 < argc)
            parakeetPath = QString::fromLocal8Bit(argv[++i]);
        else
            return fail(QStringLiteral(
                "usage: bench_memory --unload [--rounds R] [--whisper PATH] [--parakeet PATH]"));
    }
    QCoreApplication app(argc, argv);
    constexpr double kTakeSeconds = 3.0;
    std::printf("the model let go when idle; %.0f s takes fed at the speed of speech, %d rounds\n",
                kTakeSeconds, rounds);
    for (const bool whisper : {true, false}) {
        const QString path = whisper ? whisperPath : parakeetPath;
        const char *name = whisper ? "Whisper (small-sized)" : "Parakeet (0.6B-sized)";
        const double base = ownPssMb();
        const vesper::SpeechEngineInfo &engine = vesper::speechEngine(
            whisper ? vesper::SpeechEngine::Whisper : vesper::SpeechEngine::Parakeet);
        vesper::SpeechProvider provider(engine.logName, engine.load, QString());
        provider.setStateKeepAlive(std::chrono::milliseconds(1));
        QElapsedTimer load;
        load.start();
        if (!provider.switchModel(path))
            return fail(QStringLiteral("the model did not load: ") + path);
        const double loadSeconds = static_cast<double>(load.nsecsElapsed()) / 1e9;
        paceTake(provider, kTakeSeconds); // first use set-up
        waitUntil([] { return false; }, 500);
        provider.waitForInference();
        ::malloc_trim(0);
        const double loaded = ownPssMb() - base;
        if (!waitForUnload(provider))
            return fail(QStringLiteral("the model was not let go"));
        const double unloaded = ownPssMb() - base;
        std::printf("\n%s: load %.2f s; idle PSS beyond the bench: loaded %.0f MB, let go "
                    "%.0f MB\n",
                    name, loadSeconds, loaded, unloaded);
        std::printf("round  model      end of take→text s\n");
        std::vector<double> warm, cold;
        for (int r = 0; r < rounds; ++r) {
            const double w = paceTake(provider, kTakeSeconds);
            std::printf("%5d  loaded     %18.2f\n", r + 1, w);
            std::fflush(stdout);
            if (!waitForUnload(provider))
                return fail(QStringLiteral("the model was not let go"));
            const double c = paceTake(provider, kTakeSeconds);
            std::printf("%5d  let go     %18.2f\n", r + 1, c);
            std::fflush(stdout);
            if (w < 0 || c < 0)
                return fail(QStringLiteral("no result"));
            warm.push_back(w);
            cold.push_back(c);
        }
        std::printf("%s medians: loaded %.2f s, after a let-go %.2f s: %.2f s added "
                    "(load %.2f s − take %.0f s)\n",
                    name, median(warm), median(cold), median(cold) - median(warm), loadSeconds,
                    kTakeSeconds);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--unload")
        return runUnloadBench(argc, argv);
    QString model = testModel("text");
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--model" && i + 1 < argc)
            model = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--mappings" && i + 1 < argc)
            g_mappings = std::atoi(argv[++i]);
        else
            return fail(QStringLiteral("usage: bench_memory [--model PATH] [--mappings N]"));
    }

    vesper::test::XvfbServer xvfb;
    QString error;
    if (!startBenchDisplay(xvfb, &error))
        return fail(error);
    QApplication qapp(argc, argv);
    vesper::test::PulseServer pulse;
    const QString wav = startBenchSound(pulse, true, &error);
    if (wav.isEmpty())
        return fail(error);

    VesperApp app;
    if (!app.start({model, false, pulse.serverAddress()}))
        return fail(app.errorString());
    const auto settle = [] { waitUntil([] { return false; }, kSettleMs); };
    settle();
    const QString output = app.output();
    const double weights = whisperReported(
        output, QRegularExpression(QStringLiteral("model size\\s*=\\s*([0-9.]+) MB")));
    if (weights <= 0.0)
        return fail(QStringLiteral("whisper reported no model size:\n") + output);
    const StateFigures state = whisperState(model);
    if (state.pssMb < 0.0)
        return fail(QStringLiteral("the model does not load here"));
    const auto stateHeld = [&] { return holdsState(app.log()) ? state.pssMb : 0.0; };
    print("Idle after launch:", pssOf(app.pid()), weights, stateHeld());

    TargetWindow target;
    if (!target.start())
        return fail(QStringLiteral("the target window never got the focus"));
    Hand hand(app);
    if (!hand.ok())
        return fail(QStringLiteral("no X display"));
    const int from = hand.pressUntilStarted();
    const int started = from < 0 ? -1 : app.waitForLine({kListening, kCrash}, from);
    if (started < 0 || !app.log().at(started).startsWith(kListening))
        return fail(QStringLiteral("no session started"));
    if (!pulse.playWav(wav) || !pulse.waitForPlayback())
        return fail(QStringLiteral("playback failed: ") + pulse.errorString());
    hand.release();
    if (app.waitForLine(kSessionEnds, from) < 0)
        return fail(QStringLiteral("the dictation never ended"));
    settle();
    print("Right after one dictation (whisper's state kept):", pssOf(app.pid()), weights,
          stateHeld());
    const int keepAliveMs = static_cast<int>(
        std::chrono::milliseconds(vesper::SpeechProvider::kStateKeepAlive).count());
    if (app.waitForLine(QStringLiteral("Whisper: Mémoire de calcul libérée"), from,
                        keepAliveMs + kSessionTimeoutMs) < 0)
        return fail(QStringLiteral("whisper's state was never freed"));
    settle();
    print("Idle after one dictation (keep-alive over):", pssOf(app.pid()), weights, stateHeld());

    std::printf("\nWhisper's state (in this process, medians of 3): made in %.1f ms; a 2 s "
                "take on a fresh state %.3f s, on a state used before %.3f s\n",
                state.createMs, state.freshSeconds, state.reusedSeconds);
    app.stop();
    target.stop();
    return 0;
}
