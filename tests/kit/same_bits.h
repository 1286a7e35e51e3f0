// GoogleTest assertions on arrays of doubles: the same bits element by
// element, naming the first element that differs with its value and bits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace warpmc_test {

inline std::string describe(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g [%016llx]", x, static_cast<unsigned long long>(bits));
    return text;
}

inline ::testing::AssertionResult same_bits(const std::string& what, const std::vector<double>& a,
                                            const std::vector<double>& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << what << ": " << a.size() << " vs " << b.size() << " elements";
    if (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0)
        return ::testing::AssertionSuccess();
    for (std::size_t e = 0; e < a.size(); ++e) {
        if (std::memcmp(&a[e], &b[e], sizeof(double)) != 0)
            return ::testing::AssertionFailure()
                   << what << "[" << e << "]: " << describe(a[e]) << " vs " << describe(b[e]);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace warpmc_test
