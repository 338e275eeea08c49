#pragma once
// Money amounts as the fiscal layer carries them: a 64-bit count of
// ten-thousandths (four decimal places), so sums never drift.
#include <cmath>
#include <cstdint>

namespace vkp {

struct Currency {
    std::int64_t count = 0; // value * 10000

    static constexpr Currency fromCount(std::int64_t c) { return Currency{c}; }
    // Nearest representable amount (half away from zero, as a fixed-point store does).
    static Currency fromDouble(double v) { return Currency{static_cast<std::int64_t>(std::llround(v * 10000.0))}; }
    double toDouble() const { return static_cast<double>(count) / 10000.0; }

    friend constexpr bool operator==(Currency a, Currency b) { return a.count == b.count; }
    friend constexpr auto operator<=>(Currency a, Currency b) { return a.count <=> b.count; }
    friend constexpr Currency operator+(Currency a, Currency b) { return Currency{a.count + b.count}; }
    friend constexpr Currency operator-(Currency a, Currency b) { return Currency{a.count - b.count}; }
};

} // namespace vkp
