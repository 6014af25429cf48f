/*
 * Checks boxBlur against a slow reference that averages each channel over a window of 2·radius+1
 * pixels, first along rows and then along columns. The reference runs on random premultiplied
 * images of odd shapes and radii, and the result must match pixel for pixel. A second test checks
 * that blurring an image leaves an implicitly shared copy of it untouched.
 */
#include "ui/overlay/boxblur.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace vesper {
namespace {

// The blur as written down: each channel the truncated mean of the window
// around the pixel, pixels outside the image counting as zero; rows first.
QImage referenceBlur(const QImage &in, int radius)
{
    // The output starts as a copy, and each pass reads from a snapshot (src) while it writes into
    // out; reading out itself during a pass would mix blurred and unblurred neighbours.
    QImage out = in.copy();
    // The divisor is always the full window, even at the border where fewer pixels are summed, so
    // edge pixels darken: with radius 1 at x = 0, a value of 90 beside 30 gives (90 + 30) / 3 =
    // 40.
    const int window = 2 * radius + 1;
    auto pass = [&](bool rows) {
        const QImage src = out.copy();
        for (int y = 0; y < src.height(); ++y) {
            for (int x = 0; x < src.width(); ++x) {
                int sum[4] = {0, 0, 0, 0};
                for (int d = -radius; d <= radius; ++d) {
                    // One lambda serves both passes: rows moves the sample along x, otherwise
                    // along y.
                    const int sx = rows ? x + d : x, sy = rows ? y : y + d;
                    if (sx < 0 || sy < 0 || sx >= src.width() || sy >= src.height())
                        continue;
                    const quint32 v = src.pixel(sx, sy);
                    // Channels are taken as the four bytes of the 32-bit pixel, lowest first, so
                    // the reference treats alpha like any other channel.
                    for (int c = 0; c < 4; ++c)
                        sum[c] += static_cast<int>((v >> (8 * c)) & 0xFF);
                }
                quint32 v = 0;
                // Integer division truncates after each pass: a sum of 5 over a window of 3 gives
                // 1.
                for (int c = 0; c < 4; ++c)
                    v |= static_cast<quint32>(sum[c] / window) << (8 * c);
                out.setPixel(x, y, v);
            }
        }
    };
    // Because each pass truncates, doing rows before columns can give a different result than the
    // reverse order, and the test expects boxBlur to use this order.
    pass(true);
    pass(false);
    return out;
}

TEST(BoxBlurTest, MatchesTheMeanOfEachWindowForAnySizeAndRadius)
{
    // A fixed seed makes every run, and any failure, use the same pixels.
    QRandomGenerator random(7);
    // The cases cover a single pixel, one-pixel-thick images, a radius larger than the image (5x5
    // with radius 8) and a larger square.
    const struct {
        int width, height, radius;
    } cases[] = {{1, 1, 1}, {1, 17, 3}, {17, 1, 3}, {5, 5, 8}, {92, 92, 4}, {61, 33, 2}};
    for (const auto &c : cases) {
        QImage image(c.width, c.height, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // Each colour channel is drawn no higher than alpha, so every pixel is valid in
                // the premultiplied format.
                const quint32 alpha = random.bounded(256u);
                image.setPixel(x, y,
                               alpha << 24 | random.bounded(alpha + 1) << 16 |
                                   random.bounded(alpha + 1) << 8 | random.bounded(alpha + 1));
            }
        }
        const QImage expected = referenceBlur(image, c.radius);
        boxBlur(image, c.radius);
        EXPECT_EQ(image, expected) << c.width << "x" << c.height << " radius " << c.radius;
    }
}

TEST(BoxBlurTest, LeavesAnImageSharedWithAnotherCopyAlone)
{
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixel(4, 4, 0xFFFFFFFF);
    // The copy shares image data until one side is written; boxBlur must detach before writing, so
    // copy still holds the single white pixel.
    const QImage copy = image;
    boxBlur(image, 2);
    EXPECT_EQ(copy.pixel(4, 4), 0xFFFFFFFFu);
    EXPECT_NE(image.pixel(4, 4), 0xFFFFFFFFu);
}

} // namespace
} // namespace vesper
