// Latency of the whole dictation path that is Vesper's own, end to end: from
// the moment the hotkey is let go to the moment the text is in the focused
// field of another application, less the Whisper inference and the fixed wait
// before the paste keys.
//
// The application runs with VESPER_LATENCY_TRACE=1: it logs the monotonic
// time of each step of the session's ending ("Latence: …"), which gives the
// inference's own time and where the rest goes.
//
// Runs the real `vesper` on a private Xvfb and a private PulseAudio server, as
// the end-to-end test does, for N push-to-talk dictations of French speech
// (default 20), and prints each session and the medians.
//
//   bench_e2e_latency [--sessions N] [--model PATH]
//
// PATH is the model installed as the application's embedded one (default: the
// generated tiny test model that always says "Bonjour à tous."; the
// small-sized one is built by the target vesper_bench_model).
#include "benchsupport.h"
#include "dictationharness.h"
#include "support/pulseserver.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <vector>

using vesper::bench::median;

namespace {

using namespace vesper::e2e;
using namespace vesper::e2e::logline;

/// The paste waits: clipboard written → 50 ms → Ctrl+V → the target reads →
/// 150 ms grace → clipboard restored (kPasteDelay, kReadGrace). Only the
/// first lies between the release and the text arriving.
constexpr double kPasteDelayMs = 50.0;
constexpr double kRestoreDelayMs = 150.0;

qint64 monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

/// The steps the application reports, in order, with what the bench prints.
struct StepName {
    const char *key;
    const char *label;
};
constexpr StepName kSteps[] = {
    {"release_seen", "key released -> release seen"},
    {"capture_stopped", "-> capture stopped"},
    {"last_block_converted", "-> last block converted"},
    {"inference_started", "-> inference started"},
    {"inference_done", "-> inference done (whisper_full)"},
    {"result_main_thread", "-> result on the main thread"},
    {"cleanup_done", "-> cleanup done"},
    {"clipboard_written", "-> clipboard written"},
    {"key_sent", "-> paste keys sent (incl. the wait)"},
};
constexpr std::size_t kStepCount = std::size(kSteps);

/// The step times of the session's "Latence:" line, by key.
QHash<QString, qint64> parseTrace(const QString &line)
{
    QHash<QString, qint64> marks;
    for (const QString &field :
         line.mid(line.indexOf(QLatin1Char(':')) + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype eq = field.indexOf(QLatin1Char('='));
        if (eq > 0)
            marks.insert(field.left(eq), field.mid(eq + 1).toLongLong());
    }
    return marks;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "bench_e2e_latency: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    int sessions = 20;
    QString model = testModel("text");
    if (!parseBenchArgs(argc, argv, "bench_e2e_latency", "sessions", &sessions, &model))
        return 1;

    ::setenv("VESPER_LATENCY_TRACE", "1", 1); // inherited by the application
    vesper::test::XvfbServer xvfb;
    QString error;
    if (!startBenchDisplay(xvfb, &error))
        return fail(error);
    QApplication qapp(argc, argv);
    vesper::test::PulseServer pulse;
    const QString wav = startBenchSound(pulse, true, &error);
    if (wav.isEmpty())
        return fail(error);

    BenchDictation bench;
    if (!bench.start(model, pulse.serverAddress(), &error))
        return fail(error);
    VesperApp &app = bench.app;
    TargetWindow &target = bench.target;
    Hand &hand = *bench.hand;

    const QString traceLine = QStringLiteral("Latence:");
    std::vector<double> totals, whispers, overheads;
    // Per session: the time of each step since the previous one, then the text's arrival.
    std::vector<std::vector<double>> stepMs(kStepCount + 1);
    std::printf("session  release→text ms  whisper_full ms  overhead ms\n");
    for (int s = 0; s < sessions; ++s) {
        if (!target.clear())
            return fail(QStringLiteral("the target does not answer"));
        const int from = hand.pressUntilStarted();
        const int started = from < 0 ? -1 : app.waitForLine({kListening, kCrash}, from);
        if (started < 0 || !app.log().at(started).startsWith(kListening))
            return fail(QStringLiteral("no session started:\n") +
                        app.log().mid(std::max(0, from - 20)).join(QLatin1Char('\n')));
        if (!pulse.playWav(wav) || !pulse.waitForPlayback())
            return fail(QStringLiteral("playback failed: ") + pulse.errorString());
        const qint64 released = monotonicNs();
        hand.release();

        const int end = app.waitForLine(kSessionEnds, from);
        if (end < 0 || !app.log().at(end).startsWith(kInserted))
            return fail(QStringLiteral("session %1 delivered nothing:\n").arg(s) +
                        app.log().mid(from).join(QLatin1Char('\n')));
        if (!target.waitForChanges(1))
            return fail(QStringLiteral("the text never reached the target"));
        const qint64 typed = target.changes().first().monotonicNs;

        const int traced = app.waitForLine(traceLine, from);
        if (traced < 0)
            return fail(QStringLiteral("no step times in the log"));
        const QHash<QString, qint64> marks = parseTrace(app.log().at(traced));
        qint64 previous = released;
        for (std::size_t i = 0; i < kStepCount; ++i) {
            const qint64 at = marks.value(QLatin1String(kSteps[i].key), 0);
            if (at == 0)
                return fail(QStringLiteral("step %1 missing from: ").arg(kSteps[i].key) +
                            app.log().at(traced));
            stepMs[i].push_back(static_cast<double>(at - previous) / 1e6);
            previous = at;
        }
        stepMs[kStepCount].push_back(static_cast<double>(typed - previous) / 1e6);
        const double whisperMs =
            static_cast<double>(marks.value(QStringLiteral("inference_done")) -
                                marks.value(QStringLiteral("inference_started"))) /
            1e6;

        const double totalMs = static_cast<double>(typed - released) / 1e6;
        const double overheadMs = totalMs - whisperMs - kPasteDelayMs;
        totals.push_back(totalMs);
        whispers.push_back(whisperMs);
        overheads.push_back(overheadMs);
        std::printf("%7d  %15.1f  %15.1f  %11.1f\n", s + 1, totalMs, whisperMs, overheadMs);
        std::fflush(stdout);
    }

    const double overhead = median(overheads);
    std::printf("\n%d sessions, medians:\n", sessions);
    std::printf("  release -> text in the target field            %8.1f ms\n", median(totals));
    std::printf("  whisper_full                                   %8.1f ms\n", median(whispers));
    std::printf("  overhead: less whisper_full and the %3.0f ms wait %8.1f ms\n", kPasteDelayMs,
                overhead);
    std::printf("            before Ctrl+V\n");
    std::printf("  less the whole %3.0f ms paste contract instead   %8.1f ms\n",
                kPasteDelayMs + kRestoreDelayMs, overhead - kRestoreDelayMs);
    std::printf("            (its %.0f ms restore wait follows the text's arrival)\n",
                kRestoreDelayMs);
    std::printf("\nWhere it goes (median of each step, ms since the previous step):\n");
    for (std::size_t i = 0; i < kStepCount; ++i)
        std::printf("  %-44s %8.2f\n", kSteps[i].label, median(stepMs[i]));
    std::printf("  %-44s %8.2f\n", "-> text seen in the target field", median(stepMs[kStepCount]));
    app.stop();
    target.stop();
    return 0;
}
