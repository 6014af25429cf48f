// Idle memory of the running application beyond the model weights, as PSS
// (proportional set size: shared pages divided among the processes that map
// them), with the generated tiny model: once the launch is over, and again
// after one push-to-talk dictation (whisper's buffers then have been used).
//
//   bench_memory [--model PATH]
//
// The breakdown:
//   model weights   whisper's own figure for the loaded model ("model size")
//   whisper state   what a whisper context adds beyond its weights once it has
//                   transcribed (caches, compute buffers), measured as PSS in
//                   this process with the same model and parameters
//   Qt Quick        the mapped Qt Quick / QML libraries and plugins and the
//                   graphics stack they load (GL, Mesa, LLVM)
//   the rest        everything else (heap of Qt, QML objects, our own code…)
#include "dictationharness.h"
#include "speech/whisperprovider.h"
#include "support/pulseserver.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <whisper.h>

#include <QApplication>
#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <numbers>
#include <vector>

namespace {

using namespace vesper::e2e;
using namespace vesper::e2e::logline;

/// How long the application is left alone before a reading (its start-up
/// timers and the overlay's first frames are over by then).
constexpr int kSettleMs = 3000;

struct Pss {
    double totalMb = 0.0;
    double anonMb = 0.0;
    double quickMb = 0.0;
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

double ownPssMb()
{
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0.0;
}

/// PSS a loaded context adds once it has transcribed 2 s of sound, weights included.
double whisperContextPssMb(const QString &model)
{
    const double before = ownPssMb();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;
    params.flash_attn = true;
    whisper_context *ctx =
        whisper_init_from_file_with_params(QFile::encodeName(model).constData(), params);
    if (!ctx)
        return -1.0;
    std::vector<float> samples(32000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 *
                                                        static_cast<double>(i) / 16000.0));
    (void)vesper::WhisperProvider::runInference(ctx, samples);
    ::malloc_trim(0); // as the provider does after each inference
    const double after = ownPssMb();
    whisper_free(ctx);
    return after - before;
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
}

int fail(const QString &message)
{
    std::fprintf(stderr, "bench_memory: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QString model = testModel("text");
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--model" && i + 1 < argc)
            model = QString::fromLocal8Bit(argv[++i]);
        else
            return fail(QStringLiteral("usage: bench_memory [--model PATH]"));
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
    const double context = whisperContextPssMb(model);
    if (context < 0.0)
        return fail(QStringLiteral("the model does not load here"));
    const double state = context - weights;
    print("Idle after launch (tiny model):", pssOf(app.pid()), weights, state);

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
    print("Idle after one dictation:", pssOf(app.pid()), weights, state);

    app.stop();
    target.stop();
    return 0;
}
