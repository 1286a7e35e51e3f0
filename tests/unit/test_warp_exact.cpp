// The exact warping inverse against a tabulation a thousand times finer than
// the 500-point grid, and on cases whose answer is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/hwarpinv2.h"
#include "numerics/warp_exact.h"
#include "numerics/warp_search.h"

namespace {

using warpmc::kWarpGridSize;
using warpmc::WarpLookup;
using warpmc::WarpNodes;
using warpmc::WarpTable;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The warping function in long double, in the Hermite basis on the piece of y:
// h = y0 H00(t) + y1 H01(t) + D (m0 H10(t) + m1 H11(t)), t = (y - s0) / D.
// An evaluation independent of the one the inverse solves.
long double hermite(const WarpTable& t, const WarpNodes& nodes, long double y)
{
    const double* ref = t.reference();
    const int last = t.knots();
    int k = 0;
    while (k < last && ref[k] < y) ++k;
    const long double s0 = k == 0 ? t.lo() : ref[k - 1], s1 = k == last ? t.hi() : ref[k];
    const long double D = s1 - s0, u = (y - s0) / D;
    const long double y0 = nodes.values()[k], y1 = nodes.values()[k + 1];
    const long double m0 = nodes.slopes()[k], m1 = nodes.slopes()[k + 1];
    const long double h00 = (1 + 2 * u) * (1 - u) * (1 - u), h01 = u * u * (3 - 2 * u);
    const long double h10 = u * (1 - u) * (1 - u), h11 = u * u * (u - 1);
    return y0 * h00 + y1 * h01 + D * (m0 * h10 + m1 * h11);
}

struct Warp {
    double lo, hi;
    std::vector<double> ref, ind;
};

std::vector<double> exact(const Warp& c, const std::vector<double>& x, bool with_table)
{
    const WarpTable table(c.ref.data(), c.lo, c.hi, static_cast<int>(c.ref.size()));
    const WarpNodes nodes(table, c.ind.data());
    std::vector<double> hg(kWarpGridSize);
    table.tabulate(c.ind.data(), hg.data());
    std::vector<int> D(x.size());
    WarpLookup(hg.data()).indices(x.data(), static_cast<int>(x.size()), D.data());
    std::vector<double> y(x.size(), kNaN);
    warpmc::warp_inverse_exact(table, nodes, x.data(), with_table ? D.data() : nullptr, static_cast<int>(x.size()),
                               y.data());
    return y;
}

TEST(WarpExact, WithinOneStepOfAMillionPointTabulation)
{
    // h tabulated in long double on 10^6 + 1 equally spaced points; the fine
    // inverse of x is the first of them where h reaches x, so the true inverse
    // lies at most one fine step below it. The exact inverse must lie in that
    // step, widened by 16 roundings of the range's size on either side.
    std::mt19937_64 gen(99u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double ranges[][2] = {{0.0, 1.0}, {-1.0, 0.04}, {0.0, 2300.0}, {1000.0, 1001.0}};
    const int fine = 1000000;
    for (int trial = 0; trial < 12; ++trial) {
        Warp c{ranges[trial % 4][0], ranges[trial % 4][1], {}, {}};
        const double w = c.hi - c.lo;
        for (int j = 0; j < trial % 6; ++j) {
            c.ref.push_back(c.lo + w * (0.05 + 0.9 * u(gen)));
            c.ind.push_back(c.lo + w * (0.02 + 0.96 * u(gen)));
        }
        std::sort(c.ref.begin(), c.ref.end());
        std::sort(c.ind.begin(), c.ind.end());
        if (c.ind.size() >= 3 && trial % 3 == 2) c.ind[2] = c.ind[1];  // a flat stretch
        const WarpTable table(c.ref.data(), c.lo, c.hi, static_cast<int>(c.ref.size()));
        const WarpNodes nodes(table, c.ind.data());
        std::vector<long double> H(fine + 1);
        const long double step = static_cast<long double>(w) / fine;
        for (int i = 0; i <= fine; ++i) H[i] = hermite(table, nodes, c.lo + i * step);

        std::vector<double> x;
        for (int j = 0; j < 200; ++j) x.push_back(c.lo + w * u(gen));
        // Node values, except the level of a flat stretch, where the fine
        // tabulation's own roundings decide where it first reaches x
        // (KnownAnswers has that case).
        for (std::size_t j = 0; j < c.ind.size(); ++j)
            if (std::count(c.ind.begin(), c.ind.end(), c.ind[j]) == 1) x.push_back(c.ind[j]);
        std::sort(x.begin(), x.end());
        const std::vector<double> y = exact(c, x, true);
        const double tol = 16.0 * std::numeric_limits<double>::epsilon() * (std::fabs(c.lo) + std::fabs(c.hi));
        for (std::size_t j = 0; j < x.size(); ++j) {
            const auto at = std::lower_bound(H.begin(), H.end(), static_cast<long double>(x[j]));
            const long double yf = c.lo + (at - H.begin()) * step;
            EXPECT_LE(y[j], yf + tol) << "trial " << trial << ", x = " << x[j];
            EXPECT_GE(y[j], yf - step - tol) << "trial " << trial << ", x = " << x[j];
        }
        // The table's bracket only saves work: without it, the same answers
        // up to the last few bits.
        const std::vector<double> y_alone = exact(c, x, false);
        for (std::size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(y_alone[j], y[j], tol) << "trial " << trial;
    }
}

TEST(WarpExact, SolvesToTheLastBitsWhereTheWarpIsSteep)
{
    // Where h' >= 0.05 the residual h(y) - x in long double is a few roundings
    // of the range's size, and one double below y the cubic is already below
    // x (up to the evaluations' own roundings).
    std::mt19937_64 gen(5u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const Warp c{-1.0, 2.0, {-0.2, 0.5, 1.1}, {-0.4, 0.6, 1.5}};
    const WarpTable table(c.ref.data(), c.lo, c.hi, 3);
    const WarpNodes nodes(table, c.ind.data());
    std::vector<double> x;
    for (int j = 0; j < 500; ++j) x.push_back(c.lo + 3.0 * u(gen));
    const std::vector<double> y = exact(c, x, true);
    const double eps = std::numeric_limits<double>::epsilon();
    for (std::size_t j = 0; j < x.size(); ++j) {
        const long double r = hermite(table, nodes, y[j]) - x[j];
        EXPECT_LE(std::fabs(static_cast<double>(r)), 16 * eps * 2.0) << "x = " << x[j] << ", y = " << y[j];
    }
}

TEST(WarpExact, KnownAnswers)
{
    // By construction: the identity gives each point back (to a rounding or
    // two of the cubic's evaluation); a flat stretch at level v sends v to the
    // stretch's left end, the reference knot where h first reaches v; below
    // the range lo, above it and NaN hi.
    const double eps = std::numeric_limits<double>::epsilon();
    {
        const Warp id{0.0, 1.0, {}, {}};
        const std::vector<double> x{0.0, 1e-300, 0.1, 0.5, 0.7, 0.999999, 1.0, -0.5, 1.5, kNaN, -kInf, kInf};
        const std::vector<double> y = exact(id, x, true);
        for (int j = 0; j < 7; ++j) EXPECT_NEAR(y[j], x[j], 2 * eps) << "x = " << x[j];
        EXPECT_EQ(y[7], 0.0);
        EXPECT_EQ(y[8], 1.0);
        EXPECT_EQ(y[9], 1.0);
        EXPECT_EQ(y[10], 0.0);
        EXPECT_EQ(y[11], 1.0);
    }
    {
        const Warp flat{0.0, 10.0, {2.0, 8.0}, {5.0, 5.0}};
        const std::vector<double> x{5.0, std::nextafter(5.0, 0.0), std::nextafter(5.0, 10.0)};
        const std::vector<double> y = exact(flat, x, true);
        EXPECT_NEAR(y[0], 2.0, 4 * 2.0 * eps);
        EXPECT_LE(y[1], y[0]);
        EXPECT_NEAR(y[1], 2.0, 1e-6);
        EXPECT_NEAR(y[2], 8.0, 1e-6);  // just above the level: past the stretch
        EXPECT_GE(y[2], 8.0);
    }
}

}  // namespace
