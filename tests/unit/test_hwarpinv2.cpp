// Discrete inverse of a warping function on the 500-point grid: the grid, the
// knot checks and their lines, the lookup, and whole calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numerics/hermite.h"
#include "numerics/hwarpinv2.h"
#include "io/line_sink.h"

namespace {

using warpmc::BufferSink;
using warpmc::hwarpinv2;
using warpmc::kWarpAboveGrid;
using warpmc::kWarpGridSize;
using warpmc::Isa;
using warpmc::WarpLookup;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::string kOutside = " Knots outside range in HWARPINV\n";
const std::string kIndividual = " Individual knot sequence not monotone increasing in HWARPINV\n";
const std::string kMean = " Mean knot sequence not monotone increasing in HWARPINV\n";

std::vector<double> grid(double lo, double hi)
{
    std::vector<double> g(kWarpGridSize, kNaN);
    warpmc::warp_grid(lo, hi, g.data());
    return g;
}

struct Call {
    int ierr;
    std::vector<double> hinv;
    std::string text;
};

Call warp(const std::vector<double>& pts, const std::vector<double>& tauInd, const std::vector<double>& tauRef,
          double lo, double hi)
{
    const double rng[2] = {lo, hi};
    BufferSink sink;
    Call c{0, std::vector<double>(pts.size(), kNaN), {}};
    c.ierr = hwarpinv2(pts.data(), tauInd.data(), tauRef.data(), rng, c.hinv.data(), static_cast<int>(pts.size()),
                       static_cast<int>(tauInd.size()), sink);
    c.text = sink.text();
    return c;
}

TEST(WarpGrid, KnownPointsAndTheClampAtHi)
{
    // Expected: Octave 7.3, ((k * (hi - lo)) * 0.002004008016032064) + lo for
    // k = 0..499 on [-1, 0.04], printed %.17g. The last point computes to
    // 0.040000000000000036, above hi: it is kept at hi.
    const double lo = -1.0, hi = 0.04;
    const auto g = grid(lo, hi);
    const struct {
        int k;
        double g;
    } known[] = {{0, -1.0},
                 {1, -0.99791583166332665},
                 {250, -0.47895791583166336},
                 {480, 0.00040080160320643543},
                 {498, 0.037915831663326793}};
    for (const auto& p : known) EXPECT_EQ(g[p.k], p.g) << "k = " << p.k;
    EXPECT_EQ(g[kWarpGridSize - 1], hi);
}

TEST(WarpGrid, StaysWithinTheRangeAndIncreases)
{
    std::mt19937 gen(7u);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    int clamped = 0;
    for (int trial = 0; trial < 5000; ++trial) {
        double lo = u(gen), hi = u(gen);
        if (lo >= hi) std::swap(lo, hi);
        if (lo == hi) continue;
        const auto g = grid(lo, hi);
        EXPECT_EQ(g[0], lo);
        for (int k = 1; k < kWarpGridSize; ++k) EXPECT_LE(g[k - 1], g[k]) << lo << " " << hi << " k " << k;
        EXPECT_LE(g[kWarpGridSize - 1], hi) << lo << " " << hi;
        EXPECT_GT(g[kWarpGridSize - 1], hi - 1e-12 * (hi - lo + std::fabs(hi)));
        if (((499.0 * (hi - lo)) * warpmc::kWarpGridStep) + lo > hi) ++clamped;
    }
    EXPECT_GT(clamped, 0);  // the clamp was exercised
}

TEST(Hwarpinv2Checks, EachFailureWritesItsOneLine)
{
    // In order: a knot of either sequence on or outside (lo, hi); a decrease in
    // the individual knots; a decrease in the reference knots. The first failing
    // check decides the only line; hinv then holds a copy of the points.
    struct Case {
        const char* what;
        std::vector<double> ind, ref;
        std::string text;
    };
    const Case cases[] = {
        {"individual below lo", {-1.5, 0.5}, {0.2, 0.5}, kOutside},
        {"individual on lo", {-1.0, 0.5}, {0.2, 0.5}, kOutside},
        {"individual on hi", {0.2, 1.0}, {0.2, 0.5}, kOutside},
        {"reference on lo", {0.2, 0.5}, {-1.0, 0.5}, kOutside},
        {"reference on hi", {0.2, 0.5}, {0.2, 1.0}, kOutside},
        {"reference above hi", {0.2, 0.5}, {0.2, 7.0}, kOutside},
        {"individual decreases", {0.5, 0.2}, {0.2, 0.5}, kIndividual},
        {"reference decreases", {0.2, 0.5}, {0.5, 0.2}, kMean},
        {"both decrease", {0.5, 0.2}, {0.5, 0.2}, kIndividual},
        {"decrease first, outside last", {0.5, 0.2, 0.3, 1.2}, {0.1, 0.2, 0.3, 0.4}, kOutside},
        {"outside and both decreasing", {0.9, -3.0}, {0.9, 0.1}, kOutside},
        {"decrease at the end", {0.1, 0.2, 0.3, 0.29}, {0.1, 0.2, 0.3, 0.4}, kIndividual},
    };
    const std::vector<double> pts = {-1.0, -0.25, 0.0, 0.5, 1.0, 3.0};
    for (const Case& c : cases) {
        const Call r = warp(pts, c.ind, c.ref, -1.0, 1.0);
        EXPECT_EQ(r.ierr, 1) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        EXPECT_EQ(r.hinv, pts) << c.what;
    }

    // Equal neighbours pass in both sequences; NaN knots compare false and pass.
    for (const auto& ok : std::vector<std::pair<std::vector<double>, std::vector<double>>>{
             {{0.2, 0.2}, {0.2, 0.5}}, {{0.2, 0.5}, {0.3, 0.3}}, {{kNaN}, {0.5}}, {{0.5}, {kNaN}}}) {
        const Call r = warp(pts, ok.first, ok.second, -1.0, 1.0);
        EXPECT_EQ(r.ierr, 0);
        EXPECT_EQ(r.text, "");
    }
}

TEST(Hwarpinv2Checks, NoPointsStillChecks)
{
    const double rng[2] = {0.0, 1.0};
    const double good[1] = {0.5}, bad[1] = {1.0};
    double guard = 42.0;
    BufferSink sink;
    EXPECT_EQ(hwarpinv2(nullptr, bad, good, rng, &guard, 0, 1, sink), 1);
    EXPECT_EQ(sink.text(), kOutside);
    sink.clear();
    EXPECT_EQ(hwarpinv2(nullptr, good, good, rng, &guard, 0, 1, sink), 0);
    EXPECT_EQ(sink.text(), "");
    EXPECT_EQ(guard, 42.0);
}

TEST(Hwarpinv2, WithoutKnotsTheWarpIsTheIdentity)
{
    // h(x) = x, so a point between two grid points maps to the upper one,
    // whatever the last bits of the tabulated values.
    for (const auto& r : std::vector<std::pair<double, double>>{{0.0, 1.0}, {-1.0, 0.04}, {3.0, 250.0}}) {
        const double lo = r.first, hi = r.second;
        const auto g = grid(lo, hi);
        std::vector<double> pts;
        std::vector<int> expected;
        for (int k : {0, 1, 7, 100, 250, 479, 480, 497, 498}) {
            pts.push_back(0.5 * (g[k] + g[k + 1]));
            expected.push_back(k + 1);
        }
        const Call c = warp(pts, {}, {}, lo, hi);
        ASSERT_EQ(c.ierr, 0);
        EXPECT_EQ(c.text, "");
        for (std::size_t j = 0; j < pts.size(); ++j)
            EXPECT_EQ(c.hinv[j], g[expected[j]]) << "[" << lo << ", " << hi << "] x " << pts[j];
    }
}

TEST(Hwarpinv2, OutOfRangePointsMapToTheEnds)
{
    // Above every tabulated value: hi itself. Below lo: every value is a
    // candidate and the smallest is h(lo) = lo. NaN has no candidate: hi.
    const double lo = -1.0, hi = 0.04;
    const std::vector<double> pts = {std::nextafter(hi, kInf), hi + 5.0, kInf, lo - 1.0, std::nextafter(lo, -kInf),
                                     -kInf, kNaN};
    const std::vector<double> expected = {hi, hi, hi, lo, lo, lo, hi};
    for (const auto& knots : std::vector<std::pair<std::vector<double>, std::vector<double>>>{
             {{}, {}}, {{-0.6, -0.2}, {-0.5, -0.4}}, {{-0.1}, {-0.9}}}) {
        const Call c = warp(pts, knots.first, knots.second, lo, hi);
        ASSERT_EQ(c.ierr, 0);
        EXPECT_EQ(c.hinv, expected) << "nk = " << knots.first.size();
    }
}

TEST(Hwarpinv2, PointsAtAndJustBelowZeroStayNearZero)
{
    // On [-1, 0.04] the last grid point would round above hi; kept at hi, the
    // table ends with h(hi) = hi and points near 0 find the grid point 480
    // (the first one above 0), not the end of the range.
    const double lo = -1.0, hi = 0.04;
    const auto g = grid(lo, hi);
    ASSERT_EQ(g[480], 0.00040080160320643543);
    for (const auto& knots : std::vector<std::pair<std::vector<double>, std::vector<double>>>{
             {{}, {}}, {{-0.5}, {-0.5}}, {{-0.7, -0.3, -0.01}, {-0.7, -0.3, -0.01}}}) {
        const Call c = warp({-1e-9, -1e-300, 0.0, 0.0004}, knots.first, knots.second, lo, hi);
        ASSERT_EQ(c.ierr, 0);
        for (double h : c.hinv) EXPECT_EQ(h, g[480]) << "nk = " << knots.first.size();
    }
}

TEST(Hwarpinv2, MatchesTheWarpWorkedByHand)
{
    // On [0, 1] with reference knot 0.5 and individual knot 0.25 the secants
    // are 0.5 and 1.5 and the slopes 0.5, 1, 1.5 (no limiting). The Hermite
    // cubics are, by hand, h(x) = 0.5 x - x^2 + 2 x^3 on [0, 0.5] and
    // h(x) = 0.25 + y + 2 y^2 - 2 y^3, y = x - 0.5, on [0.5, 1].
    // Expected grid index: Octave 7.3, find(h(g) >= x, 1) - 1 on the grid,
    // with every tabulated value at least 9e-5 away from x.
    const struct {
        double x;
        int k;
    } cases[] = {{0.01, 11}, {0.1, 133}, {0.2, 222}, {0.25, 250}, {0.3, 273},
                 {0.5, 345}, {0.77, 428}, {0.95, 483}, {0.999, 499}};
    std::vector<double> pts;
    for (const auto& c : cases) pts.push_back(c.x);
    const Call r = warp(pts, {0.25}, {0.5}, 0.0, 1.0);
    ASSERT_EQ(r.ierr, 0);
    const auto g = grid(0.0, 1.0);
    ASSERT_EQ(g[499], 0.99999999999999989);  // computes below hi: not clamped
    for (std::size_t j = 0; j < pts.size(); ++j) EXPECT_EQ(r.hinv[j], g[cases[j].k]) << "x " << pts[j];
}

TEST(Hwarpinv2, EqualIndividualKnotsMakeAFlatStretch)
{
    // Individual knots 0, 0 for reference knots -0.5, 0.5 on [-1, 1]: h is 0
    // (exactly, both slopes 0) on [-0.5, 0.5], grid points 125..374. Among the
    // equal values the smallest index wins; just above 0 the first point after
    // the stretch.
    const auto g = grid(-1.0, 1.0);
    ASSERT_LT(g[124], -0.5);
    ASSERT_GT(g[125], -0.5);
    ASSERT_LT(g[374], 0.5);
    ASSERT_GT(g[375], 0.5);
    const Call c = warp({0.0, -1e-300, 1e-300, 1e-6}, {0.0, 0.0}, {-0.5, 0.5}, -1.0, 1.0);
    ASSERT_EQ(c.ierr, 0);
    EXPECT_EQ(c.hinv, (std::vector<double>{g[125], g[125], g[375], g[375]}));
}

TEST(Hwarpinv2, TabulatedValuesWithoutCandidatesMapToHi)
{
    // A NaN reference knot passes the checks and makes every tabulated value
    // NaN: no point finds a candidate, and each maps to hi without the lookup
    // falling off the grid.
    // Tied reference knots pass too; their 0/0 secant leaves a NaN slope
    // that reaches every tabulated value.
    for (const auto& knots : std::vector<std::pair<std::vector<double>, std::vector<double>>>{
             {{0.5}, {kNaN}}, {{0.25, 0.25}, {0.5, 0.5}}}) {
        const Call c = warp({-2.0, 0.0, 0.3, 1.0, kNaN}, knots.first, knots.second, 0.0, 1.0);
        EXPECT_EQ(c.ierr, 0);
        EXPECT_EQ(c.text, "");
        for (double h : c.hinv) EXPECT_EQ(h, 1.0);
    }
}

TEST(Hwarpinv2, ResultsAreGridPointsOrHi)
{
    // Whatever the (valid) knots, each result is a grid point or hi, and the
    // results are nondecreasing in the point.
    std::mt19937 gen(99u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double lo = -0.3, hi = 2.2;
    const auto g = grid(lo, hi);
    std::vector<double> pts;
    for (int i = -5; i <= 505; ++i) pts.push_back(lo + (hi - lo) * i / 500.0);
    for (int trial = 0; trial < 20; ++trial) {
        const int nk = 1 + trial % 5;
        std::vector<double> ind(nk), ref(nk);
        for (int j = 0; j < nk; ++j) {
            ind[j] = lo + (hi - lo) * (j + 0.05 + 0.9 * u(gen)) / nk;
            ref[j] = lo + (hi - lo) * (j + 0.05 + 0.9 * u(gen)) / nk;
        }
        const Call c = warp(pts, ind, ref, lo, hi);
        ASSERT_EQ(c.ierr, 0);
        for (std::size_t j = 0; j < pts.size(); ++j) {
            const double h = c.hinv[j];
            EXPECT_TRUE(h == hi || std::binary_search(g.begin(), g.end(), h)) << h;
            if (j > 0) {
                EXPECT_LE(c.hinv[j - 1], h);
            }
        }
    }
}

// The defining rule, written as an ascending search: among the values not
// below x and not above the largest finite double, the smallest one, and the
// first index holding it; none gives the "above" index.
int reference_index(const std::vector<double>& hg, double x)
{
    const double top = std::numeric_limits<double>::max();
    int best = kWarpAboveGrid;
    for (int i = 0; i < kWarpGridSize; ++i)
        if (hg[i] >= x && hg[i] <= top && (best == kWarpAboveGrid || hg[i] < hg[best])) best = i;
    return best;
}

TEST(WarpLookupTest, HandMadeTables)
{
    const int n = kWarpGridSize;
    struct Case {
        const char* what;
        std::vector<double> hg;
        std::vector<std::pair<double, int>> expected;  // x and index
    };
    std::vector<Case> cases;
    {
        std::vector<double> t(n);
        for (int i = 0; i < n; ++i) t[i] = std::floor(i / 10.0);  // plateaus of 10
        cases.push_back({"sorted plateaus", t, {{5.0, 50}, {4.5, 50}, {49.0, 490}, {49.5, kWarpAboveGrid},
                                                {-kInf, 0}, {kNaN, kWarpAboveGrid}, {0.0, 0}}});
        t[0] = 1000.0;  // no longer sorted
        cases.push_back({"plateaus, first raised", t, {{5.0, 50}, {49.0, 490}, {100.0, 0}, {1000.5, kWarpAboveGrid}}});
    }
    {
        std::vector<double> t(n);
        for (int i = 0; i < n; ++i) t[i] = 499.0 - i;  // decreasing
        cases.push_back({"decreasing", t, {{10.5, 488}, {0.0, 499}, {499.0, 0}, {-3.0, 499}, {499.5, kWarpAboveGrid}}});
        for (int i = 0; i < n; ++i) t[i] = i % 10;  // saw teeth: equal values far apart
        cases.push_back({"saw", t, {{3.5, 4}, {9.0, 9}, {0.0, 0}, {9.5, kWarpAboveGrid}, {kNaN, kWarpAboveGrid}}});
    }
    {
        std::vector<double> t(n, kNaN);
        cases.push_back({"all NaN", t, {{0.0, kWarpAboveGrid}, {-kInf, kWarpAboveGrid}}});
        std::vector<double> inf(n, kInf);
        inf[17] = 2.0;
        cases.push_back({"infinite but one", inf, {{1.0, 17}, {2.0, 17}, {3.0, kWarpAboveGrid}, {kInf, kWarpAboveGrid}}});
        std::vector<double> mixed(n);
        for (int i = 0; i < n; ++i) mixed[i] = i;
        mixed[100] = kNaN;
        mixed[200] = -kInf;
        mixed[300] = kInf;
        std::vector<double> ends(n);
        for (int i = 0; i < n; ++i) ends[i] = i;
        ends[0] = -kInf;
        ends[498] = ends[499] = kInf;  // sorted, but the last values are no candidates
        cases.push_back({"sorted with infinite ends", ends, {{497.0, 497}, {497.5, kWarpAboveGrid}, {kInf, kWarpAboveGrid},
                                                             {-kInf, 0}, {-1e308, 1}}});
        cases.push_back({"NaN and infinities", mixed, {{100.0, 101}, {99.5, 101}, {299.5, 301}, {-5.0, 0},
                                                        {-kInf, 200}, {499.5, kWarpAboveGrid}}});
    }
    for (const Case& c : cases) {
        const WarpLookup lookup(c.hg.data());
        for (const auto& e : c.expected) {
            EXPECT_EQ(lookup.index(e.first), e.second) << c.what << ", x = " << e.first;
            EXPECT_EQ(reference_index(c.hg, e.first), e.second) << c.what << ", x = " << e.first;
        }
    }
}

TEST(WarpLookupTest, AgreesWithTheDefiningScan)
{
    // Small integer values give many ties; some tables are sorted (the lookup
    // may search them), some have NaNs and infinities thrown in.
    std::mt19937 gen(5u);
    std::uniform_int_distribution<int> value(-20, 20), where(0, kWarpGridSize - 1), kind(0, 3);
    const double specials[] = {kNaN, kInf, -kInf, -0.0};
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<double> hg(kWarpGridSize);
        for (double& v : hg) v = value(gen);
        const bool sorted = trial % 2 == 0;
        // Specials before sorting are infinities and -0 only (NaN has no order).
        if (trial % 3 == 0)
            for (int s = 0; s < 1 + trial % 7; ++s) hg[where(gen)] = specials[sorted ? 1 + kind(gen) % 3 : kind(gen)];
        if (sorted) std::sort(hg.begin(), hg.end());
        const WarpLookup lookup(hg.data());
        for (double x = -21.5; x <= 21.5; x += 0.5) {
            ASSERT_EQ(lookup.index(x), reference_index(hg, x)) << "trial " << trial << ", x = " << x;
        }
        for (double x : {kNaN, kInf, -kInf, 0.0, -0.0})
            ASSERT_EQ(lookup.index(x), reference_index(hg, x)) << "trial " << trial << ", x = " << x;
    }
}

// Each search kernel in a test of its own, so that a kernel this processor
// cannot run shows as skipped in the test summary.
class SearchKernels : public ::testing::TestWithParam<Isa> {};

TEST_P(SearchKernels, IndicesEqualTheSearchPointByPoint)
{
    const Isa kernel = GetParam();
    const warpmc::WarpKernels* kernels = warpmc::warp_kernels_for(kernel);
    if (kernels == nullptr) GTEST_SKIP() << "this processor cannot run the kernel";
    // The search kernel under test: the merge of ascending points
    // and the binary search eight points side by side (the point counts here
    // leave every remainder), and the counting searches with their blocks,
    // runs and padded last block. Every point must get what index gives it
    // alone, in any order.
    // The tables have long plateaus and values crowded at either end (answers
    // at the first and last entries); the points repeat and fall on, between,
    // below and above the tabulated values, and some runs are not ascending
    // and hold NaN and infinities. Some runs are long enough that the counting
    // kernels hand ascending points to the merge.
    {
        std::mt19937 gen(11u);
        std::uniform_int_distribution<int> value(-30, 30), coin(0, 3);
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<double> hg(kWarpGridSize);
            for (double& v : hg) v = coin(gen) == 0 ? value(gen) / 4.0 : (trial % 2 ? 7.0 : -7.0);
            if (trial % 5 == 0) hg[gen() % kWarpGridSize] = kNaN;  // not sorted: the plain search
            if (trial % 5 != 0) std::sort(hg.begin(), hg.end());
            if (trial % 11 == 1)  // distinct values: each of the 500 answers can come up
                for (int i = 0; i < kWarpGridSize; ++i) hg[i] = -7.5 + 0.03 * i;
            std::vector<double> x;
            const int points = trial % 13 == 0 ? 300 + trial : 1 + trial % 97;
            for (int j = 0; j < points; ++j) x.push_back(value(gen) / 4.0 + (coin(gen) == 0 ? 0.1 : 0.0));
            if (trial % 3 == 0) x.push_back(kInf);
            if (trial % 7 == 0) x.push_back(-kInf);
            const bool ascending = trial % 4 != 3;
            if (ascending) {
                std::sort(x.begin(), x.end());
            } else {
                x.push_back(kNaN);
                x.push_back(-kInf);
                std::shuffle(x.begin(), x.end(), gen);
            }
            std::vector<int> D(x.size(), -1);
            const WarpLookup lookup(hg.data(), *kernels);
            lookup.indices(x.data(), static_cast<int>(x.size()), D.data());
            for (std::size_t j = 0; j < x.size(); ++j)
                ASSERT_EQ(D[j], lookup.index(x[j]))
                    << "kernel " << static_cast<int>(kernel) << ", trial " << trial << ", point " << j << ", x = " << x[j];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WarpLookupTest, SearchKernels,
                         ::testing::Values(Isa::baseline, Isa::avx2, Isa::avx512),
                         [](const ::testing::TestParamInfo<Isa>& p) {
                             return p.param == Isa::baseline ? std::string("baseline")
                                    : p.param == Isa::avx2   ? std::string("avx2")
                                                                      : std::string("avx512");
                         });

TEST(WarpTableTest, TabulationEqualsTheSumOverEveryNode)
{
    // The table visits only the nodes of nonzero weight at each grid point, by
    // segments of points with the same nodes, with the sums in registers for
    // few nodes and in chunks for many. Against the plain sums over every node
    // (values, then slopes, each in node order): the same bits, for knot counts
    // that give one-node points, plain segments and more nodes than the stack
    // holds.
    std::mt19937_64 gen(3u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double lo = -1.5, hi = 2.0;
    for (const int nk : {0, 1, 2, 3, 6, 20, 63, 70}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> ref(static_cast<std::size_t>(nk)), ind(ref.size());
            for (double& t : ref) t = lo + (hi - lo) * (trial % 4 == 0 ? std::round(u(gen) * 9 + 0.5) / 10 : u(gen));
            for (double& t : ind) t = lo + (hi - lo) * (0.001 + 0.998 * u(gen));
            std::sort(ref.begin(), ref.end());
            std::sort(ind.begin(), ind.end());
            const warpmc::WarpTable table(ref.data(), lo, hi, nk);
            std::vector<double> hg(kWarpGridSize, kNaN);
            table.tabulate(ind.data(), hg.data());

            const int nodes = nk + 2;
            std::vector<double> h0(static_cast<std::size_t>(nodes) * kWarpGridSize), h1(h0.size());
            warpmc::NullSink none;
            warpmc::basis(table.grid(), ref.data(), lo, hi, h0.data(), h1.data(), kWarpGridSize, nk, none);
            std::vector<double> w(static_cast<std::size_t>(nodes)), mt(w.size());
            w[0] = lo;
            std::copy(ind.begin(), ind.end(), w.begin() + 1);
            w[static_cast<std::size_t>(nodes - 1)] = hi;
            warpmc::fctangents(ref.data(), w.data(), lo, hi, mt.data(), nk);
            for (int i = 0; i < kWarpGridSize; ++i) {
                double value = 0.0, slope = 0.0;
                for (int k = 0; k < nodes; ++k) {
                    value = value + h0[static_cast<std::size_t>(i) * nodes + k] * w[k];
                    slope = slope + h1[static_cast<std::size_t>(i) * nodes + k] * mt[k];
                }
                const double expected = value + slope;
                ASSERT_EQ(std::memcmp(&hg[i], &expected, sizeof expected), 0)
                    << nk << " knots, trial " << trial << ", point " << i << ": " << hg[i] << " vs " << expected;
            }
        }
    }
}

// The tabulation and check kernels of every instruction set here against
// their reference twins. The segments cover the grid with 0, 1, 2, 3, 4 and
// 7 nodes (more than the kernels hold in registers) and one longer than a
// chunk of slope sums; weights and node values are random, with zeros among
// the weights.
TEST(WarpKernels, TabulationAndCheckEqualTheReference)
{
    std::mt19937_64 gen(17u);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    const int lengths[] = {40, 3, 150, 1, 90, 16, 200};
    const int node_counts[] = {0, 1, 7, 2, 3, 4, 7};
    const int nodes_total = 12;
    std::vector<warpmc::WarpSegment> segments;
    std::vector<int> node;
    std::vector<double> h0, h1;
    int start = 0;
    for (int s = 0; s < 7; ++s) {
        segments.push_back({start, start + lengths[s], node_counts[s], static_cast<int>(node.size()),
                            static_cast<int>(h0.size())});
        for (int c = 0; c < node_counts[s]; ++c) node.push_back((3 * s + c) % nodes_total);
        for (int i = 0; i < node_counts[s] * lengths[s]; ++i) {
            h0.push_back(i % 5 == 0 ? 0.0 : u(gen));
            h1.push_back(i % 7 == 0 ? -0.0 : u(gen));
        }
        start += lengths[s];
    }
    ASSERT_EQ(start, kWarpGridSize);
    std::vector<double> w(nodes_total), mt(nodes_total);
    for (int k = 0; k < nodes_total; ++k) w[k] = u(gen), mt[k] = u(gen);

    std::vector<double> expected(kWarpGridSize, kNaN);
    warpmc::reference::tabulate_segments(segments.data(), 7, node.data(), h0.data(), h1.data(), w.data(), mt.data(),
                                         expected.data());
    // Tables for the check: increasing, with one tie, one decrease, a NaN, an
    // infinity at either end.
    std::vector<std::vector<double>> tables(6, grid(-1.0, 1.0));
    tables[1][200] = tables[1][199];
    tables[2][300] = tables[2][299] - 1e-12;
    tables[3][499] = kNaN;
    tables[4][0] = -kInf;
    tables[5][499] = kInf;
    for (const Isa isa : {Isa::baseline, Isa::avx2, Isa::avx512}) {
        const warpmc::WarpKernels* k = warpmc::warp_kernels_for(isa);
        if (k == nullptr) continue;
        std::vector<double> hg(kWarpGridSize, kNaN);
        k->tabulate_segments(segments.data(), 7, node.data(), h0.data(), h1.data(), w.data(), mt.data(), hg.data());
        for (int i = 0; i < kWarpGridSize; ++i)
            ASSERT_EQ(std::memcmp(&hg[i], &expected[i], sizeof(double)), 0)
                << "set " << static_cast<int>(isa) << ", point " << i << ": " << hg[i] << " vs " << expected[i];
        for (std::size_t t = 0; t < tables.size(); ++t)
            EXPECT_EQ(k->finite_nondecreasing(tables[t].data()), warpmc::reference::finite_nondecreasing(tables[t].data()))
                << "set " << static_cast<int>(isa) << ", table " << t;
    }
    EXPECT_TRUE(warpmc::reference::finite_nondecreasing(tables[1].data()));
    EXPECT_FALSE(warpmc::reference::finite_nondecreasing(tables[2].data()));
}

// The slopes of eight warping functions side by side, one per lane, in every
// set here and the reference, against fctangents lane by lane: bit for bit
// (any NaN for a NaN). Node counts from one interval to more than the
// portable kernel keeps on the stack; the lanes hold rising, flat (equal
// values: a zero secant), falling, steep (slopes beyond the limiter's radius
// of 3) and non-finite values, and tied abscissae (an infinite secant).
TEST(WarpKernels, LaneSlopesAreEachLanesSlopes)
{
    std::mt19937_64 gen(23u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int L = warpmc::kWarpLanes;
    for (const int nodes : {2, 3, 4, 7, 70}) {
        for (int trial = 0; trial < 30; ++trial) {
            std::vector<double> x(static_cast<std::size_t>(nodes));
            for (int k = 0; k < nodes; ++k) x[k] = -1.0 + 3.0 * (k + 0.8 * u(gen)) / nodes;
            x[0] = -1.0;
            x[nodes - 1] = 2.0;
            if (trial % 7 == 3 && nodes > 3) x[2] = x[1];  // tied abscissae
            std::vector<double> y(static_cast<std::size_t>(nodes) * L);
            for (int l = 0; l < L; ++l) {
                double level = -1.0;
                for (int k = 0; k < nodes; ++k) {
                    double step = 3.0 * u(gen) / nodes;
                    switch ((l + trial) % 6) {
                    case 1: step = k % 3 == 1 ? 0.0 : step; break;     // flat stretches
                    case 2: step = -step; break;                      // falling
                    case 3: step = k == nodes / 2 ? 40.0 : 1e-3 * step; break;  // steep
                    default: break;
                    }
                    level = k == 0 ? -1.0 : level + step;
                    y[k * L + l] = level;
                }
            }
            if (trial % 5 == 4) y[(nodes / 2) * L + trial % L] = kNaN;
            if (trial % 9 == 8) y[(nodes - 1) * L + (trial + 3) % L] = kInf;
            std::vector<double> expected(y.size(), 0.0);
            for (int l = 0; l < L; ++l) {
                std::vector<double> yl(static_cast<std::size_t>(nodes)), ml(yl.size());
                for (int k = 0; k < nodes; ++k) yl[k] = y[k * L + l];
                warpmc::fctangents(x.data() + 1, yl.data(), x[0], x[nodes - 1], ml.data(), nodes - 2);
                for (int k = 0; k < nodes; ++k) expected[k * L + l] = ml[k];
            }
            auto same = [&](const std::vector<double>& got, const std::string& who) {
                for (std::size_t e = 0; e < got.size(); ++e) {
                    const bool equal = std::isnan(expected[e]) ? std::isnan(got[e])
                                                               : std::memcmp(&got[e], &expected[e], sizeof(double)) == 0;
                    if (!equal)
                        return ::testing::AssertionFailure() << who << ", " << nodes << " nodes, trial " << trial
                                                             << ", node " << e / L << " lane " << e % L << ": "
                                                             << got[e] << " vs " << expected[e];
                }
                return ::testing::AssertionSuccess();
            };
            std::vector<double> mt(y.size(), -7.0);
            warpmc::reference::fc_slopes_lanes(x.data(), nodes, y.data(), mt.data());
            ASSERT_TRUE(same(mt, "reference"));
            for (const Isa isa : {Isa::baseline, Isa::avx2, Isa::avx512}) {
                const warpmc::WarpKernels* k = warpmc::warp_kernels_for(isa);
                if (k == nullptr) continue;
                std::fill(mt.begin(), mt.end(), -7.0);
                k->fc_slopes_lanes(x.data(), nodes, y.data(), mt.data());
                ASSERT_TRUE(same(mt, "set " + std::to_string(static_cast<int>(isa))));
            }
        }
    }
}

}  // namespace
