#include "ui/overlay/boxblur.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vesper {

void boxBlur(QImage &img, int radius)
{
    if (radius <= 0 || img.isNull())
        return;
    const int w = img.width(), h = img.height();
    // One detach, then plain pointers: the overlay blurs every frame.
    auto *base = reinterpret_cast<quint32 *>(img.bits());
    const qsizetype stride = img.bytesPerLine() / static_cast<qsizetype>(sizeof(quint32));
    std::vector<quint32> line(static_cast<std::size_t>(std::max(w, h)));
    const int window = 2 * radius + 1;
    // sum / window as a multiplication: exact for every sum a channel can
    // reach (at most 255 × window), far cheaper than four divisions a pixel.
    const std::uint64_t reciprocal = ((std::uint64_t(1) << 32) + window - 1) / window;
    const auto average = [reciprocal](int sum) {
        return static_cast<quint32>((static_cast<std::uint64_t>(sum) * reciprocal) >> 32);
    };
    // `count` lines of `length` pixels, `along` apart within a line, lines
    // `across` apart.
    auto pass = [&](int count, int length, qsizetype along, qsizetype across) {
        for (int k = 0; k < count; ++k) {
            quint32 *pixels = base + k * across;
            for (int i = 0; i < length; ++i)
                line[static_cast<std::size_t>(i)] = pixels[i * along];
            int sum[4] = {0, 0, 0, 0};
            auto add = [&](int i, int sign) {
                if (i < 0 || i >= length)
                    return;
                const quint32 v = line[static_cast<std::size_t>(i)];
                sum[0] += sign * static_cast<int>(v & 0xFF);
                sum[1] += sign * static_cast<int>((v >> 8) & 0xFF);
                sum[2] += sign * static_cast<int>((v >> 16) & 0xFF);
                sum[3] += sign * static_cast<int>(v >> 24);
            };
            for (int i = -radius; i < radius; ++i)
                add(i, 1);
            for (int i = 0; i < length; ++i) {
                add(i + radius, 1);
                pixels[i * along] = average(sum[0]) | average(sum[1]) << 8 | average(sum[2]) << 16 |
                                    average(sum[3]) << 24;
                add(i - radius, -1);
            }
        }
    };
    pass(h, w, 1, stride);
    pass(w, h, stride, 1);
}

} // namespace vesper
