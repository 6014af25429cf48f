// Soak: N push-to-talk dictations (default 500) of French speech against one
// running application on the generated tiny model, through the end-to-end
// harness (real `vesper`, private Xvfb and PulseAudio server, a target window
// in another process). Counts how the sessions ended and watches the
// process's resident memory, open descriptors and threads.
//
//   bench_soak [--sessions N] [--model PATH]
//
// A session is stuck when nothing ends it within 20 s of the release, or when
// the next press finds the application still busy. Lost: started, never
// reported an end. The goals: nothing stuck or lost, resident memory growing
// less than 5 MB after the first 50 sessions, as many descriptors and threads
// at the end as at the start.
#include "dictationharness.h"
#include "support/pulseserver.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace vesper::e2e;
using namespace vesper::e2e::logline;

/// A session whose state is not back to idle this long after the release is stuck.
constexpr int kStuckAfterReleaseMs = 20000;
constexpr int kMemoryBaselineSession = 50;

struct ProcessFigures {
    long rssKb = -1;
    int descriptors = -1;
    int threads = -1;
};

ProcessFigures figuresOf(qint64 pid)
{
    ProcessFigures f;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                f.rssKb = line.mid(6).trimmed().split(' ').first().toLong();
            else if (line.startsWith("Threads:"))
                f.threads = line.mid(8).trimmed().toInt();
        }
    }
    f.descriptors = static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                         .size());
    return f;
}

void printFigures(const char *when, const ProcessFigures &f)
{
    std::printf("  %-22s RSS %8.1f MB   descriptors %4d   threads %3d\n", when,
                static_cast<double>(f.rssKb) / 1024.0, f.descriptors, f.threads);
}

int fail(const QString &message)
{
    std::fprintf(stderr, "bench_soak: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    int sessions = 500;
    QString model = testModel("text");
    if (!parseBenchArgs(argc, argv, "bench_soak", "sessions", &sessions, &model))
        return 1;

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

    const ProcessFigures atStart = figuresOf(app.pid());
    ProcessFigures afterBaseline = atStart;
    int started = 0, delivered = 0, empty = 0, errors = 0, stuck = 0, lost = 0;
    QMap<QString, int> errorLines; // how the failed sessions ended, by log line
    for (int s = 0; s < sessions && app.isRunning(); ++s) {
        target.clear();
        const int from = hand.pressUntilStarted();
        const int begun = from < 0 ? -1 : app.waitForLine({kListening, kCrash}, from);
        if (begun < 0) {
            // The press met an application still busy with an earlier session.
            hand.release();
            ++stuck;
        } else if (!app.log().at(begun).startsWith(kListening)) {
            hand.release();
            ++errors;
            ++errorLines[app.log().at(begun)];
        } else {
            ++started;
            if (!pulse.playWav(wav) || !pulse.waitForPlayback())
                return fail(QStringLiteral("playback failed: ") + pulse.errorString());
            hand.release();
            const int end = app.waitForLine(kSessionEnds, from, kStuckAfterReleaseMs);
            if (end < 0) {
                ++stuck;
                ++lost;
            } else {
                const QString line = app.log().at(end);
                if (line.startsWith(kInserted) && target.waitForChanges(1, kShortTimeoutMs)) {
                    ++delivered;
                } else if (line.startsWith(kEmpty)) {
                    ++empty;
                } else {
                    ++errors;
                    ++errorLines[line];
                }
            }
        }
        if (s + 1 == kMemoryBaselineSession)
            afterBaseline = figuresOf(app.pid());
        if ((s + 1) % 50 == 0) {
            std::printf("  after %4d sessions: RSS %.1f MB\n", s + 1,
                        static_cast<double>(figuresOf(app.pid()).rssKb) / 1024.0);
            std::fflush(stdout);
        }
    }
    // Let the last session's outcome leave the screen before the last look.
    QThread::msleep(2000);
    const ProcessFigures atEnd = figuresOf(app.pid());
    const bool running = app.isRunning();

    std::printf("\n%d push-to-talk dictations against one application (%s)\n", sessions,
                running ? "still running" : "NOT RUNNING at the end");
    std::printf("  started %d, delivered %d, empty %d, errors %d, stuck %d, lost %d\n", started,
                delivered, empty, errors, stuck, lost);
    for (auto it = errorLines.cbegin(); it != errorLines.cend(); ++it)
        std::printf("    %4d x %s\n", it.value(), qPrintable(it.key()));
    printFigures("at start", atStart);
    printFigures(sessions >= kMemoryBaselineSession ? "after 50 sessions" : "after the baseline",
                 afterBaseline);
    printFigures("at the end", atEnd);
    std::printf("  RSS growth after the first 50: %+.1f MB\n",
                static_cast<double>(atEnd.rssKb - afterBaseline.rssKb) / 1024.0);
    app.stop();
    target.stop();
    return running && stuck == 0 && lost == 0 ? 0 : 1;
}
