// bench_overlay [--benchmark_* flags]
//
// One frame of the overlay's blob, per style, painted at its size in the
// window (300 × 300) with moving offsets. The toolkit paints it while the
// main thread waits for the frame, so this is also how long each animation
// frame holds up the main thread.
#include "ui/overlay/blobcanvas.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>

using namespace vesper;

namespace {

constexpr int kSide = 300;
constexpr int kPoints = 10;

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

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
