// B-spline design matrices: values, derivatives, the derivative-order lines and
// the rows of points outside the first breakpoint.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numerics/bspl2.h"
#include "io/line_sink.h"

namespace {

using warpmc::BufferSink;
using warpmc::bspl2;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kEps = std::numeric_limits<double>::epsilon();
const double kGuard = -12345.0;  // sentinel just past the matrix
constexpr int kGuardLen = 8;

// The design matrix of one call, poisoned with NaN before the call, with a
// guard region after it that must stay untouched.
struct Design {
    int npts = 0, cols = 0;
    std::vector<double> m;
    std::string text;
    std::size_t lines = 0;
    double at(int i, int c) const { return m[static_cast<std::size_t>(i + c * npts)]; }
};

Design design(const std::vector<double>& pts, int ord, const std::vector<double>& brk, int nder = 0)
{
    Design d;
    d.npts = static_cast<int>(pts.size());
    d.cols = static_cast<int>(brk.size()) + ord - 2;
    d.m.assign(static_cast<std::size_t>(d.npts * d.cols), kNaN);
    d.m.insert(d.m.end(), kGuardLen, kGuard);
    BufferSink sink;
    bspl2(pts.data(), ord, brk.data(), nder, d.m.data(), d.npts, static_cast<int>(brk.size()), sink);
    d.text = sink.text();
    d.lines = sink.lines();
    for (int g = 0; g < kGuardLen; ++g) EXPECT_EQ(d.m[d.m.size() - 1 - g], kGuard) << "written past the matrix";
    d.m.resize(static_cast<std::size_t>(d.npts * d.cols));
    return d;
}

// Points spread over [lo, hi]: every breakpoint, the midpoints and quarter
// points of every interval.
std::vector<double> points_over(const std::vector<double>& brk)
{
    std::vector<double> pts;
    for (std::size_t k = 0; k + 1 < brk.size(); ++k) {
        const double a = brk[k], b = brk[k + 1];
        pts.insert(pts.end(), {a, a + 0.25 * (b - a), a + 0.5 * (b - a), a + 0.75 * (b - a)});
    }
    pts.push_back(brk.back());
    return pts;
}

const std::vector<std::vector<double>> kLayouts = {
    {0.0, 1.0},                                   // no interior breakpoints
    {0.0, 0.25, 0.5, 0.75, 1.0},                  // uniform
    {0.0, 1.0, 3.0, 4.0, 7.0},                    // uneven
    {-1.0, -0.999, -0.3, 0.04},                   // one very short interval
    {1000.0, 1000.1, 1000.7, 1001.0, 1003.5},     // far from 0
};

TEST(Bspl2Values, RowsArePartitionsOfUnityOnTheSupport)
{
    for (int ord = 1; ord <= 6; ++ord) {
        for (const auto& brk : kLayouts) {
            const auto pts = points_over(brk);
            const Design d = design(pts, ord, brk);
            // Augmented knots: ord copies of each end in all.
            std::vector<double> t(ord - 1, brk.front());
            t.insert(t.end(), brk.begin(), brk.end());
            t.insert(t.end(), ord - 1, brk.back());
            for (int i = 0; i < d.npts; ++i) {
                double sum = 0.0;
                int nonzero = 0;
                for (int c = 0; c < d.cols; ++c) {
                    const double v = d.at(i, c);
                    ASSERT_TRUE(std::isfinite(v)) << "ord " << ord << " x " << pts[i] << " col " << c;
                    EXPECT_GE(v, 0.0);
                    // Basis function c lives on [t(c), t(c + ord)].
                    if (v != 0.0) {
                        ++nonzero;
                        EXPECT_LE(t[c], pts[i]) << "ord " << ord << " col " << c;
                        EXPECT_LE(pts[i], t[c + ord]) << "ord " << ord << " col " << c;
                    }
                    sum += v;
                }
                EXPECT_LE(nonzero, ord);
                // A sum of ord values, each within a few roundings.
                EXPECT_NEAR(sum, 1.0, 4 * ord * kEps) << "ord " << ord << " x " << pts[i];
            }
        }
    }
}

TEST(Bspl2Values, UnevenKnotsMatchCoxDeBoor)
{
    // Expected: Octave 7.3, a direct Cox-de Boor recursion on the augmented
    // knots (0/0 taken as 0, the last interval closed on the right), printed %.17g.
    const std::vector<double> brk = {0.0, 1.0, 3.0, 4.0, 7.0};
    const std::vector<double> pts = {0.0, 0.5, 1.0, 2.2, 3.0, 5.5, 7.0};
    const std::vector<std::vector<double>> ord3 = {
        {1, 0, 0, 0, 0, 0},
        {0.25, 0.66666666666666674, 0.083333333333333329, 0, 0, 0},
        {0, 0.66666666666666663, 0.33333333333333331, 0, 0, 0},
        {0, 0.10666666666666662, 0.65333333333333332, 0.24000000000000007, 0, 0},
        {0, 0, 0.33333333333333331, 0.66666666666666663, 0, 0},
        {0, 0, 0, 0.1875, 0.5625, 0.25},
        {0, 0, 0, 0, 0, 1},
    };
    const std::vector<std::vector<double>> ord4 = {
        {1, 0, 0, 0, 0, 0, 0},
        {0.125, 0.68055555555555569, 0.18402777777777779, 0.010416666666666666, 0, 0, 0},
        {0, 0.44444444444444442, 0.47222222222222221, 0.083333333333333329, 0, 0, 0},
        {0, 0.028444444444444425, 0.37222222222222218, 0.55133333333333334, 0.048000000000000022, 0, 0},
        {0, 0, 0.083333333333333329, 0.69444444444444442, 0.22222222222222221, 0, 0},
        {0, 0, 0, 0.046875, 0.3515625, 0.4765625, 0.125},
        {0, 0, 0, 0, 0, 0, 1},
    };
    for (int ord : {3, 4}) {
        const auto& expected = (ord == 3) ? ord3 : ord4;
        const Design d = design(pts, ord, brk);
        for (int i = 0; i < d.npts; ++i)
            for (int c = 0; c < d.cols; ++c)  // values <= 1, a few roundings apart
                EXPECT_NEAR(d.at(i, c), expected[i][c], 8 * kEps) << "ord " << ord << " x " << pts[i] << " col " << c;
    }
}

TEST(Bspl2Values, OrderFourWithoutInteriorKnotsIsBernstein)
{
    // On [2, 6], t = (x - 2)/4; columns (1-t)^3, 3t(1-t)^2, 3t^2(1-t), t^3.
    // The dyadic points give exact fractions: t = 1/4 -> 27/64, 27/64, 9/64, 1/64.
    const std::vector<double> brk = {2.0, 6.0};
    const std::vector<double> pts = {2.0, 3.0, 4.0, 5.0, 6.0, 2.0 + 4.0 / 3.0, 2.0 + 4.0 * 0.1};
    const Design d = design(pts, 4, brk);
    ASSERT_EQ(d.cols, 4);
    for (int i = 0; i < d.npts; ++i) {
        const double t = (pts[i] - 2.0) / 4.0, s = 1.0 - t;
        const double expected[4] = {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(d.at(i, c), expected[c], 4 * kEps) << "x " << pts[i] << " col " << c;
    }
    const double exact[5][4] = {{1, 0, 0, 0},
                                {27.0 / 64, 27.0 / 64, 9.0 / 64, 1.0 / 64},
                                {0.125, 0.375, 0.375, 0.125},
                                {1.0 / 64, 9.0 / 64, 27.0 / 64, 27.0 / 64},
                                {0, 0, 0, 1}};
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(d.at(i, c), exact[i][c]) << "x " << pts[i] << " col " << c;
}

TEST(Bspl2Values, LowOrdersAtBreakpointsAndTheUpperEnd)
{
    // Order 1: indicator of [brk(c), brk(c+1)), the upper end in the last column.
    // Order 2: hat functions; at a breakpoint exactly 1 in its own column; at
    // the upper end 1 in the last column. Beyond the upper end the last
    // interval's polynomials continue.
    const std::vector<double> brk = {0.0, 1.0, 2.0, 4.0};
    struct Case {
        int ord;
        double x;
        std::vector<double> row;
    };
    const Case cases[] = {
        {1, 0.0, {1, 0, 0}},      {1, 0.5, {1, 0, 0}},       {1, 1.0, {0, 1, 0}},
        {1, 2.0, {0, 0, 1}},      {1, 3.999, {0, 0, 1}},     {1, 4.0, {0, 0, 1}},
        {1, 9.0, {0, 0, 1}},
        {2, 0.0, {1, 0, 0, 0}},   {2, 1.0, {0, 1, 0, 0}},    {2, 2.0, {0, 0, 1, 0}},
        {2, 4.0, {0, 0, 0, 1}},   {2, 0.75, {0.25, 0.75, 0, 0}},
        {2, 1.5, {0, 0.5, 0.5, 0}},
        {2, 5.0, {0, 0, -0.5, 1.5}},  // continuation of the last hat pair
    };
    for (const Case& c : cases) {
        const Design d = design({c.x}, c.ord, brk);
        ASSERT_EQ(static_cast<std::size_t>(d.cols), c.row.size());
        for (int col = 0; col < d.cols; ++col)
            EXPECT_EQ(d.at(0, col), c.row[col]) << "ord " << c.ord << " x " << c.x << " col " << col;
    }
}

TEST(Bspl2Values, UpperEndPutsOneInTheLastColumn)
{
    for (int ord = 2; ord <= 6; ++ord) {
        for (const auto& brk : kLayouts) {
            const Design d = design({brk.back()}, ord, brk);
            for (int c = 0; c + 1 < d.cols; ++c) EXPECT_EQ(d.at(0, c), 0.0) << "ord " << ord << " col " << c;
            // A product of ratios that are 1 in exact arithmetic.
            EXPECT_NEAR(d.at(0, d.cols - 1), 1.0, 2 * ord * kEps) << "ord " << ord;
        }
    }
}

TEST(Bspl2Values, PointsBelowTheFirstBreakpointAndNaNGiveZeroRows)
{
    const std::vector<double> brk = {0.0, 1.0, 3.0, 4.0, 7.0};
    const std::vector<double> pts = {-1e-300, 2.0, kNaN, -5.0, -std::numeric_limits<double>::infinity(), 0.0};
    for (int ord = 1; ord <= 5; ++ord) {
        for (int nder = 0; nder < ord; ++nder) {
            const Design d = design(pts, ord, brk, nder);
            for (int i : {0, 2, 3, 4})
                for (int c = 0; c < d.cols; ++c)
                    EXPECT_EQ(d.at(i, c), 0.0) << "ord " << ord << " nder " << nder << " row " << i << " col " << c;
            // The valid rows beside them are the same as on their own.
            for (int i : {1, 5}) {
                const Design alone = design({pts[i]}, ord, brk, nder);
                for (int c = 0; c < d.cols; ++c)
                    EXPECT_EQ(d.at(i, c), alone.at(0, c)) << "ord " << ord << " nder " << nder << " col " << c;
            }
        }
    }
}

TEST(Bspl2Derivative, OrderTwoSlopesAreInverseSpacings)
{
    // Hats on 0, 1, 3, 4: on [0, 1) slopes -1, +1; on [1, 3) -1/2, +1/2;
    // on [3, 4] -1, +1 (the upper end uses the last interval). Exact.
    const std::vector<double> brk = {0.0, 1.0, 3.0, 4.0};
    const std::vector<double> pts = {0.0, 0.5, 1.0, 2.0, 3.0, 3.5, 4.0};
    const double expected[7][4] = {{-1, 1, 0, 0},     {-1, 1, 0, 0},  {0, -0.5, 0.5, 0}, {0, -0.5, 0.5, 0},
                                   {0, 0, -1, 1},     {0, 0, -1, 1},  {0, 0, -1, 1}};
    const Design d = design(pts, 2, brk, 1);
    ASSERT_EQ(d.cols, 4);
    for (int i = 0; i < d.npts; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(d.at(i, c), expected[i][c]) << "x " << pts[i] << " col " << c;
}

TEST(Bspl2Derivative, BernsteinDerivativesByHand)
{
    // On [0, 2], t = x/2: d/dt of (1-t)^3, 3t(1-t)^2, 3t^2(1-t), t^3 is
    // -3(1-t)^2, 3(1-t)(1-3t), 3t(2-3t), 3t^2; second: 6(1-t), 18t-12, 6-18t, 6t;
    // third: -6, 18, -18, 6. Each d/dx^k is d/dt^k divided by 2^k.
    const std::vector<double> brk = {0.0, 2.0};
    const std::vector<double> pts = {0.0, 0.5, 1.0, 1.5, 2.0, 0.2};
    for (int nder = 1; nder <= 3; ++nder) {
        const Design d = design(pts, 4, brk, nder);
        for (int i = 0; i < d.npts; ++i) {
            const double t = pts[i] / 2.0, s = 1.0 - t;
            double e[4];
            if (nder == 1) {
                e[0] = -3 * s * s; e[1] = 3 * s * (1 - 3 * t); e[2] = 3 * t * (2 - 3 * t); e[3] = 3 * t * t;
            } else if (nder == 2) {
                e[0] = 6 * s; e[1] = 18 * t - 12; e[2] = 6 - 18 * t; e[3] = 6 * t;
            } else {
                e[0] = -6; e[1] = 18; e[2] = -18; e[3] = 6;
            }
            const double scale = std::ldexp(1.0, -nder);
            for (int c = 0; c < 4; ++c)  // entries up to 18/8, a few roundings
                EXPECT_NEAR(d.at(i, c), e[c] * scale, 32 * kEps) << "nder " << nder << " x " << pts[i] << " col " << c;
        }
    }
}

TEST(Bspl2Derivative, RowsSumToZeroAndMatchDifferencesOfTheLowerDerivative)
{
    // The derivative of order k is compared with the central difference of the
    // derivative of order k - 1, at points inside an interval where it is
    // smooth; the step is 1e-4 of that interval, so the difference is good to
    // about 1e-8 relative.
    for (int ord = 2; ord <= 6; ++ord) {
        for (const auto& brk : kLayouts) {
            std::vector<double> pts, up, down;
            for (std::size_t k = 0; k + 1 < brk.size(); ++k) {
                const double len = brk[k + 1] - brk[k];
                for (double f : {0.3, 0.61}) {
                    pts.push_back(brk[k] + f * len);
                    up.push_back(pts.back() + 1e-4 * len);
                    down.push_back(pts.back() - 1e-4 * len);
                }
            }
            for (int nder = 1; nder < ord; ++nder) {
                const Design d = design(pts, ord, brk, nder);
                const Design dup = design(up, ord, brk, nder - 1);
                const Design ddown = design(down, ord, brk, nder - 1);
                for (int i = 0; i < d.npts; ++i) {
                    double sum = 0.0, size = 0.0;
                    for (int c = 0; c < d.cols; ++c) {
                        ASSERT_TRUE(std::isfinite(d.at(i, c)));
                        size = std::fmax(size, std::fabs(d.at(i, c)));
                    }
                    for (int c = 0; c < d.cols; ++c) {
                        const double v = d.at(i, c);
                        sum += v;
                        const double fd = (dup.at(i, c) - ddown.at(i, c)) / (up[i] - down[i]);
                        EXPECT_NEAR(v, fd, 1e-6 * size)
                            << "ord " << ord << " nder " << nder << " x " << pts[i] << " col " << c;
                    }
                    // Differences of neighbouring columns telescope to 0 up to rounding.
                    EXPECT_NEAR(sum, 0.0, 4 * d.cols * d.cols * kEps * size) << "ord " << ord << " nder " << nder;
                }
            }
        }
    }
}

TEST(Bspl2Lines, EveryCallWritesItsDerivativeOrder)
{
    // One line per nested call, nder first, the value right-aligned in 12 characters.
    const std::vector<double> brk = {0.0, 0.5, 1.0};
    const std::vector<double> pts = {0.25};
    struct Case {
        int ord, nder;
        std::string text;
    };
    const Case cases[] = {
        {1, 0, "           0\n"},
        {4, 0, "           0\n"},
        {4, 1, "           1\n           0\n"},
        {4, 3, "           3\n           2\n           1\n           0\n"},
    };
    for (const Case& c : cases) {
        const Design d = design(pts, c.ord, brk, c.nder);
        EXPECT_EQ(d.text, c.text) << "ord " << c.ord << " nder " << c.nder;
        EXPECT_EQ(d.lines, static_cast<std::size_t>(c.nder + 1)) << "ord " << c.ord << " nder " << c.nder;
    }

    // Also with no points: the lines come first, whatever there is to compute.
    double guard = kGuard;
    BufferSink sink;
    bspl2(nullptr, 3, brk.data(), 2, &guard, 0, static_cast<int>(brk.size()), sink);
    EXPECT_EQ(sink.text(), "           2\n           1\n           0\n");
    EXPECT_EQ(sink.lines(), 3u);
    EXPECT_EQ(guard, kGuard);
}

}  // namespace
