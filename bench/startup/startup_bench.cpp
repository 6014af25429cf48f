// How soon the application is ready: from the process's start to its tray,
// hotkey and overlay being up (the end of the launch sequence), and to its
// model being loaded on the worker thread behind them.
//
// Runs the real `vesper` on a private Xvfb, N times (default 5), and prints
// each launch and the medians.
//
//   bench_startup [--launches N] [--model PATH]
//
// PATH is installed as the application's embedded model (default: the
// small-sized generated model when it has been built — target
// vesper_bench_model — else the tiny test model).
#include "benchsupport.h"
#include "dictationharness.h"
#include "support/pulseserver.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using vesper::bench::median;

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "bench_startup: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace vesper::e2e;
    int launches = 5;
    QString model = QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-small-text.bin");
    if (!QFileInfo::exists(model))
        model = testModel("text");
    if (!parseBenchArgs(argc, argv, "bench_startup", "launches", &launches, &model))
        return 1;

    vesper::test::XvfbServer xvfb;
    QString error;
    if (!startBenchDisplay(xvfb, &error))
        return fail(error);
    QApplication qapp(argc, argv);
    vesper::test::PulseServer pulse;
    if (startBenchSound(pulse, false, &error).isEmpty())
        return fail(error);

    std::printf("model: %s (%.0f MB)\n", qPrintable(model),
                static_cast<double>(QFileInfo(model).size()) / 1e6);
    std::printf("launch  start→tray ms  start→model ms\n");
    std::vector<double> trays, models;
    for (int i = 0; i < launches; ++i) {
        VesperApp app;
        if (!app.start({model, false, pulse.serverAddress()}))
            return fail(app.errorString());
        trays.push_back(app.launchedMs());
        models.push_back(app.modelSettledMs());
        std::printf("%6d  %13.0f  %14.0f\n", i + 1, app.launchedMs(), app.modelSettledMs());
        std::fflush(stdout);
        app.stop();
    }
    std::printf(
        "\n%d launches, medians: tray, hotkey and overlay up %.0f ms; model loaded %.0f ms\n",
        launches, median(trays), median(models));
    return 0;
}
