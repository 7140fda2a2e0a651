#pragma once

#include <cmath>
#include <cstdint>

namespace remoting {

// Fixed point with four decimals, held as the value times 10,000 so that
// prices survive every round trip exactly.
struct Currency {
    int64_t raw = 0;

    static constexpr int64_t Scale = 10000;

    static constexpr Currency fromRaw(int64_t r) { return Currency{r}; }
    static Currency fromDouble(double v) { return Currency{int64_t(std::llround(v * double(Scale)))}; }
    double toDouble() const { return double(raw) / double(Scale); }

    friend constexpr bool operator==(Currency a, Currency b) { return a.raw == b.raw; }
    friend constexpr auto operator<=>(Currency a, Currency b) { return a.raw <=> b.raw; }
};

} // namespace remoting
