// Cubic Hermite shape functions, value and slope weights, Fritsch-Carlson slopes.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/hermite.h"
#include "io/line_sink.h"

namespace {

using warpmc::basis;
using warpmc::BufferSink;
using warpmc::fctangents;
using warpmc::h00;
using warpmc::h10;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kEps = std::numeric_limits<double>::epsilon();
const std::string kOutside = " Knots outside range in HWARPINV/BASIS\n";

TEST(HermiteShapes, KnownValuesAndZeroOutsideTheUnitInterval)
{
    // By hand: h00 = (2u + 1)(1 - u)^2, h10 = u (1 - u)^2; dyadic u give exact values.
    struct Case {
        double u, h00, h10;
    };
    const Case cases[] = {
        {0.0, 1.0, 0.0},
        {-0.0, 1.0, 0.0},
        {1.0, 0.0, 0.0},
        {0.5, 0.5, 0.125},
        {0.25, 0.84375, 0.140625},
        {0.75, 0.15625, 0.046875},
        {-0.25, 0.0, 0.0},
        {1.25, 0.0, 0.0},
        {-1e-300, 0.0, 0.0},
        {1.0 + kEps, 0.0, 0.0},
        {kInf, 0.0, 0.0},
        {-kInf, 0.0, 0.0},
        {kNaN, 0.0, 0.0},
    };
    const int n = static_cast<int>(std::size(cases));
    std::vector<double> u(n), v00(n, kNaN), v10(n, kNaN);
    for (int i = 0; i < n; ++i) u[i] = cases[i].u;
    h00(u.data(), n, v00.data());
    h10(u.data(), n, v10.data());
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(v00[i], cases[i].h00) << "u = " << u[i];
        EXPECT_EQ(v10[i], cases[i].h10) << "u = " << u[i];
    }

    // A non-dyadic point: h00(1/3) = 20/27, h10(1/3) = 4/27, within a few roundings.
    const double third = 1.0 / 3.0;
    double a = kNaN, b = kNaN;
    h00(&third, 1, &a);
    h10(&third, 1, &b);
    EXPECT_NEAR(a, 20.0 / 27.0, 4 * kEps);
    EXPECT_NEAR(b, 4.0 / 27.0, 4 * kEps);
}

struct Weights {
    int nodes = 0, npts = 0;
    std::vector<double> H0, H1;
    std::string text;
    double h0(int k, int i) const { return H0[static_cast<std::size_t>(k + i * nodes)]; }
    double h1(int k, int i) const { return H1[static_cast<std::size_t>(k + i * nodes)]; }
};

Weights weights(const std::vector<double>& pts, const std::vector<double>& knots, double lo, double hi)
{
    Weights w;
    w.nodes = static_cast<int>(knots.size()) + 2;
    w.npts = static_cast<int>(pts.size());
    w.H0.assign(static_cast<std::size_t>(w.nodes * w.npts), kNaN);
    w.H1.assign(w.H0.size(), kNaN);
    BufferSink sink;
    basis(pts.data(), knots.data(), lo, hi, w.H0.data(), w.H1.data(), w.npts, static_cast<int>(knots.size()), sink);
    w.text = sink.text();
    return w;
}

TEST(HermiteBasis, NoInteriorNodesGivesTheShapeFunctions)
{
    // On [1, 5] with t = (x - 1)/4 the rows are h00(t), h00(1 - t) and
    // 4 h10(t), -4 h10(1 - t); exact for these points (values by hand).
    const std::vector<double> pts = {1.0, 2.0, 3.0, 4.0, 5.0};
    const double H0[5][2] = {{1, 0}, {0.84375, 0.15625}, {0.5, 0.5}, {0.15625, 0.84375}, {0, 1}};
    const double H1[5][2] = {{0, 0}, {0.5625, -0.1875}, {0.5, -0.5}, {0.1875, -0.5625}, {0, 0}};
    const Weights w = weights(pts, {}, 1.0, 5.0);
    EXPECT_EQ(w.text, "");
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(w.h0(k, i), H0[i][k]) << "x " << pts[i] << " node " << k;
            EXPECT_EQ(w.h1(k, i), H1[i][k]) << "x " << pts[i] << " node " << k;
        }
}

TEST(HermiteBasis, PointsOnNodesWeighOnlyTheirNode)
{
    const double lo = -0.2, hi = 1.3;
    const std::vector<double> knots = {0.3, 0.55, 0.8};
    const std::vector<double> pts = {lo, 0.3, 0.55, 0.8, hi};
    const Weights w = weights(pts, knots, lo, hi);
    for (int i = 0; i < w.npts; ++i) {
        EXPECT_EQ(w.h0(i, i), 1.0) << "node " << i;  // exactly
        EXPECT_EQ(w.h1(i, i), 0.0) << "node " << i;
        for (int k = 0; k < w.nodes; ++k) {
            if (k == i) continue;
            // A neighbouring piece sees a coordinate within one rounding of 1,
            // where h00 and h10 vanish to second order.
            EXPECT_NEAR(w.h0(k, i), 0.0, 1e-30) << "node " << i << " row " << k;
            EXPECT_NEAR(w.h1(k, i), 0.0, 1e-30) << "node " << i << " row " << k;
        }
    }
}

TEST(HermiteBasis, ReproducesCubicsAndConstants)
{
    // The Hermite form is exact for cubics: with node values p(s) and slopes
    // p'(s), the weights give p(x) back. Constants need no slopes, so every
    // column of H0 sums to 1.
    auto p = [](double x) { return 0.5 - 1.5 * x + 0.75 * x * x + 2.0 * x * x * x; };
    auto dp = [](double x) { return -1.5 + 1.5 * x + 6.0 * x * x; };
    struct Layout {
        double lo, hi;
        std::vector<double> knots;
    };
    const Layout layouts[] = {
        {0.0, 1.0, {}},
        {-1.0, 0.04, {-0.7, -0.3, -0.01}},
        {-1.0, 1.0, {-0.5, 0.25, 0.2500001, 0.9}},
    };
    for (const Layout& L : layouts) {
        std::vector<double> s = {L.lo};
        s.insert(s.end(), L.knots.begin(), L.knots.end());
        s.push_back(L.hi);
        std::vector<double> pts;
        for (int i = 0; i <= 200; ++i) pts.push_back(L.lo + (L.hi - L.lo) * i / 200.0);
        pts.back() = L.hi;
        const Weights w = weights(pts, L.knots, L.lo, L.hi);
        EXPECT_EQ(w.text, "");
        for (int i = 0; i < w.npts; ++i) {
            double ones = 0.0, f = 0.0;
            for (int k = 0; k < w.nodes; ++k) {
                ones += w.h0(k, i);
                f += w.h0(k, i) * p(s[k]) + w.h1(k, i) * dp(s[k]);
            }
            EXPECT_NEAR(ones, 1.0, 8 * kEps) << "x " << pts[i];
            // Node values and slopes of size about 5, a few roundings each.
            EXPECT_NEAR(f, p(pts[i]), 64 * kEps) << "x " << pts[i];
        }
    }
}

TEST(HermiteBasis, PointsOutsideTheRangeGetZeroColumns)
{
    const double lo = -1.0, hi = 0.04;
    const std::vector<double> knots = {-0.7, -0.3, -0.01};
    const std::vector<double> pts = {std::nextafter(lo, -kInf), lo - 0.5, std::nextafter(hi, kInf), hi + 3.0,
                                     -kInf, kInf, kNaN};
    const Weights w = weights(pts, knots, lo, hi);
    for (int i = 0; i < w.npts; ++i)
        for (int k = 0; k < w.nodes; ++k) {
            EXPECT_EQ(w.h0(k, i), 0.0) << "x " << pts[i] << " node " << k;
            EXPECT_EQ(w.h1(k, i), 0.0) << "x " << pts[i] << " node " << k;
        }
}

TEST(HermiteBasis, KnotOutsideTheRangeWritesOneLineAndLeavesTheMatrices)
{
    const std::vector<double> pts = {0.1, 0.5, 0.9};
    const std::vector<std::vector<double>> bad = {
        {0.5, 1.5},          // above hi
        {-0.5, 0.5},         // below lo
        {-0.5, 0.5, 1.5},    // both: still one line
        {1.5, 2.5},
    };
    for (const auto& knots : bad) {
        const Weights w = weights(pts, knots, 0.0, 1.0);
        EXPECT_EQ(w.text, kOutside);
        for (double v : w.H0) EXPECT_TRUE(std::isnan(v));
        for (double v : w.H1) EXPECT_TRUE(std::isnan(v));
    }
    // Knots on the ends pass the check; every weight is then written and finite.
    const Weights ends = weights(pts, {0.0, 0.5, 1.0}, 0.0, 1.0);
    EXPECT_EQ(ends.text, "");
    for (double v : ends.H0) EXPECT_TRUE(std::isfinite(v));
    for (double v : ends.H1) EXPECT_TRUE(std::isfinite(v));
}

// Slopes for abscissae xk inside [lo, hi] and values y (ends included), with
// the output poisoned first.
std::vector<double> tangents(const std::vector<double>& xk, const std::vector<double>& y, double lo, double hi)
{
    std::vector<double> mt(y.size(), kNaN);
    fctangents(xk.data(), y.data(), lo, hi, mt.data(), static_cast<int>(xk.size()));
    return mt;
}

TEST(FcTangents, KnownSlopes)
{
    // Worked by hand on nodes 0, 1, 2, 3 (two interior nodes) unless stated.
    const double r = 3.0 / std::sqrt(2.0);
    struct Case {
        const char* what;
        double lo, hi;
        std::vector<double> xk, y, expected;
    };
    const Case cases[] = {
        // Secant 1 on the whole range: the identity.
        {"identity", -2.0, 3.0, {}, {-2.0, 3.0}, {1.0, 1.0}},
        // Secants 5, 1, 5: initial slopes 5, 3, 3, 5. On the middle interval
        // a = b = 3, q = 18 > 9, scaled by 3/sqrt(18) to 3/sqrt(2) each.
        {"scaled", 0.0, 3.0, {1.0, 2.0}, {0.0, 5.0, 6.0, 11.0}, {5.0, r, r, 5.0}},
        // Secants 0, 1, 5: the flat interval zeroes its two slopes; then
        // a = 0, b = 3 gives q = 9 exactly, left unscaled.
        {"q = 9", 0.0, 3.0, {1.0, 2.0}, {0.0, 0.0, 1.0, 6.0}, {0.0, 0.0, 3.0, 5.0}},
        // Secants 0, 10, 0: each flat side zeroes the slope at its nodes.
        {"flat sides", 0.0, 3.0, {1.0, 2.0}, {0.0, 0.0, 10.0, 10.0}, {0.0, 0.0, 0.0, 0.0}},
        // Secants 1, 2 on nodes 0, 2, 3: slopes 1, 1.5, 2 inside the circle.
        {"inside", 0.0, 3.0, {2.0}, {0.0, 2.0, 4.0}, {1.0, 1.5, 2.0}},
    };
    for (const Case& c : cases) {
        const auto mt = tangents(c.xk, c.y, c.lo, c.hi);
        ASSERT_EQ(mt.size(), c.expected.size());
        for (std::size_t k = 0; k < mt.size(); ++k)  // the limited ones carry a square root
            EXPECT_NEAR(mt[k], c.expected[k], 4 * kEps * std::fabs(c.expected[k])) << c.what << ", node " << k;
    }
}

TEST(FcTangents, TiedNodesGiveZeroSlopesAtTheTie)
{
    // Nodes 0, 0.5, 0.5, 1 with equal values at the tie: the secant there is
    // 0/0, which counts as flat. The first step meets the NaN initial slope at
    // node 1 and leaves a NaN at node 0; the last interval is untouched by it.
    const auto mt = tangents({0.5, 0.5}, {0.0, 0.25, 0.25, 1.0}, 0.0, 1.0);
    EXPECT_TRUE(std::isnan(mt[0]));
    EXPECT_EQ(mt[1], 0.0);
    EXPECT_EQ(mt[2], 0.0);
    EXPECT_EQ(mt[3], 1.5);
}

TEST(FcTangents, NondecreasingDataGiveANondecreasingInterpolant)
{
    // Random nondecreasing data with ties and steep jumps: every scaled pair
    // ends inside the circle of radius 3 and the interpolant never decreases.
    std::mt19937 gen(20240611u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const int nk = 1 + trial % 6;
        const double lo = -1.0, hi = 2.0;
        std::vector<double> xk(nk);
        for (int j = 0; j < nk; ++j) xk[j] = lo + (hi - lo) * (j + 0.2 + 0.6 * unit(gen)) / nk;
        std::vector<double> y = {lo};
        for (int j = 0; j < nk; ++j) {
            const double u = unit(gen);
            const double step = (u < 0.3) ? 0.0 : (u < 0.5 ? 20.0 * unit(gen) : unit(gen));
            y.push_back(y.back() + step);
        }
        y.push_back(y.back() + unit(gen));

        const auto mt = tangents(xk, y, lo, hi);
        std::vector<double> s = {lo};
        s.insert(s.end(), xk.begin(), xk.end());
        s.push_back(hi);
        for (int k = 0; k + 1 < nk + 2; ++k) {
            ASSERT_TRUE(std::isfinite(mt[k]));
            EXPECT_GE(mt[k], 0.0);
            const double delta = (y[k + 1] - y[k]) / (s[k + 1] - s[k]);
            if (delta == 0.0) {
                EXPECT_EQ(mt[k], 0.0);
                EXPECT_EQ(mt[k + 1], 0.0);
            } else {
                const double a = mt[k] / delta, b = mt[k + 1] / delta;
                EXPECT_LE(a * a + b * b, 9.0 * (1.0 + 8 * kEps)) << "trial " << trial << " interval " << k;
            }
        }

        std::vector<double> pts;
        for (int i = 0; i <= 600; ++i) pts.push_back(lo + (hi - lo) * i / 600.0);
        pts.back() = hi;
        const Weights w = weights(pts, xk, lo, hi);
        const double scale = std::fmax(std::fabs(y.front()), std::fabs(y.back()));
        double prev = -kInf;
        for (int i = 0; i < w.npts; ++i) {
            double f = 0.0;
            for (int k = 0; k < w.nodes; ++k) f += w.h0(k, i) * y[k];
            for (int k = 0; k < w.nodes; ++k) f += w.h1(k, i) * mt[k];
            // Rounding can undo a rise of a few units in the last place.
            EXPECT_GE(f, prev - 64 * kEps * scale) << "trial " << trial << " x " << pts[i];
            prev = std::fmax(prev, f);
        }
    }
}

}  // namespace
