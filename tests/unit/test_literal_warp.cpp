// The literal cores' own warping inverse against the numerics' one: the same
// bits and lines on random knot sequences (tied, steep, flat, near the ends),
// on points inside, outside and on the grid, and on every failed check. Both
// come from one definition by separate code, so an agreement here and the core
// comparisons together check the warping twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "io/line_sink.h"
#include "literal_warp.h"
#include "numerics/hwarpinv2.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Call {
    int flag;
    std::vector<double> hinv;
    std::string lines;
};

template <class F>
Call run(F inverse, const std::vector<double>& pts, const std::vector<double>& ind, const std::vector<double>& ref,
         const double* rng)
{
    warpmc::BufferSink sink;
    Call c{-1, std::vector<double>(pts.size(), kNaN), {}};
    c.flag = inverse(pts.data(), ind.data(), ref.data(), rng, c.hinv.data(), static_cast<int>(pts.size()),
                     static_cast<int>(ind.size()), sink);
    c.lines = sink.text();
    return c;
}

void expect_same(const Call& lit, const Call& real)
{
    EXPECT_EQ(lit.flag, real.flag);
    EXPECT_EQ(lit.lines, real.lines);
    ASSERT_EQ(lit.hinv.size(), real.hinv.size());
    for (std::size_t j = 0; j < lit.hinv.size(); ++j)
        ASSERT_EQ(std::memcmp(&lit.hinv[j], &real.hinv[j], sizeof(double)), 0)
            << "point " << j << ": " << lit.hinv[j] << " vs " << real.hinv[j];
}

// nk knots in (lo, hi), sorted; some tied, some close to an end.
std::vector<double> knots(std::mt19937_64& rng, int nk, double lo, double hi)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> t(static_cast<std::size_t>(nk));
    for (double& x : t) {
        const double v = u(rng);
        x = v < 0.05 ? lo + (hi - lo) * 1e-9 : v > 0.95 ? hi - (hi - lo) * 1e-9 : lo + (hi - lo) * u(rng);
    }
    std::sort(t.begin(), t.end());
    if (nk > 1 && u(rng) < 0.2) t[1] = t[0];
    return t;
}

TEST(LiteralWarp, GivesTheBitsAndLinesOfTheNumerics)
{
    std::mt19937_64 rng(20261224);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const double lo = -2.0 + 4.0 * u(rng), hi = lo + 0.01 + 5.0 * u(rng);
        const double range[2] = {lo, hi};
        const int nk = static_cast<int>(rng() % 7);
        std::vector<double> ref = knots(rng, nk, lo, hi), ind = knots(rng, nk, lo, hi);
        // Now and then a sequence that fails a check.
        const int fault = static_cast<int>(rng() % 10);
        if (nk > 1 && fault == 0) std::swap(ind[0], ind[static_cast<std::size_t>(nk - 1)]);
        if (nk > 1 && fault == 1) std::swap(ref[0], ref[static_cast<std::size_t>(nk - 1)]);
        if (nk > 0 && fault == 2) ind[0] = lo;
        if (nk > 0 && fault == 3) ref[static_cast<std::size_t>(nk - 1)] = hi + 1.0;
        // Points inside, on the grid, at and beyond the ends, and a NaN.
        std::vector<double> pts;
        std::vector<double> g(warpmc::kWarpGridSize);
        warpmc::warp_grid(lo, hi, g.data());
        for (int k = 0; k < 60; ++k) pts.push_back(lo + (hi - lo) * u(rng));
        for (int k = 0; k < 10; ++k) pts.push_back(g[rng() % g.size()]);
        for (double x : {lo, hi, lo - 1.0, hi + 1e-12, kNaN}) pts.push_back(x);
        expect_same(run(literal::hwarpinv, pts, ind, ref, range), run(warpmc::hwarpinv2, pts, ind, ref, range));
    }
}

}  // namespace
