// The search-based warping inverse against the tabulated one: the same index
// for every point, whatever the warp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/hwarpinv2.h"
#include "numerics/warp_search.h"

namespace {

using warpmc::kWarpAboveGrid;
using warpmc::kWarpGridSize;
using warpmc::WarpLookup;
using warpmc::WarpNodes;
using warpmc::WarpSearch;
using warpmc::WarpTable;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Warp {
    double lo, hi;
    std::vector<double> ref, ind;
};

// The first grid index whose tabulated value is not below x (500 if none): the
// lookup's index exactly when the tabulation is nondecreasing.
int first_reaching(const std::vector<double>& hg, double x)
{
    int i = 0;
    while (i < kWarpGridSize && !(hg[i] >= x)) ++i;
    return i;
}

// Compares the search with the lookup on the tabulation for the points x, in
// the order given and ascending; also the point evaluations with the table's
// values bit for bit. Returns how many points the two rules of a monotone and
// a general table answer differently (the tabulation is not monotone there).
int expect_search_equals_table(const Warp& c, std::vector<double> x, const char* what)
{
    const WarpTable table(c.ref.data(), c.lo, c.hi, static_cast<int>(c.ref.size()));
    const WarpSearch search(table);
    const WarpNodes nodes(table, c.ind.data());
    std::vector<double> hg(kWarpGridSize, kNaN);
    table.tabulate(c.ind.data(), hg.data());
    if (nodes.finite()) {
        for (int i = 0; i < kWarpGridSize; ++i) {
            const double v = search.value_at(nodes, i);
            EXPECT_EQ(std::memcmp(&v, &hg[i], sizeof v), 0) << what << ": grid point " << i;
        }
    }
    const WarpLookup lookup(hg.data());
    int unordered = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) std::sort(x.begin(), x.end());
        std::vector<int> D(x.size(), -7);
        search.indices(nodes, x.data(), static_cast<int>(x.size()), D.data());
        for (std::size_t j = 0; j < x.size(); ++j) {
            const int expected = lookup.index(x[j]);
            EXPECT_EQ(D[j], expected) << what << ": point " << j << " = " << x[j] << (pass ? " (ascending)" : "");
            if (pass == 0 && expected != kWarpAboveGrid && expected != first_reaching(hg, x[j])) ++unordered;
        }
    }
    return unordered;
}

// Points that probe the table: uniform in the range, every node value (the
// level of a flat stretch), tabulated values themselves and their neighbours
// one ulp away, the range's ends and beyond.
std::vector<double> probe_points(const Warp& c, std::mt19937_64& gen)
{
    const WarpTable table(c.ref.data(), c.lo, c.hi, static_cast<int>(c.ref.size()));
    std::vector<double> hg(kWarpGridSize);
    table.tabulate(c.ind.data(), hg.data());
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> x;
    for (int j = 0; j < 40; ++j) x.push_back(c.lo + (c.hi - c.lo) * u(gen));
    for (const double t : c.ind) x.insert(x.end(), {t, std::nextafter(t, -kInf), std::nextafter(t, kInf)});
    for (int j = 0; j < 20; ++j) {
        const double v = hg[gen() % kWarpGridSize];
        x.insert(x.end(), {v, std::nextafter(v, -kInf), std::nextafter(v, kInf)});
    }
    for (const int i : {0, 1, kWarpGridSize - 2, kWarpGridSize - 1})
        x.insert(x.end(), {hg[i], std::nextafter(hg[i], -kInf), std::nextafter(hg[i], kInf)});
    x.insert(x.end(), {c.lo, c.hi, std::nextafter(c.hi, kInf), c.hi + 1.0, c.lo - 1.0, -kInf, kInf});
    return x;
}

TEST(WarpSearchTest, EqualsTheTableOnRandomWarps)
{
    // Random reference and individual knots on ranges of several sizes and
    // offsets, some with equal individual knots (flat stretches, whose
    // tabulated values are equal only up to rounding) and some with knots
    // crowded at the range's ends; a few with equal reference knots, where the
    // search hands over to the table.
    std::mt19937_64 gen(2027u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double ranges[][2] = {{0.0, 1.0}, {-1.0, 0.04}, {1000.0, 1001.0}, {0.0, 2300.0}, {-1e-3, 1e-3}, {-7.0, 9.0}};
    int unordered = 0;
    for (int trial = 0; trial < 600; ++trial) {
        Warp c;
        c.lo = ranges[trial % 6][0];
        c.hi = ranges[trial % 6][1];
        const int nk = trial % 9;
        const double w = c.hi - c.lo;
        for (int j = 0; j < nk; ++j) {
            c.ref.push_back(c.lo + w * (0.002 + 0.996 * u(gen)));
            const double a = trial % 7 == 3 ? (j % 2 ? 1e-9 : 1.0 - 1e-9) : 0.001 + 0.998 * u(gen);
            c.ind.push_back(c.lo + w * a);
        }
        std::sort(c.ref.begin(), c.ref.end());
        std::sort(c.ind.begin(), c.ind.end());
        if (nk >= 2 && trial % 3 == 0) c.ind[1] = c.ind[0];                   // a flat stretch
        if (nk >= 4 && trial % 5 == 0) c.ind[3] = c.ind[2] = c.ind[1];         // a longer one
        if (nk >= 2 && trial % 29 == 0) c.ref[1] = c.ref[0];                   // tied reference knots
        const std::vector<double> x = probe_points(c, gen);
        unordered += expect_search_equals_table(c, x, ("trial " + std::to_string(trial)).c_str());
        if (HasFailure()) return;
    }
    // The flat stretches must have produced tabulations that are not monotone,
    // where only the full rule gives the lookup's index.
    EXPECT_GT(unordered, 0);
}

TEST(WarpSearchTest, HandCases)
{
    // Warps where the answer sits at the range's ends or on a flat stretch.
    struct Case {
        const char* what;
        Warp warp;
        std::vector<double> x;
    };
    const Case cases[] = {
        {"identity", {0.0, 1.0, {}, {}}, {0.0, 1e-300, 0.5, 0.999, 1.0, 1.0 + 1e-16, -0.5, kNaN}},
        {"steep start", {0.0, 1.0, {0.002}, {0.9}}, {0.0, 1e-6, 0.5, 0.9, 0.95, 1.0}},
        {"steep end", {0.0, 1.0, {0.998}, {0.1}}, {0.0, 0.05, 0.1, 0.1000001, 0.5, 0.999999, 1.0}},
        {"flat middle", {0.0, 10.0, {2.0, 8.0}, {5.0, 5.0}}, {4.999999, 5.0, 5.000001, 0.0, 10.0}},
        {"flat at a knot near lo", {0.0, 1.0, {0.3, 0.6}, {1e-12, 1e-12}}, {0.0, 1e-12, 2e-12, 0.5}},
        {"many knots", {-2.0, 3.0, {-1.5, -1.0, 0.0, 0.5, 1.0, 2.0, 2.5}, {-1.9, -1.8, -1.7, 0.0, 2.9, 2.95, 2.99}},
         {-2.0, -1.85, -1.8, 0.0, 1.0, 2.9, 2.999, 3.0}},
    };
    for (const Case& c : cases) expect_search_equals_table(c.warp, c.x, c.what);
}

}  // namespace
