// The list of the summed outputs: every slice of an output of the bands is
// the band whose weight is that slice's product of scores, with and without
// the joint sums, for several numbers of components.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "cores/sum_table.h"

namespace {

using warpmc::BandOutput;
using warpmc::kBandOutputs;
using warpmc::SumsOutputs;

// The weight slice j of `output` must carry, for scores z: SumBB 1,
// SumBBZ(:, :, k) z(k)^2, SumBBW(:, :, k) z(k), SumBBWW(:, :, k, l) z(k) z(l)
// (z(k)^2 on the diagonal, as SumBBZ(:, :, k) itself).
double expected_weight(const BandOutput& output, const std::vector<double>& z, std::size_t j)
{
    const std::size_t K = z.size();
    if (output.x == &SumsOutputs::SumBBx) return 1.0;
    if (output.x == &SumsOutputs::SumBBZx) return z[j] * z[j];
    if (output.x == &SumsOutputs::SumBBWx) return z[j];
    return z[j % K] * z[j / K];
}

TEST(SumTable, EverySliceIsTheBandOfItsWeight)
{
    for (std::size_t K = 0; K <= 6; ++K) {
        // Scores none of whose weights (1, a score, a square, a product of
        // two) equals another, so that a slice given the wrong band fails.
        std::vector<double> z(K);
        for (std::size_t k = 0; k < K; ++k) z[k] = std::sqrt(2.0 + static_cast<double>(k)) + static_cast<double>(k);
        for (const bool joint : {false, true}) {
            const std::size_t count = warpmc::band_count(K, joint);
            EXPECT_EQ(count, 1 + K + (joint ? K + K * (K - 1) / 2 : 0)) << "K = " << K;
            std::vector<double> c(count, -1.0);
            warpmc::band_weights(z.data(), K, joint, c.data());
            std::vector<int> used(count, 0);
            for (const BandOutput& b : kBandOutputs) {
                if (!warpmc::formed(b, joint)) continue;
                for (std::size_t j = 0, n = b.slices(K); j < n; ++j) {
                    const std::size_t band = b.band(K, j);
                    ASSERT_LT(band, count) << "K = " << K << ", slice " << j;
                    EXPECT_EQ(c[band], expected_weight(b, z, j)) << "K = " << K << ", slice " << j;
                    used[band] = 1;
                }
            }
            // No band is formed for nothing.
            for (std::size_t t = 0; t < count; ++t) EXPECT_EQ(used[t], 1) << "K = " << K << ", band " << t;
        }
    }
}

}  // namespace
