/*
 * Checks BlobAnimationEngine through its public state. A seed makes the random frequencies and
 * phases repeatable. update(amplitude, dt) adds dt to the time and recomputes the offsets from the
 * total time and the latest amplitude only. At amplitude 0 and time 0, each offset is
 * 3·sin(phase). Every offset stays within 3 + 32.5·amplitude. reset notifies both publishers and
 * returns the engine to time 0 with zero offsets, keeping the draws. Point counts of zero or below
 * give empty offsets.
 */
#include "ui/blob/blobanimationengine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vesper;

TEST(BlobAnimationEngine, NewEngineIsAtRestWithDrawsInRange)
{
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        BlobAnimationEngine engine(10, seed);
        EXPECT_EQ(engine.time(), 0.0);
        EXPECT_EQ(engine.offsets(), AnimatableVector(std::vector<double>(10, 0.0)));
        ASSERT_EQ(engine.frequencies().size(), 10u);
        ASSERT_EQ(engine.phases().size(), 10u);
        for (double f : engine.frequencies()) {
            // Each frequency is drawn within [1.2, 2.8], and each phase within [0, 2π].
            EXPECT_GE(f, 1.2);
            EXPECT_LE(f, 2.8);
        }
        for (double p : engine.phases()) {
            EXPECT_GE(p, 0.0);
            EXPECT_LE(p, 2 * std::numbers::pi);
        }
    }
}

TEST(BlobAnimationEngine, SeedsAreReproducibleAndUnseededEnginesDiffer)
{
    EXPECT_EQ(BlobAnimationEngine(10, 7).phases(), BlobAnimationEngine(10, 7).phases());
    // Without a seed, two engines draw different phases.
    EXPECT_NE(BlobAnimationEngine(10).phases(), BlobAnimationEngine(10).phases());
}

TEST(BlobAnimationEngine, ZeroStepGivesTheBreathingTermOnly)
{
    BlobAnimationEngine engine(10, 3);
    engine.update(0.0f, 0.0);
    EXPECT_EQ(engine.time(), 0.0);
    const auto offsets = engine.offsets().values;
    ASSERT_EQ(offsets.size(), 10u);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // With no time elapsed and zero amplitude, only the 3·sin(phase) term remains, so its
        // magnitude is at most 3.
        EXPECT_DOUBLE_EQ(offsets[i], 3.0 * std::sin(engine.phases()[i]));
        EXPECT_LE(std::abs(offsets[i]), 3.0);
    }
}

TEST(BlobAnimationEngine, OffsetsStayWithinTheAmplitudeBound)
{
    for (float a : {0.0f, 0.12f, 0.5f, 1.0f}) {
        BlobAnimationEngine engine(10, 11);
        // For example, the bound is 6.9 at amplitude 0.12 and 35.5 at amplitude 1. The 1e-9
        // absorbs rounding.
        const double bound = 3.0 + 32.5 * a + 1e-9;
        for (int step = 0; step < 600; ++step) {
            engine.update(a, 1.0 / 60.0);
            for (double o : engine.offsets().values)
                ASSERT_LE(std::abs(o), bound) << "amplitude " << a << " step " << step;
        }
    }
}

TEST(BlobAnimationEngine, OffsetsDependOnlyOnAccumulatedTimeAndLastAmplitude)
{
    BlobAnimationEngine twoSteps(10, 5);
    BlobAnimationEngine oneStep(10, 5);
    // The engine keeps no history of amplitudes, so two steps of 0.1 end in the same offsets as
    // one step of 0.2 at the last amplitude.
    twoSteps.update(0.9f, 0.1); // a different amplitude before does not matter
    twoSteps.update(0.4f, 0.1);
    oneStep.update(0.4f, 0.2);
    EXPECT_NEAR(twoSteps.time(), 0.2, 1e-12);
    const auto a = twoSteps.offsets().values;
    const auto b = oneStep.offsets().values;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-9);
}

TEST(BlobAnimationEngine, ResetReturnsToRestAndKeepsTheDraws)
{
    BlobAnimationEngine engine(10, 9);
    engine.update(0.0f, 0.0);
    const auto fresh = engine.offsets();
    const auto phases = engine.phases();
    engine.update(1.0f, 2.5);

    int timeNotes = 0, offsetNotes = 0;
    auto t = engine.timePublisher().subscribe([&](double) { ++timeNotes; });
    auto o = engine.offsetsPublisher().subscribe([&](const AnimatableVector &) { ++offsetNotes; });
    engine.reset();
    // Each publisher sends its current value on subscribe and once more on reset, which makes 2.
    EXPECT_EQ(timeNotes, 2); // current value on subscribe, then the reset
    EXPECT_EQ(offsetNotes, 2);
    EXPECT_EQ(engine.time(), 0.0);
    EXPECT_EQ(engine.amplitude(), 0.0f);
    EXPECT_EQ(engine.offsets(), AnimatableVector(std::vector<double>(10, 0.0)));
    EXPECT_EQ(engine.phases(), phases);

    // The phases survive reset and the time is back to 0, so a zero step rebuilds the first
    // offsets exactly.
    engine.update(0.0f, 0.0);
    EXPECT_EQ(engine.offsets(), fresh);
}

TEST(BlobAnimationEngine, DegeneratePointCounts)
{
    BlobAnimationEngine none(0, 1);
    none.update(1.0f, 0.5);
    EXPECT_TRUE(none.offsets().values.empty());
    // Time still advances when the engine has no points.
    EXPECT_DOUBLE_EQ(none.time(), 0.5);

    BlobAnimationEngine negative(-4, 1);
    // A negative count is clamped to 0 points.
    EXPECT_EQ(negative.pointCount(), 0);
    negative.update(1.0f, 0.1);
    EXPECT_TRUE(negative.offsets().values.empty());
}
