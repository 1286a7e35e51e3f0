// The slab that holds the draws' small arrays: every array starts on a cache
// line, no two arrays share one, and arrays keep their values as the slab
// grows by chunks (small ones packed, large ones alone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "engine/slab.h"

namespace {

using warpmc::kCacheLine;
using warpmc::Slab;
using warpmc::SlabArray;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(Slab, ArraysOnLinesOfTheirOwnKeepTheirValuesAcrossChunks)
{
    Slab slab;
    // Sizes around a line, beyond a chunk's share for one array, and empty ones,
    // enough of them to take several chunks.
    const std::size_t sizes[] = {1, 7, 8, 9, 0, 33, 2047, 2048, 2049, 5000, 3, 16};
    std::vector<SlabArray<double>> doubles;
    std::vector<SlabArray<int>> ints;
    for (int round = 0; round < 40; ++round)
        for (const std::size_t n : sizes) {
            doubles.push_back(slab.take(n, static_cast<double>(doubles.size())));
            ints.push_back(slab.take(n % 100, static_cast<int>(ints.size())));
        }
    struct Span {
        std::uintptr_t begin, end;  // the array's lines, and the line after them
    };
    std::vector<Span> spans;
    auto check = [&](const auto& arrays) {
        for (std::size_t a = 0; a < arrays.size(); ++a) {
            const auto& v = arrays[a];
            ASSERT_EQ(address(v.data()) % kCacheLine, 0u);
            for (std::size_t k = 0; k < v.size(); ++k) ASSERT_EQ(v[k], static_cast<decltype(v[k] + 0)>(a));
            const std::size_t lines = (v.size() * sizeof(v[0]) + kCacheLine - 1) / kCacheLine;
            spans.push_back({address(v.data()), address(v.data()) + (lines + 1) * kCacheLine});
        }
    };
    check(doubles);
    check(ints);
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (std::size_t s = 1; s < spans.size(); ++s) EXPECT_LE(spans[s - 1].end, spans[s].begin);
}

TEST(Slab, AnArrayTooLargeToCountIsRefused)
{
    Slab slab;
    EXPECT_THROW(slab.take(static_cast<std::size_t>(-1) / 4, 0.0), std::bad_alloc);
    const SlabArray<double> after = slab.take(4, 1.0);
    EXPECT_EQ(after.size(), 4u);
    EXPECT_EQ(after[3], 1.0);
}

}  // namespace
