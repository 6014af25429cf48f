/*
 * Checks AnimatableVector's arithmetic and comparisons. The operators +, -, += and -= treat the
 * shorter operand as if padded with zeros, so the result takes the longer length. Scaling
 * multiplies every component, and magnitudeSquared sums the squares. Equality compares the length
 * as well as the values. The helper v wraps a list of doubles.
 */
#include "ui/blob/animatablevector.h"

#include <gtest/gtest.h>

using vesper::AnimatableVector;

namespace {
AnimatableVector v(std::vector<double> values)
{
    return AnimatableVector(std::move(values));
}
} // namespace

TEST(AnimatableVector, ArithmeticPadsTheShorterVectorWithZeros)
{
    EXPECT_EQ(v({1, 2, 3}) + v({10}), v({11, 2, 3}));
    EXPECT_EQ(v({10}) + v({1, 2, 3}), v({11, 2, 3}));
    // Padding {1} to {1, 0} gives {1 - 1, 0 - 2} = {0, -2}.
    EXPECT_EQ(v({1}) - v({1, 2}), v({0, -2}));
    EXPECT_EQ(AnimatableVector::zero() + v({4, 5}), v({4, 5}));
    EXPECT_EQ(v({4, 5}) - AnimatableVector::zero(), v({4, 5}));
    EXPECT_EQ(AnimatableVector::zero() + AnimatableVector::zero(), AnimatableVector::zero());

    AnimatableVector a = v({1, 2});
    a += v({1, 1, 1});
    EXPECT_EQ(a, v({2, 3, 1}));
    a -= v({2, 3, 1});
    // The result keeps the longer length of 3, so it equals three zeros and not zero().
    EXPECT_EQ(a, v({0, 0, 0}));
}

TEST(AnimatableVector, ScaleMagnitudeAndEquality)
{
    AnimatableVector a = v({1, 2});
    a.scale(0.5);
    EXPECT_EQ(a, v({0.5, 1}));
    EXPECT_DOUBLE_EQ(v({3, 4}).magnitudeSquared(), 25.0);
    EXPECT_DOUBLE_EQ(AnimatableVector::zero().magnitudeSquared(), 0.0);
    // Equality needs the same length: a trailing zero makes a different vector.
    EXPECT_NE(v({1}), v({1, 0}));
    EXPECT_NE(v({1, 2}), v({2, 1}));
}
