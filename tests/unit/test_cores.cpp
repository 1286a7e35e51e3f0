// The three cores against their literal, sequential counterparts: the same
// bits and the same lines on random cases, the same bits for any thread count,
// the log-scale weights where linear ones leave the normal range, and the
// failures in the setup and in the middle of the draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "literal_cores.h"
#include "cores/cores.h"
#include "io/line_sink.h"
#include "random_cases.h"
#include "same_bits.h"

namespace {

using warpmc_test::CaseShape;
using warpmc_test::MomentBuffers;
using warpmc_test::RandomCase;
using warpmc_test::SumsBuffers;
using warpmc_test::describe;
using warpmc_test::same_bits;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kSplineLine = "           0\n";
const std::string kDecreasing = " Knot sequence is not nondecreasing in JUPP\n";
const std::string kOutside = " Knots outside range in HWARPINV\n";

enum class Core { Full, Base, PerCurve };
enum class Impl { Real, Literal };

const char* core_name(Core c) { return c == Core::Full ? "compsums" : c == Core::Base ? "compsums0" : "compv"; }

// Which outputs are NaN-filled before a call.
enum class Poison {
    None,
    Written,  // those a core writes whatever it had: outputs 1 to 14, or ZZmc and WZmc
    All,      // every output, for calls that must leave them untouched
};

// The outputs of one call, in module order, with the flag and the lines.
struct Result {
    int flag = -1;
    std::string lines;
    std::vector<std::string> names;
    std::vector<std::vector<double>> outputs;
};

Result run(Core core, Impl impl, const RandomCase& c, int threads = 4, Poison poison = Poison::None,
           double memory_limit = 0)
{
    warpmc::BufferSink sink;
    warpmc::RunOptions options;
    options.threads = threads;
    options.out = &sink;
    options.memory_limit = memory_limit;
    const warpmc::CurveModel model = c.model();
    Result r;
    if (core == Core::PerCurve) {
        MomentBuffers b(c.shape);
        if (poison != Poison::None) {
            b.ZZmc.assign(b.ZZmc.size(), kNaN);
            b.WZmc.assign(b.WZmc.size(), kNaN);
        }
        r.flag = impl == Impl::Real ? warpmc::compv(model, c.Zmc.data(), c.Wmc.data(), b.ZZmc.data(), b.WZmc.data(),
                                                    options)
                                    : literal::compv(model, c.Zmc.data(), c.Wmc.data(), b.ZZmc.data(),
                                                     b.WZmc.data(), options);
        r.names = {"ZZmc", "WZmc"};
        r.outputs = {b.ZZmc, b.WZmc};
    } else {
        SumsBuffers b(c.shape);
        const auto all = b.all();
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (poison == Poison::All || (poison == Poison::Written && k < 14))
                all[k]->assign(all[k]->size(), kNaN);
        }
        const warpmc::PriorDraws prior = c.prior();
        if (core == Core::Full)
            r.flag = impl == Impl::Real ? warpmc::compsums(model, prior, b.view(), options)
                                        : literal::compsums(model, prior, b.view(), options);
        else
            r.flag = impl == Impl::Real ? warpmc::compsums0(model, prior, b.view(), options)
                                        : literal::compsums0(model, prior, b.view(), options);
        // The base model's outputs: those of its table (no SumQW, no component sums).
        for (std::size_t k = 0; k < all.size(); ++k) {
            const bool base_output = warpmc::output_index(warpmc::kMcsumsBase, SumsBuffers::name(static_cast<int>(k))) >= 0;
            if (core == Core::Full || base_output) {
                r.names.push_back(SumsBuffers::name(static_cast<int>(k)));
                r.outputs.push_back(*all[k]);
            }
        }
    }
    r.lines = sink.text();
    return r;
}

// Equal within `rel` relative to the larger magnitude of the two elements or,
// with `normwise`, of the largest element of `b` (for sums whose small elements
// come from cancellation); equal infinities and NaN against NaN count as equal.
::testing::AssertionResult close(const std::string& what, const std::vector<double>& a,
                                 const std::vector<double>& b, double rel, bool normwise = false)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << what << ": " << a.size() << " vs " << b.size() << " elements";
    double scale = 0.0;
    if (normwise)
        for (double y : b) scale = std::fmax(scale, std::fabs(y));
    for (std::size_t e = 0; e < a.size(); ++e) {
        const double x = a[e], y = b[e];
        if (x == y || (std::isnan(x) && std::isnan(y))) continue;
        const double size = std::fmax(scale, std::fmax(std::fabs(x), std::fabs(y)));
        if (std::fabs(x - y) <= rel * size) continue;
        return ::testing::AssertionFailure() << what << "[" << e << "]: " << describe(x) << " vs " << describe(y)
                                             << " (relative " << std::fabs(x - y) / size << ")";
    }
    return ::testing::AssertionSuccess();
}

void expect_identical(const Result& a, const Result& b)
{
    EXPECT_EQ(a.flag, b.flag);
    EXPECT_EQ(a.lines, b.lines);
    ASSERT_EQ(a.outputs.size(), b.outputs.size());
    for (std::size_t k = 0; k < a.outputs.size(); ++k) EXPECT_TRUE(same_bits(a.names[k], a.outputs[k], b.outputs[k]));
}

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int k = 0; k < n; ++k) r += s;
    return r;
}

int kept(const std::vector<double>& grid, const std::vector<double>& rng)
{
    int n = 0;
    for (double s : grid) n += rng[0] <= s && s <= rng[1];
    return n;
}

// ---------------------------------------------------------------------------
// Linear weights: the real cores give the literal cores' bits.

struct NamedCase {
    std::string name;
    CaseShape shape;
    std::uint64_t seed;
    std::function<void(RandomCase&)> tweak;  // optional change after generation

    RandomCase make() const
    {
        RandomCase c = warpmc_test::make_case(shape, seed);
        if (tweak) tweak(c);
        return c;
    }
    // The same case without amplitude components, for the base model.
    RandomCase make_base() const
    {
        CaseShape s = shape;
        s.KX = s.KY = 0;
        RandomCase c = warpmc_test::make_case(s, seed);
        if (tweak) tweak(c);
        return c;
    }
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

CaseShape shape(int N, int M, int KX, int KY, int JX, int JY, int NKS, int NKT, int ORS, int ORT, int nS, int nT)
{
    CaseShape s;
    s.N = N, s.M = M, s.KX = KX, s.KY = KY, s.JX = JX, s.JY = JY;
    s.NKS = NKS, s.NKT = NKT, s.ORS = ORS, s.ORT = ORT, s.nS = nS, s.nT = nT;
    return s;
}

// Moves every point of the X grid out of its range (below, above, NaN).
void x_grid_outside(RandomCase& c)
{
    const double lo = c.RNGS[0], hi = c.RNGS[1];
    for (std::size_t k = 0; k < c.S.size(); ++k) c.S[k] = k % 3 == 0 ? lo - 0.1 : k % 3 == 1 ? hi + 0.1 : kNaN;
    c.X.assign(c.X.size(), kNaN);
}

std::vector<NamedCase> linear_cases()
{
    std::vector<NamedCase> cases = {
        {"typical", shape(8, 12, 2, 2, 3, 3, 4, 4, 4, 4, 25, 25), 11, nullptr},
        {"no_curves", shape(0, 6, 2, 1, 2, 2, 3, 3, 4, 4, 20, 20), 12, nullptr},
        {"no_draws", shape(5, 0, 2, 1, 2, 2, 3, 3, 4, 4, 20, 20), 13, nullptr},
        {"one_draw", shape(6, 1, 1, 2, 3, 2, 2, 5, 3, 4, 18, 22), 14, nullptr},
        {"no_random_effects", shape(5, 7, 0, 0, 0, 0, 3, 2, 4, 3, 15, 15), 15, nullptr},
        {"no_warping", shape(6, 9, 2, 3, 0, 0, 3, 2, 4, 3, 15, 15), 16, nullptr},
        {"no_amplitude", shape(7, 9, 0, 0, 3, 4, 3, 2, 4, 3, 15, 15), 17, nullptr},
        {"no_grid", shape(4, 6, 1, 1, 2, 2, 2, 2, 4, 4, 0, 0), 18, nullptr},
        {"x_grid_all_outside", shape(5, 8, 2, 1, 2, 3, 2, 3, 4, 4, 12, 15), 19, x_grid_outside},
        {"order_one_no_knots", shape(6, 8, 1, 2, 2, 1, 0, 0, 1, 1, 20, 20), 20, nullptr},
        {"order_five_six_knots", shape(6, 8, 3, 3, 4, 4, 6, 6, 5, 5, 30, 30), 21, nullptr},
        {"nine_curves", shape(9, 10, 2, 2, 2, 2, 3, 3, 4, 4, 16, 16), 22, nullptr},
        {"seventeen_curves", shape(17, 10, 1, 1, 3, 3, 3, 3, 4, 4, 16, 16), 23, nullptr},
        {"several_draw_blocks", shape(21, 75, 2, 2, 3, 3, 4, 4, 4, 4, 20, 20), 24, nullptr},
        // One curve of cubic splines: its projections have a kernel of their
        // own (the curve's lane alone), with three subtrahends on X, two on Y.
        {"one_curve_cubic", shape(1, 40, 2, 1, 2, 2, 4, 3, 4, 4, 25, 25), 29, nullptr},
        // Orders 6 and above: the projections have a kernel for order 6 and a
        // general one beyond it, with several subtrahends (amplitude components).
        {"order_six", shape(9, 10, 3, 2, 3, 3, 5, 4, 6, 6, 30, 30), 25, nullptr},
        {"order_seven_and_six", shape(10, 9, 2, 3, 2, 3, 6, 3, 7, 6, 35, 30), 26, nullptr},
        {"order_eight_and_nine", shape(9, 8, 3, 2, 3, 2, 4, 7, 8, 9, 40, 40), 27, nullptr},
        {"order_twelve_no_knots", shape(7, 8, 2, 2, 2, 2, 0, 2, 12, 10, 40, 40), 28, nullptr},
    };
    std::mt19937_64 rng(0x5eed2024);
    for (int k = 0; k < 40; ++k)
        cases.push_back({"random_" + std::to_string(k), warpmc_test::random_shape(rng), rng(), nullptr});
    for (int k = 0; k < 12; ++k)
        cases.push_back({"random_high_order_" + std::to_string(k), warpmc_test::random_shape(rng, 6, 10), rng(),
                         nullptr});
    return cases;
}

class LinearWeights : public ::testing::TestWithParam<NamedCase> {};

TEST_P(LinearWeights, CompsumsGivesTheLiteralBits)
{
    const RandomCase c = GetParam().make();
    const Result real = run(Core::Full, Impl::Real, c, 4, Poison::Written);
    const Result lit = run(Core::Full, Impl::Literal, c);
    expect_identical(real, lit);
    EXPECT_EQ(real.flag, warpmc::kCoreOk);
    EXPECT_EQ(real.lines, repeat(kSplineLine, 2 * c.shape.M));
    // The case exercises the linear scale: every likelihood is a normal double.
    for (double L : real.outputs[14]) EXPECT_TRUE(c.shape.M == 0 || std::isnormal(L)) << L;
}

TEST_P(LinearWeights, Compsums0GivesTheLiteralBits)
{
    const RandomCase c = GetParam().make_base();
    expect_identical(run(Core::Base, Impl::Real, c, 4, Poison::Written), run(Core::Base, Impl::Literal, c));
}

TEST_P(LinearWeights, CompvGivesTheLiteralBits)
{
    const RandomCase c = GetParam().make();
    expect_identical(run(Core::PerCurve, Impl::Real, c, 4, Poison::Written), run(Core::PerCurve, Impl::Literal, c));
}

INSTANTIATE_TEST_SUITE_P(Cases, LinearWeights, ::testing::ValuesIn(linear_cases()),
                         [](const ::testing::TestParamInfo<NamedCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Log-scale weights. A curve weighted on the log scale owes the value exact
// arithmetic gives, not particular bits: its log-weights are sums of terms as
// large as nSr log(sqrt(S2X 6.283185308)), hundreds to thousands, so another
// equally valid order of their additions, or another logarithm, moves a
// shifted weight by a relative 1e-13 or so. These comparisons are to 1e-12
// relative instead of bitwise.

constexpr double kLogScaleTolerance = 1e-12;

// Long grids, variances that keep the linear weights of the unscaled data
// normal (cX up to 1e72, exponents near 100).
void moderate_variances(RandomCase& c) { c.S2X = c.S2Y = 2.5; }

RandomCase long_grid_case(std::uint64_t seed)
{
    return NamedCase{"long_grids", shape(10, 16, 2, 2, 3, 3, 5, 5, 4, 4, 120, 120), seed, moderate_variances}.make();
}

// Multiplies the X values of one curve by 1000: far from every mean curve.
std::function<void(RandomCase&)> curve_off_scale(int i)
{
    return [i](RandomCase& c) {
        for (std::size_t j = 0; j < c.S.size(); ++j) c.X[static_cast<std::size_t>(i) + j * c.shape.N] *= 1e3;
    };
}

struct UnitsCase {
    std::string name;
    double factor;
};

class ChangedUnits : public ::testing::TestWithParam<UnitsCase> {};

// Curves and coefficients scaled by a power of two, variances by its square:
// cX over- or underflows, every curve is weighted on the log scale, and the
// results are those of the unscaled data, where the weights are linear.
TEST_P(ChangedUnits, LogScaleWeightsGiveTheUnscaledResults)
{
    const double f = GetParam().factor;
    const RandomCase plain = long_grid_case(31);
    RandomCase scaled = plain;
    warpmc_test::scale_units(scaled, f);
    const double cx = std::pow(std::sqrt(scaled.S2X * 6.283185308), kept(scaled.S, scaled.RNGS));
    ASSERT_FALSE(std::isnormal(cx) && std::isnormal(1.0 / cx));

    for (Core core : {Core::Full, Core::PerCurve}) {
        SCOPED_TRACE(core_name(core));
        const Result unscaled = run(core, Impl::Real, plain);
        if (core == Core::Full) {
            for (double L : unscaled.outputs[14]) ASSERT_TRUE(std::isnormal(L)) << "unscaled weights not linear";
        }
        const Result real = run(core, Impl::Real, scaled, 4, Poison::Written);
        const Result lit = run(core, Impl::Literal, scaled);
        EXPECT_EQ(real.flag, warpmc::kCoreOk);
        EXPECT_EQ(real.lines, lit.lines);
        EXPECT_EQ(real.lines, unscaled.lines);
        for (std::size_t k = 0; k < real.outputs.size(); ++k) {
            EXPECT_TRUE(close(real.names[k], real.outputs[k], lit.outputs[k], kLogScaleTolerance));
            // Back to the units of the unscaled data.
            const std::string& n = real.names[k];
            double back = 1.0;
            if (n == "SumBRx" || n == "SumBRZx" || n == "SumBRy" || n == "SumBRZy") back = 1.0 / f;
            if (n == "SumRSSx" || n == "SumRSSy") back = 1.0 / (f * f);
            if (n == "Lik") {
                // exp of the log likelihood: beyond the double range here.
                for (double L : real.outputs[k]) EXPECT_EQ(L, f > 1.0 ? 2.220446049250313e-16 : HUGE_VAL);
                continue;
            }
            std::vector<double> in_plain_units = real.outputs[k];
            for (double& x : in_plain_units) x *= back;
            EXPECT_TRUE(close(n + " against the unscaled data", in_plain_units, unscaled.outputs[k],
                                  kLogScaleTolerance, true));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, ChangedUnits,
                         ::testing::Values(UnitsCase{"up_2_20", 0x1.0p20}, UnitsCase{"down_2_20", 0x1.0p-20}),
                         [](const ::testing::TestParamInfo<UnitsCase>& p) { return p.param.name; });

// Many points and a small noise variance: cX underflows to 0 and every weight
// is computed on the log scale.
TEST(LogScaleWeights, ManyPointsAndSmallVarianceMatchTheLiteralCores)
{
    const NamedCase recipe{"narrow_noise", shape(6, 8, 1, 1, 2, 2, 4, 4, 4, 4, 300, 300), 41,
                           [](RandomCase& c) { c.S2X = c.S2Y = 1e-3; }};
    for (Core core : {Core::Full, Core::Base, Core::PerCurve}) {
        SCOPED_TRACE(core_name(core));
        const RandomCase c = core == Core::Base ? recipe.make_base() : recipe.make();
        ASSERT_EQ(std::pow(std::sqrt(c.S2X * 6.283185308), kept(c.S, c.RNGS)), 0.0);
        const Result real = run(core, Impl::Real, c, 4, Poison::Written);
        const Result lit = run(core, Impl::Literal, c);
        EXPECT_EQ(real.flag, warpmc::kCoreOk);
        EXPECT_EQ(real.lines, lit.lines);
        for (std::size_t k = 0; k < real.outputs.size(); ++k)
            EXPECT_TRUE(close(real.names[k], real.outputs[k], lit.outputs[k], kLogScaleTolerance));
    }
}

// One curve far from every mean curve has only zero linear weights; it alone
// is recomputed on the log scale. The other curves keep their linear bits.
TEST(LogScaleWeights, OneCurveOffScaleLeavesTheOthersBitIdentical)
{
    const int off = 5;
    const RandomCase c =
        NamedCase{"off_scale", shape(12, 20, 2, 2, 3, 3, 4, 4, 4, 4, 25, 25), 51, curve_off_scale(off)}.make();
    const int N = c.shape.N;

    for (Core core : {Core::Full, Core::PerCurve}) {
        SCOPED_TRACE(core_name(core));
        const Result real = run(core, Impl::Real, c, 4, Poison::Written);
        const Result lit = run(core, Impl::Literal, c);
        EXPECT_EQ(real.flag, warpmc::kCoreOk);
        EXPECT_EQ(real.lines, lit.lines);
        for (std::size_t k = 0; k < real.outputs.size(); ++k) {
            const std::string& n = real.names[k];
            EXPECT_TRUE(close(n, real.outputs[k], lit.outputs[k], kLogScaleTolerance));
            // Per-curve outputs: the rows (or slices) of the other curves are bitwise equal.
            const std::size_t per = real.outputs[k].size() / static_cast<std::size_t>(N);
            const bool rows = n == "Lik" || n == "Ew" || n == "Ev";
            if (!rows && core != Core::PerCurve) continue;
            for (int i = 0; i < N; ++i) {
                if (i == off) continue;
                std::vector<double> a, b;
                for (std::size_t e = 0; e < per; ++e) {
                    const std::size_t at = rows ? i + e * N : e + per * i;
                    a.push_back(real.outputs[k][at]);
                    b.push_back(lit.outputs[k][at]);
                }
                EXPECT_TRUE(same_bits(n + " of curve " + std::to_string(i), a, b));
            }
        }
        if (core == Core::Full) {
            // The far curve's likelihood is exp of its log likelihood, far below the range.
            EXPECT_EQ(real.outputs[14][off], 2.220446049250313e-16);
            EXPECT_TRUE(std::isfinite(real.outputs[15][off]));
        }
    }
}

// ---------------------------------------------------------------------------
// Threads: every core gives the same bytes and lines with 1, 2, 3, 4, 8 and
// every hardware thread. Few curves and many draws spread the per-curve work
// over the draws, through many blocks of draws in flight; more curves leave it
// to the lane blocks.

TEST(Threads, AnyCountGivesTheSameBytesAndLines)
{
    const std::vector<NamedCase> cases = {
        {"several_draw_blocks", shape(37, 75, 2, 2, 3, 3, 4, 4, 4, 4, 20, 20), 61, nullptr},
        {"few_curves_many_draws", shape(11, 1500, 1, 1, 2, 2, 6, 6, 4, 4, 30, 30), 64, nullptr},
        {"log_scale", shape(10, 16, 2, 2, 3, 3, 5, 5, 4, 4, 120, 120), 62,
         [](RandomCase& c) {
             moderate_variances(c);
             warpmc_test::scale_units(c, 0x1.0p-20);
         }},
        {"one_curve_off_scale", shape(19, 40, 1, 2, 2, 3, 3, 4, 4, 3, 20, 20), 63, curve_off_scale(10)},
        // Many draws added in groups: rescaled sums and NaNs of both signs
        // (data NaN, and the NaN of inf - inf) meet at every place in a group.
        {"log_scale_many_draws", shape(9, 700, 1, 1, 2, 2, 4, 4, 4, 4, 60, 60), 65,
         [](RandomCase& c) {
             moderate_variances(c);
             warpmc_test::scale_units(c, 0x1.0p-20);
         }},
        // Many curves on long grids: their values are copied into the lane
        // blocks by several threads, in ranges (one thread copies them whole).
        {"many_curves_long_grids", shape(203, 6, 1, 1, 2, 2, 4, 4, 4, 4, 700, 700), 67, nullptr},
        {"nan_and_infinite_data", shape(12, 700, 1, 1, 2, 2, 4, 4, 4, 4, 25, 25), 66,
         [](RandomCase& c) {
             c.X[3] = std::numeric_limits<double>::quiet_NaN();
             c.X[40] = std::numeric_limits<double>::infinity();
             c.Y[7] = -std::numeric_limits<double>::infinity();
             c.Y[30] = -std::numeric_limits<double>::quiet_NaN();
         }},
    };
    for (const NamedCase& recipe : cases) {
        for (Core core : {Core::Full, Core::Base, Core::PerCurve}) {
            SCOPED_TRACE(recipe.name + " " + core_name(core));
            const RandomCase c = core == Core::Base ? recipe.make_base() : recipe.make();
            const Result one = run(core, Impl::Real, c, 1, Poison::Written);
            EXPECT_EQ(one.flag, warpmc::kCoreOk);
            const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
            for (int threads : {2, 3, 4, 8, all}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                expect_identical(run(core, Impl::Real, c, threads, Poison::Written), one);
            }
        }
    }
}

// Few curves and many draws on several threads: each block of draws of the
// summed models is staged and accumulated by the thread that takes it (owned
// blocks). Without a memory limit the ring of blocks in flight has a slot per
// block (or, for the base model, 48 slots for 63 blocks); under the limits
// below it has 2 to 12 slots for 63 to 250 blocks and wraps many times (a
// thread's own block then waits for its slot to come free). The same bytes
// and lines as on one thread, and those of the literal cores.
TEST(Threads, OwnedBlocksThroughAWrappingRingGiveTheSameBytesAndLines)
{
    const NamedCase recipe{"few_curves_many_draws", shape(11, 4000, 1, 1, 2, 2, 6, 6, 4, 4, 30, 30), 68, nullptr};
    for (Core core : {Core::Full, Core::Base, Core::PerCurve}) {
        SCOPED_TRACE(core_name(core));
        const RandomCase c = core == Core::Base ? recipe.make_base() : recipe.make();
        const Result one = run(core, Impl::Real, c, 1, Poison::Written);
        EXPECT_EQ(one.flag, warpmc::kCoreOk);
        expect_identical(one, run(core, Impl::Literal, c, 1));
        for (double limit : {0.0, 3.0 * 1024 * 1024, 1.0 * 1024 * 1024}) {
            for (int threads : {2, 3, 4, 8, 15}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, memory limit " + std::to_string(limit));
                expect_identical(run(core, Impl::Real, c, threads, Poison::Written, limit), one);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Failures.

struct SetupFailure {
    std::string name;
    bool x, y;  // which reference knot sequences decrease
};

class SetupFailures : public ::testing::TestWithParam<SetupFailure> {};

// A decreasing reference knot sequence fails the first transform: one line,
// the flag, and no output touched.
TEST_P(SetupFailures, OneLineAndNoOutputTouched)
{
    for (Core core : {Core::Full, Core::Base, Core::PerCurve}) {
        SCOPED_TRACE(core_name(core));
        CaseShape s = shape(6, 5, 2, 2, 3, 3, 3, 3, 4, 4, 15, 15);
        if (core == Core::Base) s.KX = s.KY = 0;
        RandomCase c = warpmc_test::make_case(s, 71);
        if (GetParam().x) std::swap(c.TAUX0[0], c.TAUX0[1]);
        if (GetParam().y) std::swap(c.TAUY0[1], c.TAUY0[2]);
        for (Impl impl : {Impl::Real, Impl::Literal}) {
            for (int threads : {1, 4}) {
                const Result r = run(core, impl, c, threads, Poison::All);
                EXPECT_EQ(r.flag, warpmc::kCoreFailed);
                EXPECT_EQ(r.lines, kDecreasing);
                for (std::size_t k = 0; k < r.outputs.size(); ++k)
                    for (double x : r.outputs[k]) ASSERT_TRUE(std::isnan(x)) << r.names[k];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(References, SetupFailures,
                         ::testing::Values(SetupFailure{"x_decreasing", true, false},
                                           SetupFailure{"y_decreasing", false, true},
                                           SetupFailure{"both_decreasing", true, true}),
                         [](const ::testing::TestParamInfo<SetupFailure>& p) { return p.param.name; });

struct DrawFailure {
    std::string name;
    bool x_side;  // the X knots of the draw fail, else the Y knots
    int draw;     // 0-based index of the failing draw
    int M;
};

class DrawFailures : public ::testing::TestWithParam<DrawFailure> {};

// A draw whose last warping coordinate is huge: its exponential overflows,
// every spacing but the implied last one vanishes, every knot lands on the
// lower end and the warping inverse rejects them. The earlier draws' lines
// come out in order, then the failure line, and nothing of the later draws.
TEST_P(DrawFailures, LinesStopAtTheFailingDraw)
{
    const DrawFailure& f = GetParam();
    for (Core core : {Core::Full, Core::Base, Core::PerCurve}) {
        SCOPED_TRACE(core_name(core));
        CaseShape s = shape(10, f.M, 2, 1, 2, 3, 3, 3, 4, 4, 15, 15);
        if (core == Core::Base) s.KX = s.KY = 0;
        RandomCase c = warpmc_test::make_case(s, 81);
        const int pe = s.pe(), pw = s.pw(), m = f.draw;
        // sqSw and sqSe are lower triangular with a positive diagonal: a draw
        // that is a multiple of the last unit vector moves only the last coordinate.
        if (f.x_side) {
            for (int k = 0; k < pe; ++k) c.Emc0[k + m * pe] = 0.0;
            c.Emc0[(pe - 1) + m * pe] = 1e6;
            c.Zmc[(pe - 1) + m * pe] = 1e6;
        } else {
            for (int k = 0; k < pw; ++k) c.Wmc0[k + m * pw] = 0.0;
            c.Wmc0[(pw - 1) + m * pw] = 1e6;
            c.Wmc[(pw - 1) + m * pw] = 1e6;
        }
        const std::string expected = repeat(kSplineLine, 2 * m) + kOutside;
        const Result lit = run(core, Impl::Literal, c);
        EXPECT_EQ(lit.flag, warpmc::kCoreFailed);
        EXPECT_EQ(lit.lines, expected);
        const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (int threads : {1, 2, 3, 4, 8, all}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Result real = run(core, Impl::Real, c, threads);
            EXPECT_EQ(real.flag, warpmc::kCoreFailed);
            EXPECT_EQ(real.lines, lit.lines);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Draws, DrawFailures,
                         ::testing::Values(DrawFailure{"x_draw_5_of_9", true, 4, 9},
                                           DrawFailure{"y_draw_5_of_9", false, 4, 9},
                                           DrawFailure{"x_first_draw", true, 0, 9},
                                           DrawFailure{"y_last_draw", false, 8, 9},
                                           DrawFailure{"x_draw_51_of_80", true, 50, 80},
                                           DrawFailure{"y_draw_1234_of_1500", false, 1233, 1500}),
                         [](const ::testing::TestParamInfo<DrawFailure>& p) { return p.param.name; });

}  // namespace
