#pragma once

#include <vector>

namespace vesper {

/// A vector of doubles of any length with the arithmetic an interpolating
/// animator needs. A missing element counts as 0, so vectors of different
/// lengths combine (the shorter one padded with zeros) and the empty vector is
/// neutral for every length.
class AnimatableVector
{
public:
    AnimatableVector() = default;
    explicit AnimatableVector(std::vector<double> values)
        : values(std::move(values))
    {
    }

    /// The vector with no elements.
    static AnimatableVector zero() { return {}; }

    friend AnimatableVector operator+(const AnimatableVector &a, const AnimatableVector &b);
    friend AnimatableVector operator-(const AnimatableVector &a, const AnimatableVector &b);
    AnimatableVector &operator+=(const AnimatableVector &other);
    AnimatableVector &operator-=(const AnimatableVector &other);

    /// Multiplies every element by factor, in place.
    void scale(double factor);
    /// Sum of the squares of all elements (0 for the empty vector).
    double magnitudeSquared() const;

    friend bool operator==(const AnimatableVector &a, const AnimatableVector &b) = default;

    std::vector<double> values;
};

} // namespace vesper
