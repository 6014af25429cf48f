#include "ui/overlay/boxblur.h"

#include <algorithm>
#include <vector>

namespace vesper {

void boxBlur(QImage &img, int radius)
{
    if (radius <= 0)
        return;
    const int w = img.width(), h = img.height();
    std::vector<quint32> line(static_cast<std::size_t>(std::max(w, h)));
    auto pass = [&](int count, int length, auto pixel) {
        for (int k = 0; k < count; ++k) {
            for (int i = 0; i < length; ++i)
                line[static_cast<std::size_t>(i)] = *pixel(k, i);
            int sum[4] = {0, 0, 0, 0};
            auto add = [&](int i, int sign) {
                if (i < 0 || i >= length)
                    return;
                const quint32 v = line[static_cast<std::size_t>(i)];
                for (int c = 0; c < 4; ++c)
                    sum[c] += sign * static_cast<int>((v >> (8 * c)) & 0xFF);
            };
            for (int i = -radius; i < radius; ++i)
                add(i, 1);
            const int window = 2 * radius + 1;
            for (int i = 0; i < length; ++i) {
                add(i + radius, 1);
                quint32 out = 0;
                for (int c = 0; c < 4; ++c)
                    out |= static_cast<quint32>(sum[c] / window) << (8 * c);
                *pixel(k, i) = out;
                add(i - radius, -1);
            }
        }
    };
    pass(h, w, [&](int y, int x) { return reinterpret_cast<quint32 *>(img.scanLine(y)) + x; });
    pass(w, h, [&](int x, int y) { return reinterpret_cast<quint32 *>(img.scanLine(y)) + x; });
}

} // namespace vesper
