/*
 * Tests AudioConverter, which averages interleaved channels into mono and resamples it to 16 kHz.
 * outputCapacity gives an upper bound on the output frames of one input block; create builds a
 * converter for one input rate; process appends converted samples to a caller's vector block by
 * block; drain flushes what the filter still holds. SineSource generates the input, and the tests
 * check output counts, continuity across block boundaries, channel averaging and refusal of
 * unusable input.
 */
#include "audio/audioconverter.h"
#include "whisper_testutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vesper;
using vesper::test::SineSource;

namespace {

struct CapacityCase {
    double rate;
    int frames;
    uint32_t capacity;
};

class CapacityTest : public ::testing::TestWithParam<CapacityCase>
{
};

TEST_P(CapacityTest, TruncatesTheScaledFrameCount)
{
    const auto &c = GetParam();
    EXPECT_EQ(AudioConverter::outputCapacity(c.frames, c.rate), c.capacity);
}

INSTANTIATE_TEST_SUITE_P(Rates, CapacityTest,
                         ::testing::Values(CapacityCase{48000, 1024, 341},
                                           CapacityCase{44100, 1024, 371},
                                           CapacityCase{16000, 1024, 1024},
                                           CapacityCase{8000, 1024, 2048},
                                           CapacityCase{48000, 2, 0}, CapacityCase{48000, 0, 0}));

struct StreamCase {
    double rate;
    int channels;
    int blockFrames;
};

class StreamTest : public ::testing::TestWithParam<StreamCase>
{
};

// Block by block, never more than the block's capacity comes out; after the
// drain, the whole signal has come out: nothing is lost or invented.
TEST_P(StreamTest, EveryInputFrameComesOutAfterTheDrain)
{
    const auto &c = GetParam();
    auto converter = AudioConverter::create(c.rate);
    ASSERT_TRUE(converter);
    SineSource source(c.rate, c.channels, 440.0);
    std::vector<float> out;
    // At 48000 Hz with 1024-frame blocks, 96000 / 1024 gives 93 blocks.
    const int blocks = static_cast<int>(2.0 * c.rate) / c.blockFrames; // about 2 s
    for (int i = 0; i < blocks; ++i) {
        const std::size_t before = out.size();
        ASSERT_TRUE(converter->process(source.next(c.blockFrames), out));
        EXPECT_LE(out.size() - before, AudioConverter::outputCapacity(c.blockFrames, c.rate));
    }
    ASSERT_TRUE(converter->drain(out));
    // For that case 93 × 1024 × 16000 / 48000 = 31744 samples; the tolerance of one sample allows
    // for rounding.
    const double expected = static_cast<double>(blocks) * c.blockFrames * 16000.0 / c.rate;
    EXPECT_NEAR(static_cast<double>(out.size()), expected, 1.0);
}

// The last case has capacity 0 per block, so each process call may emit nothing and all output has
// to appear at the drain.
INSTANTIATE_TEST_SUITE_P(Formats, StreamTest,
                         ::testing::Values(StreamCase{48000, 1, 1024}, StreamCase{44100, 2, 1024},
                                           StreamCase{16000, 1, 1024}, StreamCase{96000, 2, 1024},
                                           StreamCase{48000, 1, 2} /* capacity 0 */));

// A 440 Hz sine crossing hundreds of block boundaries comes out as the same
// sine at 16 kHz: no click, no gap, no phase jump at any boundary.
TEST(AudioConverterTest, SineStaysContinuousAcrossBlocks)
{
    constexpr double kFrequency = 440.0;
    auto converter = AudioConverter::create(48000);
    ASSERT_TRUE(converter);
    SineSource source(48000, 1, kFrequency);
    std::vector<float> out;
    for (int i = 0; i < 94; ++i) // 2 s
        ASSERT_TRUE(converter->process(source.next(1024), out));
    ASSERT_TRUE(converter->drain(out));

    // The sine 0.5·sin(2πft) changes by at most 0.5·2π·440/16000, about 0.0864, between
    // consecutive 16 kHz samples; a larger step would be a click.
    const double maxStep = 0.5 * 2.0 * std::numbers::pi * kFrequency / 16000.0;
    double worstError = 0.0;
    double worstStep = 0.0;
    const std::size_t edge = 160; // 10 ms at each end, where the filter meets silence
    for (std::size_t n = edge; n + edge < out.size(); ++n) {
        // Comparing sample n with the ideal at the same n requires the output to carry no delay
        // relative to the input.
        const double ideal =
            0.5 * std::sin(2.0 * std::numbers::pi * kFrequency * static_cast<double>(n) / 16000.0);
        worstError = std::max(worstError, std::abs(out[n] - ideal));
        worstStep = std::max(worstStep, static_cast<double>(std::abs(out[n] - out[n - 1])));
    }
    EXPECT_LT(worstError, 1e-3);
    EXPECT_LT(worstStep, maxStep * 1.01);
}

TEST(AudioConverterTest, ChannelsAreAveragedBeforeResampling)
{
    struct Case {
        std::vector<float> gains;
        double expectedAmplitude;
    };
    // Averaged gains times the source amplitude 0.5: (1 + 0.5)/2 × 0.5 = 0.375; opposite phases
    // cancel to 0; four equal channels stay at 0.5.
    for (const Case &c : {Case{{1.0f, 0.5f}, 0.375}, Case{{1.0f, -1.0f}, 0.0},
                          Case{{1.0f, 1.0f, 1.0f, 1.0f}, 0.5}}) {
        auto converter = AudioConverter::create(44100);
        ASSERT_TRUE(converter);
        SineSource source(44100, static_cast<int>(c.gains.size()), 300.0, c.gains);
        std::vector<float> out;
        for (int i = 0; i < 43; ++i)
            ASSERT_TRUE(converter->process(source.next(1024), out));
        ASSERT_TRUE(converter->drain(out));
        float peak = 0.0f;
        // 800 samples, 50 ms at 16 kHz, are skipped at each end so filter edges do not count
        // toward the peak.
        for (std::size_t n = 800; n + 800 < out.size(); ++n)
            peak = std::max(peak, std::abs(out[n]));
        EXPECT_NEAR(peak, c.expectedAmplitude, 0.01) << c.gains.size() << " channels";
    }
}

TEST(AudioConverterTest, RefusesWhatItCannotConvert)
{
    QString error;
    // A zero rate yields no converter and an explanatory error.
    EXPECT_FALSE(AudioConverter::create(0.0, &error));
    EXPECT_FALSE(error.isEmpty());

    auto converter = AudioConverter::create(48000);
    ASSERT_TRUE(converter);
    SineSource other(44100, 1, 440.0);
    std::vector<float> out;
    // A converter built for 48000 Hz refuses a 44100 Hz block and appends nothing.
    EXPECT_FALSE(converter->process(other.next(1024), out, &error));
    EXPECT_TRUE(out.empty());
}

} // namespace
