// The generalised Pareto shape of the largest weights, and the tail size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "numerics/pareto.h"

namespace {

using warpmc::pareto_k_of_tail;
using warpmc::pareto_tail_size;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ParetoTailSize, SmallerOfAFifthAndThreeRootsRoundedUp)
{
    // By hand: ceil(min(M / 5, 3 sqrt(M))); at M = 225 both are 45, and at
    // perfect squares 3 sqrt(M) is an integer that must not round up further.
    struct Case {
        int M, tail;
    };
    const Case cases[] = {{-3, 0},   {0, 0},     {1, 1},     {4, 1},      {5, 1},         {6, 2},
                          {21, 5},   {25, 5},    {100, 20},  {224, 45},   {225, 45},      {226, 46},
                          {400, 60}, {401, 61},  {1000, 95}, {1000000, 3000}, {1000001, 3001},
                          {2147483647, 139023}};
    for (const Case& c : cases) EXPECT_EQ(pareto_tail_size(c.M), c.tail) << "M = " << c.M;
}

// The log weights of a tail whose exceedances over the threshold weight 1 are x:
// the threshold's log weight 0 first, then log(1 + x).
std::vector<double> tail_of(const std::vector<double>& x)
{
    std::vector<double> lw{0.0};
    for (const double v : x) lw.push_back(std::log1p(v));
    return lw;
}

// Quantiles of a generalised Pareto with shape k and scale s at p = (i - 0.5)/n:
// a fixed, evenly spread tail.
std::vector<double> gpd_quantiles(double k, double s, int n)
{
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        const double p = (i + 0.5) / n;
        x[i] = k == 0.0 ? -s * std::log1p(-p) : s / k * (std::pow(1.0 - p, -k) - 1.0);
    }
    return x;
}

TEST(ParetoShape, KnownFitsOfFixedTails)
{
    // Reference values from a transcription of the formulas of Zhang and
    // Stephens (2009) and of the PSIS adjustment in plain Octave, written
    // independently of this code and run once on the same log weights
    // (vectorised sums, so they may differ in the last bits).
    struct Case {
        double k, s;
        int n;
        double khat;
    };
    const Case cases[] = {
        {0.5, 1.0, 20, 0.51837980513316373},  {0.9, 2.0, 12, 0.70424862782789777},
        {0.0, 1.0, 30, 0.17019013435102848},  {-0.5, 1.0, 25, -0.12838469350429124},
        {0.2, 0.3, 8, 0.42856520882941296},
    };
    for (const Case& c : cases) {
        std::vector<double> lw = tail_of(gpd_quantiles(c.k, c.s, c.n));
        const double khat = pareto_k_of_tail(lw.data(), static_cast<int>(lw.size()));
        EXPECT_NEAR(khat, c.khat, 1e-12 * std::fabs(c.khat) + 1e-14) << "k = " << c.k << ", n = " << c.n;
    }
}

TEST(ParetoShape, OrderScaleAndWeightlessDrawsDoNotMatter)
{
    const std::vector<double> base = tail_of(gpd_quantiles(0.7, 1.0, 40));
    std::vector<double> lw = base;
    const double khat = pareto_k_of_tail(lw.data(), static_cast<int>(lw.size()));
    ASSERT_TRUE(std::isfinite(khat));

    // Any order gives the same bits.
    std::mt19937 gen(7);
    for (int r = 0; r < 5; ++r) {
        lw = base;
        std::shuffle(lw.begin(), lw.end(), gen);
        EXPECT_EQ(pareto_k_of_tail(lw.data(), static_cast<int>(lw.size())), khat);
    }
    // Log weights far from 0 in either direction (weights that would overflow or
    // underflow as they stand): the same fit up to the roundings of the shift.
    for (const double shift : {-800.0, -40.0, 40.0, 800.0}) {
        lw = base;
        for (double& v : lw) v += shift;
        EXPECT_NEAR(pareto_k_of_tail(lw.data(), static_cast<int>(lw.size())), khat, 1e-9) << shift;
    }
    // Draws without weight are left out, wherever they stand.
    lw = base;
    lw.insert(lw.begin() + 3, -kInf);
    lw.push_back(-kInf);
    EXPECT_EQ(pareto_k_of_tail(lw.data(), static_cast<int>(lw.size())), khat);
}

TEST(ParetoShape, NaNWhereNoShapeCanBeFitted)
{
    const std::vector<double> good = tail_of(gpd_quantiles(0.5, 1.0, 10));
    struct Case {
        const char* what;
        std::vector<double> lw;
    };
    std::vector<double> with_nan = good, with_inf = good, too_few_finite = good;
    with_nan[4] = kNaN;
    with_inf[2] = kInf;
    for (int i = 0; i < 6; ++i) too_few_finite[i] = -kInf;  // 5 finite: 4 exceedances
    std::vector<double> mostly_ties(good.size(), 0.0);
    mostly_ties.back() = 1.0;
    mostly_ties[mostly_ties.size() - 2] = 0.5;
    const Case cases[] = {
        {"no entries", {}},
        {"four exceedances", {0.0, 0.1, 0.2, 0.3, 0.4}},
        {"all equal", std::vector<double>(12, -3.5)},
        {"a NaN", with_nan},
        {"a +Inf", with_inf},
        {"too few with weight", too_few_finite},
        {"all without weight", std::vector<double>(12, -kInf)},
        {"the lower quarter tied at the threshold", mostly_ties},
    };
    for (const Case& c : cases) {
        std::vector<double> lw = c.lw;
        EXPECT_TRUE(std::isnan(pareto_k_of_tail(lw.data(), static_cast<int>(lw.size())))) << c.what;
    }
    // Five exceedances are enough.
    std::vector<double> five{0.0, 0.1, 0.25, 0.5, 0.9, 1.6};
    EXPECT_TRUE(std::isfinite(pareto_k_of_tail(five.data(), 6)));
}

// Uniform doubles in (0, 1) from the raw bits of a fixed generator, the same on
// every platform (the standard distributions are not).
struct Uniform {
    std::mt19937_64 bits;
    explicit Uniform(std::uint64_t seed) : bits(seed) {}
    double operator()() { return (static_cast<double>(bits() >> 11) + 0.5) * 0x1p-53; }
};

TEST(ParetoShape, SimulatedTailsRecoverTheShape)
{
    // Exact generalised Pareto samples of n exceedances by inversion, R times
    // per shape: heavy tails (0.2, 0.5, 0.9), the exponential (0) and bounded
    // tails (-0.5: a density falling to 0 at 2 s). The target is the shape
    // pulled towards 0.5 by the prior adjustment, (n k + 5) / (n + 10). The
    // estimates' spread over the replicates should be that of an efficient
    // estimator, sd = (1 + k) / sqrt(n) asymptotically (the maximum likelihood
    // rate, which the Zhang-Stephens estimator attains); their mean must lie
    // within four standard errors of the target, plus 0.01 for the estimator's
    // own small-sample bias. (Seen: means within 0.009 of the targets, spreads
    // 0.88 to 1.18 times the efficient sd.)
    const int n = 300, R = 200;
    for (const double k : {0.9, 0.5, 0.2, 0.0, -0.3}) {
        Uniform u(static_cast<std::uint64_t>(1000 + 10 * k));
        std::vector<double> est;
        for (int r = 0; r < R; ++r) {
            std::vector<double> x(n);
            const double s = 0.5 + u();  // the scale must not matter
            for (double& v : x) {
                const double p = u();
                v = k == 0.0 ? -s * std::log(p) : s / k * (std::pow(p, -k) - 1.0);
            }
            std::vector<double> lw = tail_of(x);
            est.push_back(pareto_k_of_tail(lw.data(), static_cast<int>(lw.size())));
        }
        double mean = 0.0;
        for (const double e : est) mean += e;
        mean /= R;
        double var = 0.0;
        for (const double e : est) var += (e - mean) * (e - mean);
        const double sd = std::sqrt(var / (R - 1));
        const double target = (n * k + 5.0) / (n + 10.0);
        const double efficient = (1.0 + k) / std::sqrt(static_cast<double>(n));
        EXPECT_NEAR(mean, target, 4.0 * sd / std::sqrt(static_cast<double>(R)) + 0.01) << "k = " << k;
        EXPECT_GT(sd, 0.75 * efficient) << "k = " << k;
        EXPECT_LT(sd, 1.3 * efficient) << "k = " << k;
    }
}

}  // namespace
