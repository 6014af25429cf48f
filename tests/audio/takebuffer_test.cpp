// A take's buffer: blocks kept only once sound is wanted, bad blocks dropped,
// the marks that call the owner to look at the take, reads within the take.
#include "audio/takebuffer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <numbers>

using namespace vesper;

namespace {

constexpr int kRate = 16000;

/// `frames` of a 16 kHz mono tone (16 kHz goes through the converter one
/// for one, some of it held back until the take's end).
AudioBlock toneBlock(int frames)
{
    AudioBlock block;
    block.sampleRate = kRate;
    block.channels = 1;
    block.stride = 1;
    block.frameLength = frames;
    for (int i = 0; i < frames; ++i)
        block.samples.push_back(
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 220.0 * i / kRate)));
    return block;
}

/// The whole of a take after its end.
std::size_t finished(TakeBuffer &take)
{
    QString error;
    const std::size_t size = take.finish(&error).size();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return size;
}

TEST(TakeBuffer, KeepsSoundOnlyOnceWantedAndOnlyWellFormedBlocks)
{
    TakeBuffer take(QStringLiteral("Test"));
    take.start(0, 0);
    take.append(toneBlock(1024));
    EXPECT_EQ(finished(take), 0u) << "nothing could transcribe it yet";

    take.acceptSound();
    take.start(0, 0);
    AudioBlock noRate = toneBlock(1024);
    noRate.sampleRate = 0.0;
    AudioBlock noChannel = toneBlock(1024);
    noChannel.channels = 0;
    AudioBlock narrowStride = toneBlock(1024);
    narrowStride.channels = 2;
    AudioBlock shortData = toneBlock(1024);
    shortData.samples.resize(1000);
    AudioBlock empty = toneBlock(0);
    for (const AudioBlock &bad : {noRate, noChannel, narrowStride, shortData, empty})
        EXPECT_EQ(take.append(bad), 0u);
    EXPECT_EQ(finished(take), 0u);

    take.start(0, 0);
    take.append(toneBlock(1024));
    EXPECT_NEAR(static_cast<double>(finished(take)), 1024.0, 1.0);
}

// The first mark after `firstMark` samples, then one each `step`: each mark
// reports the take's size then, and no mark comes between.
TEST(TakeBuffer, MarksTheTakeAsItGrows)
{
    TakeBuffer take(QStringLiteral("Test"));
    take.acceptSound();
    constexpr std::size_t kFirst = 3000;
    constexpr std::size_t kStep = 1600;
    take.start(kFirst, kStep);
    std::vector<std::size_t> marks;
    for (int i = 0; i < 20; ++i) {
        if (const std::size_t reached = take.append(toneBlock(500))) {
            EXPECT_EQ(reached, take.size());
            marks.push_back(reached);
        }
    }
    ASSERT_FALSE(marks.empty());
    EXPECT_GE(marks.front(), kFirst);
    EXPECT_LT(marks.front(), kFirst + 500);
    for (std::size_t i = 1; i < marks.size(); ++i) {
        EXPECT_GE(marks[i], marks[i - 1] + kStep);
        EXPECT_LT(marks[i], marks[i - 1] + kStep + 500);
    }

    // The end of the take: everything it holds, and no more marks.
    const std::size_t whole = finished(take);
    EXPECT_NEAR(static_cast<double>(whole), 10000.0, 1.0);
    EXPECT_EQ(take.size(), whole) << "the samples stay until the next take";
    take.start(0, 0);
    EXPECT_EQ(take.size(), 0u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(take.append(toneBlock(500)), 0u);
    take.clear();
    EXPECT_EQ(take.size(), 0u);
}

TEST(TakeBuffer, ReadsOnlyWithinTheTake)
{
    TakeBuffer take(QStringLiteral("Test"));
    take.acceptSound();
    take.start(0, 0);
    take.append(toneBlock(1000));
    const std::size_t n = finished(take);
    ASSERT_GT(n, 700u);
    struct Case {
        std::size_t from, to;
        std::optional<std::size_t> size;
    };
    const Case cases[] = {
        {0, n, n},
        {200, 700, 500},
        {n - 1, n, 1},
        {0, n + 1, std::nullopt},
        {500, 500, std::nullopt},
        {700, 200, std::nullopt},
        {0, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto samples = take.range(c.from, c.to);
        ASSERT_EQ(samples.has_value(), c.size.has_value()) << c.from << ".." << c.to;
        if (samples) {
            EXPECT_EQ(samples->size(), *c.size);
        }
    }
}

} // namespace
