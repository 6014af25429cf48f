// bench_overlay [--benchmark_* flags]
//
// 1. One frame of the overlay's blob, per style, painted at its size in the
//    window (300 × 300) with moving offsets. The toolkit paints it while the
//    main thread waits for the frame, so this is also how long each
//    animation frame holds up the main thread.
// 2. One frame of the whole overlay as the layer-shell surface gets it: the
//    never-shown window rendered by the software scene graph (grabWindow())
//    while it listens, the organic style.
#include "core/appstate.h"
#include "core/observable.h"
#include "ui/overlay/blobcanvas.h"
#include "ui/overlay/overlaywindow.h"

#include <benchmark/benchmark.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>
#include <cstdlib>

using namespace vesper;

namespace {

constexpr int kSide = 300;
constexpr int kPoints = 10;
constexpr int kFrameMs = 16;

void BM_BlobFrame(benchmark::State &state, const char *style)
{
    BlobCanvas canvas;
    canvas.setSize(QSizeF(kSide, kSide));
    canvas.setBlobStyle(QString::fromLatin1(style));
    canvas.setColor1(QColor(QStringLiteral("#FF2D92")));
    canvas.setColor2(QColor(QStringLiteral("#5E5CE6")));
    canvas.setAmplitude(0.5);
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    double t = 0.0;
    for (auto _ : state) {
        t += 1.0 / 60.0;
        QList<qreal> offsets;
        for (int i = 0; i < kPoints; ++i)
            offsets.append(6.0 * std::sin(t * 3.0 + i));
        canvas.setOffsets(offsets);
        canvas.setTime(t);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        canvas.paint(&painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK_CAPTURE(BM_BlobFrame, organic, "organic")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlobFrame, waveBar, "waveBar")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlobFrame, ring, "ring")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlobFrame, minimal, "minimal")->Unit(benchmark::kMicrosecond);

void BM_OffscreenOverlayFrame(benchmark::State &state)
{
    Observable<AppState> states(AppState::idle());
    OverlayWindow window(states);
    window.setOffscreen(true);
    states.set(AppState::listening(0.5f));
    const QDeadlineTimer deadline(5000);
    while (!window.controller()->isContentVisible() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!window.controller()->isContentVisible()) {
        state.SkipWithError("the overlay never showed its content");
        return;
    }
    for (auto _ : state) {
        // A frame's worth of the animation first, as the surface's pump
        // sees it; only the rendering is timed.
        const QDeadlineTimer frameDue(kFrameMs);
        while (!frameDue.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QElapsedTimer timer;
        timer.start();
        const QImage frame = window.grabWindow();
        benchmark::DoNotOptimize(frame.constBits());
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_OffscreenOverlayFrame)
    ->UseManualTime()
    ->Iterations(120)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // As the application draws its windows.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
