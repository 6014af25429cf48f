/*
 * Element-wise arithmetic for AnimatableVector: addition and subtraction share one helper that
 * pads the shorter operand with zeros, the compound operators reuse them, and scale and
 * magnitudeSquared loop over the stored values.
 */
#include "ui/blob/animatablevector.h"

#include <algorithm>

namespace vesper {

namespace {

template<typename Op>
AnimatableVector combine(const AnimatableVector &a, const AnimatableVector &b, Op op)
{
    // The result takes the longer length: {1,2} + {5} gives {6,2}, and {1} - {2,3} gives {-1,-3}.
    const std::size_t n = std::max(a.values.size(), b.values.size());
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = i < a.values.size() ? a.values[i] : 0.0;
        const double y = i < b.values.size() ? b.values[i] : 0.0;
        out[i] = op(x, y);
    }
    return AnimatableVector(std::move(out));
}

} // namespace

AnimatableVector operator+(const AnimatableVector &a, const AnimatableVector &b)
{
    return combine(a, b, [](double x, double y) { return x + y; });
}

AnimatableVector operator-(const AnimatableVector &a, const AnimatableVector &b)
{
    return combine(a, b, [](double x, double y) { return x - y; });
}

// The sum is built as a new vector and assigned, so this vector grows to the other's length when
// that one is longer.
AnimatableVector &AnimatableVector::operator+=(const AnimatableVector &other)
{
    *this = *this + other;
    return *this;
}

AnimatableVector &AnimatableVector::operator-=(const AnimatableVector &other)
{
    *this = *this - other;
    return *this;
}

void AnimatableVector::scale(double factor)
{
    for (double &v : values)
        v *= factor;
}

double AnimatableVector::magnitudeSquared() const
{
    double sum = 0.0;
    for (double v : values)
        sum += v * v;
    return sum;
}

} // namespace vesper
