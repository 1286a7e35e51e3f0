// The aggregated summation mode of compsums and compsums0 against the exact
// mode: the per-curve outputs and the residual sums with the same bits, the
// other summed outputs equal to rounding, the same flag and lines; the same
// bytes for any number of threads and whatever the first pass could keep.
// (The exact mode itself is held to its literal counterpart in test_cores.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cores/cores.h"
#include "engine/aggregate.h"
#include "engine/setup.h"
#include "io/line_sink.h"
#include "random_cases.h"
#include "same_bits.h"

namespace {

using warpmc::SumsMode;
using warpmc_test::CaseShape;
using warpmc_test::RandomCase;
using warpmc_test::same_bits;
using warpmc_test::SumsBuffers;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The bound the mode promises on outputs 1 to 14, normwise per output.
constexpr double kAgreement = 1e-11;

enum class Core { Full, Base };

struct Result {
    int flag = -1;
    std::string lines;
    std::vector<std::string> names;
    std::vector<std::vector<double>> outputs;
};

// One call (of `model`, or the case's own); outputs 1 to 14 start as NaN, so
// that each must be written (as zeros with `zeros`: calls that add each pair's
// sums into them, as into the host's zero-filled outputs).
Result run(Core core, const RandomCase& c, SumsMode sums, int threads = 4, double memory_limit = 0,
           warpmc::CallControl* control = nullptr, const warpmc::CurveModel* model = nullptr, bool zeros = false)
{
    warpmc::BufferSink sink;
    warpmc::RunOptions options;
    options.control = control;
    options.threads = threads;
    options.out = &sink;
    options.sums = sums;
    options.memory_limit = memory_limit;
    SumsBuffers b(c.shape);
    const auto all = b.all();
    if (!zeros)
        for (std::size_t k = 0; k < 14; ++k) all[k]->assign(all[k]->size(), kNaN);
    Result r;
    const warpmc::CurveModel m = model ? *model : c.model();
    r.flag = core == Core::Full ? warpmc::compsums(m, c.prior(), b.view(), options)
                                : warpmc::compsums0(m, c.prior(), b.view(), options);
    for (std::size_t k = 0; k < all.size(); ++k) {
        const bool base_output = k != 1 && k != 7 && k != 8 && k != 12 && k != 13;
        if (core == Core::Full || base_output) {
            r.names.push_back(SumsBuffers::name(static_cast<int>(k)));
            r.outputs.push_back(*all[k]);
        }
    }
    r.lines = sink.text();
    return r;
}

// max |a - e| / max |e| over the entries, NaN where the other is NaN, equal
// infinities equal; +inf when the NaN or infinities differ in place.
double normwise(const std::vector<double>& a, const std::vector<double>& e)
{
    double scale = 0.0, diff = 0.0;
    for (std::size_t k = 0; k < e.size(); ++k) {
        if (std::isnan(a[k]) != std::isnan(e[k])) return HUGE_VAL;
        if (std::isnan(e[k]) || a[k] == e[k]) continue;
        if (!std::isfinite(a[k]) || !std::isfinite(e[k])) return HUGE_VAL;
        diff = std::fmax(diff, std::fabs(a[k] - e[k]));
    }
    for (double x : e)
        if (std::isfinite(x)) scale = std::fmax(scale, std::fabs(x));
    return diff == 0.0 ? 0.0 : diff / scale;
}

bool bitwise_output(const std::string& name)
{
    return name == "Lik" || name == "Ew" || name == "Ev" || name == "SumRSSx" || name == "SumRSSy";
}

void expect_agreement(const Result& agg, const Result& exact)
{
    EXPECT_EQ(agg.flag, exact.flag);
    EXPECT_EQ(agg.lines, exact.lines);
    ASSERT_EQ(agg.outputs.size(), exact.outputs.size());
    for (std::size_t k = 0; k < agg.outputs.size(); ++k) {
        const std::string& n = agg.names[k];
        ASSERT_EQ(agg.outputs[k].size(), exact.outputs[k].size()) << n;
        if (bitwise_output(n)) {
            EXPECT_TRUE(same_bits(n, agg.outputs[k], exact.outputs[k]));
        } else {
            EXPECT_LE(normwise(agg.outputs[k], exact.outputs[k]), kAgreement) << n;
        }
    }
}

void expect_identical(const Result& a, const Result& b)
{
    EXPECT_EQ(a.flag, b.flag);
    EXPECT_EQ(a.lines, b.lines);
    ASSERT_EQ(a.outputs.size(), b.outputs.size());
    for (std::size_t k = 0; k < a.outputs.size(); ++k)
        EXPECT_TRUE(same_bits(a.names[k], a.outputs[k], b.outputs[k]));
}

CaseShape shape(int N, int M, int KX, int KY, int JX, int JY, int NKS, int NKT, int ORS, int ORT, int nS, int nT)
{
    CaseShape s;
    s.N = N, s.M = M, s.KX = KX, s.KY = KY, s.JX = JX, s.JY = JY;
    s.NKS = NKS, s.NKT = NKT, s.ORS = ORS, s.ORT = ORT, s.nS = nS, s.nT = nT;
    return s;
}

int kept(const std::vector<double>& grid, const std::vector<double>& rng)
{
    int n = 0;
    for (double s : grid) n += rng[0] <= s && s <= rng[1];
    return n;
}

// The first kept X value of curve i.
double& first_kept_x(RandomCase& c, int i)
{
    for (std::size_t j = 0; j < c.S.size(); ++j)
        if (c.RNGS[0] <= c.S[j] && c.S[j] <= c.RNGS[1]) return c.X[static_cast<std::size_t>(i) + j * c.shape.N];
    return c.X[static_cast<std::size_t>(i)];
}

struct NamedCase {
    std::string name;
    CaseShape shape;
    std::uint64_t seed;
    std::function<void(RandomCase&)> tweak;

    RandomCase make(Core core) const
    {
        CaseShape s = shape;
        if (core == Core::Base) s.KX = s.KY = 0;
        RandomCase c = warpmc_test::make_case(s, seed);
        if (tweak) tweak(c);
        return c;
    }
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

// Long grids and a power-of-two change of units: cX leaves the double range and
// every curve is weighted on the log scale.
void log_scale(RandomCase& c)
{
    c.S2X = c.S2Y = 2.5;
    warpmc_test::scale_units(c, 0x1.0p-20);
}

std::vector<NamedCase> cases()
{
    std::vector<NamedCase> v = {
        {"typical", shape(8, 12, 2, 2, 3, 3, 4, 4, 4, 4, 25, 25), 11, nullptr},
        {"several_chunks_and_blocks", shape(37, 75, 2, 1, 3, 2, 4, 3, 4, 3, 20, 24), 12, nullptr},
        {"no_curves", shape(0, 6, 2, 1, 2, 2, 3, 3, 4, 4, 20, 20), 13, nullptr},
        {"no_draws", shape(5, 0, 2, 1, 2, 2, 3, 3, 4, 4, 20, 20), 14, nullptr},
        {"one_draw", shape(6, 1, 1, 2, 3, 2, 2, 5, 3, 4, 18, 22), 15, nullptr},
        {"no_amplitude", shape(7, 9, 0, 0, 3, 4, 3, 2, 4, 3, 15, 15), 16, nullptr},
        {"no_random_effects", shape(5, 7, 0, 0, 0, 0, 3, 2, 4, 3, 15, 15), 17, nullptr},
        {"no_grid", shape(4, 6, 1, 1, 2, 2, 2, 2, 4, 4, 0, 0), 18, nullptr},
        {"x_grid_all_outside", shape(5, 8, 2, 1, 2, 3, 2, 3, 4, 4, 12, 15), 19,
         [](RandomCase& c) {
             const double lo = c.RNGS[0], hi = c.RNGS[1];
             for (std::size_t k = 0; k < c.S.size(); ++k) c.S[k] = k % 3 == 0 ? lo - 0.1 : k % 3 == 1 ? hi + 0.1 : kNaN;
             c.X.assign(c.X.size(), kNaN);
         }},
        {"order_one_no_knots", shape(6, 8, 1, 2, 2, 1, 0, 0, 1, 1, 20, 20), 20, nullptr},
        {"order_seven", shape(6, 8, 2, 1, 2, 2, 3, 2, 7, 7, 30, 30), 21, nullptr},
        {"log_scale", shape(10, 16, 2, 2, 3, 3, 5, 5, 4, 4, 120, 120), 22, log_scale},
        {"narrow_noise", shape(6, 8, 1, 1, 2, 2, 4, 4, 4, 4, 300, 300), 23,
         [](RandomCase& c) { c.S2X = c.S2Y = 1e-3; }},
        // One curve far from every mean curve: rescaled among linear ones.
        {"one_curve_rescaled", shape(12, 20, 2, 2, 3, 3, 4, 4, 4, 4, 25, 25), 24,
         [](RandomCase& c) {
             for (std::size_t j = 0; j < c.S.size(); ++j) c.X[5 + j * c.shape.N] *= 1e3;
         }},
        // One curve whose residual sums overflow in every draw: left out.
        {"one_curve_left_out", shape(12, 20, 2, 2, 3, 3, 4, 4, 4, 4, 25, 25), 25,
         [](RandomCase& c) { first_kept_x(c, 3) = 1e200; }},
        // A NaN value: the curve's sums are NaN and propagate into every sum.
        {"nan_value", shape(9, 10, 1, 1, 2, 2, 3, 3, 4, 4, 16, 16), 26,
         [](RandomCase& c) { first_kept_x(c, 2) = kNaN; }},
        // The same at the only kept X point: the draws' design rows cover a
        // few spline coefficients, and the NaN still reaches all of them.
        {"nan_value_at_the_only_point", shape(9, 10, 1, 1, 2, 2, 3, 3, 4, 4, 6, 16), 27,
         [](RandomCase& c) {
             const double lo = c.RNGS[0], hi = c.RNGS[1];
             for (std::size_t k = 0; k < c.S.size(); ++k) c.S[k] = k == 0 ? 0.5 * (lo + hi) : hi + 0.1;
             first_kept_x(c, 2) = kNaN;
         }},
    };
    std::mt19937_64 rng(0xa66);
    for (int k = 0; k < 30; ++k) v.push_back({"random_" + std::to_string(k), warpmc_test::random_shape(rng), rng(), nullptr});
    return v;
}

class AgreesWithExact : public ::testing::TestWithParam<NamedCase> {};

TEST_P(AgreesWithExact, Compsums)
{
    const RandomCase c = GetParam().make(Core::Full);
    const Result exact = run(Core::Full, c, SumsMode::Exact);
    expect_agreement(run(Core::Full, c, SumsMode::Aggregated), exact);
    EXPECT_EQ(exact.flag, warpmc::kCoreOk);
}

TEST_P(AgreesWithExact, Compsums0)
{
    const RandomCase c = GetParam().make(Core::Base);
    expect_agreement(run(Core::Base, c, SumsMode::Aggregated), run(Core::Base, c, SumsMode::Exact));
}

INSTANTIATE_TEST_SUITE_P(Cases, AgreesWithExact, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<NamedCase>& p) { return p.param.name; });

// The regimes the cases are meant to reach, so that the agreement covers them.
TEST(AggregatedRegimes, TheCasesReachThem)
{
    const std::vector<NamedCase> all = cases();
    auto find = [&](const std::string& name) {
        for (const NamedCase& c : all)
            if (c.name == name) return run(Core::Full, c.make(Core::Full), SumsMode::Aggregated);
        return Result{};
    };
    const Result left = find("one_curve_left_out");
    EXPECT_EQ(left.outputs[14][3], 2.220446049250313e-16);
    EXPECT_EQ(left.outputs[15][3], 0.0);
    EXPECT_TRUE(std::isfinite(left.outputs[4][0]));
    const Result nan = find("nan_value");
    EXPECT_TRUE(std::isnan(nan.outputs[14][2]));
    EXPECT_TRUE(std::isnan(nan.outputs[4][0]));
    const Result rescaled = find("log_scale");
    for (double L : rescaled.outputs[14]) EXPECT_EQ(L, HUGE_VAL);  // exp of a log likelihood beyond the range
}

// ---------------------------------------------------------------------------
// The same bytes for any number of threads, whatever the first pass could keep
// for the second: everything (no memory limit), the draws but not their
// weights, the weights but not the draws, or nothing. The memory limits follow
// the mode's budget, a quarter of what the limit leaves beyond the mode's
// need (which a call under a limit of 1 byte reports): draws take
// M ((pe + pw) 8 + (nSr + nTr) 2) bytes, weights M (lane blocks) 8 8.

struct Keep {
    std::string name;
    double limit;
};

// The need that a call refused for want of memory reports.
double mode_need(const RandomCase& c, Core core)
{
    try {
        run(core, c, SumsMode::Aggregated, 1, 1.0);
    } catch (const warpmc::WorkMemoryShortfall& e) {
        EXPECT_EQ(e.available(), 1.0);
        return e.needed();
    }
    ADD_FAILURE() << "a limit of 1 byte was not refused";
    return 0;
}

std::vector<Keep> keep_levels(const RandomCase& c, Core core)
{
    const CaseShape& s = c.shape;
    const int K = core == Core::Full ? 1 : 0;
    const double pe = K * s.KX + s.JX, pw = K * s.KY + s.JY;
    const double draws = s.M * ((pe + pw) * 8 + (kept(c.S, c.RNGS) + kept(c.T, c.RNGT)) * 2.0);
    const double weights = s.M * ((s.N + 7) / 8) * 8 * 8.0;
    const double need = mode_need(c, core);
    std::vector<Keep> v = {{"everything", 0},
                           {"draws_only", need + 4 * (draws + weights / 2)},
                           {"nothing", need + 4 * (std::min(draws, weights) / 2)}};
    if (weights < draws) v.push_back({"weights_only", need + 4 * weights});
    return v;
}

// What the first pass keeps for the second, against its budget: the draws
// (effects and design rows) first, then the weights of every (draw, lane)
// pair with what the draws left of the budget; each whole or not at all.
// Budgets on either side of each sum by one byte, and the call's memory
// limit, of which the budget is a quarter (1 GiB at most).
TEST(AggregatedKeep, WhatFitsTheBudgetIsKept)
{
    struct Shape {
        std::string name;
        CaseShape shape;
    };
    const Shape shapes[] = {
        {"draws larger than weights", shape(3, 70, 2, 2, 3, 3, 4, 4, 4, 4, 60, 60)},
        {"weights larger than draws", shape(37, 75, 2, 1, 3, 2, 4, 3, 4, 3, 20, 24)},
    };
    for (const Shape& sh : shapes) {
        SCOPED_TRACE(sh.name);
        const RandomCase c = warpmc_test::make_case(sh.shape, 81);
        warpmc::BufferSink sink;
        warpmc::Setup setup;
        ASSERT_EQ(warpmc::build_setup(c.model(), sink, setup), warpmc::kCoreOk);
        const CaseShape& s = c.shape;
        // Bytes: per draw its effects in doubles and its design rows in 16
        // bits; per draw and lane of each lane block of eight curves a double.
        const double D = s.M * ((s.pe() + s.pw()) * 8.0 + (kept(c.S, c.RNGS) + kept(c.T, c.RNGT)) * 2.0);
        const double W = s.M * ((s.N + 7) / 8) * 8 * 8.0;
        ASSERT_NE(D, W);
        struct Level {
            const char* name;
            double budget;
            bool draws, weights;
        };
        std::vector<Level> levels = {
            {"both", D + W, true, true},
            {"both and more", 2 * (D + W), true, true},
            {"one byte short of both", D + W - 1, true, false},
            {"the draws exactly", D, true, false},
            {"nothing", std::min(D, W) - 1, false, false},
            {"none at all", 0, false, false},
        };
        if (W < D) {
            levels.push_back({"one byte short of the draws", D - 1, false, true});
            levels.push_back({"the weights exactly", W, false, true});
        }
        for (const Level& l : levels) {
            SCOPED_TRACE(l.name);
            const warpmc::KeptDraws k(setup, l.budget);
            EXPECT_EQ(k.has_draws(), l.draws);
            EXPECT_EQ(k.has_weights(), l.weights);
        }
        // The budget: a quarter of what the limit leaves beyond the mode's need.
        const double need = 12345.0;
        EXPECT_EQ(warpmc::keep_budget(need + 4 * (D + W), need), D + W);
        EXPECT_EQ(warpmc::keep_budget(need + 4 * (D + W) - 4, need), D + W - 1);
        EXPECT_EQ(warpmc::keep_budget(need - 1, need), 0.0);
    }
    EXPECT_EQ(warpmc::keep_budget(0, 1e6), 1073741824.0);
    EXPECT_EQ(warpmc::keep_budget(64.0 * 1073741824.0, 1e6), 1073741824.0);
}

TEST(AggregatedThreads, AnyCountAndAnyKeepGiveTheSameBytesAndLines)
{
    const std::vector<NamedCase> recipes = {
        {"several_chunks_and_blocks", shape(37, 75, 2, 2, 3, 3, 4, 4, 4, 4, 20, 20), 61, nullptr},
        {"log_scale", shape(10, 40, 2, 2, 3, 3, 5, 5, 4, 4, 120, 120), 62, log_scale},
        {"one_curve_rescaled", shape(19, 40, 1, 2, 2, 3, 3, 4, 4, 3, 20, 20), 63,
         [](RandomCase& c) {
             for (std::size_t j = 0; j < c.S.size(); ++j) c.X[10 + j * c.shape.N] *= 1e3;
         }},
        // Few curves and long grids: the weights fit where the draws do not.
        {"weights_only", shape(3, 70, 2, 2, 3, 3, 4, 4, 4, 4, 60, 60), 64, log_scale},
        // Every X value NaN against mean curves NaN of the other sign: each
        // residual sum X is NaN, and the weights computed again must carry
        // the same NaN as those the first pass kept, whatever place the first
        // pass gave each draw in its groups of draws.
        {"nan_values_and_nan_means", shape(14, 29, 1, 1, 2, 3, 3, 3, 4, 4, 12, 12), 65,
         [](RandomCase& c) {
             c.X.assign(c.X.size(), kNaN);
             c.MX.assign(c.MX.size(), -kNaN);
         }},
    };
    for (const NamedCase& recipe : recipes) {
        for (Core core : {Core::Full, Core::Base}) {
            SCOPED_TRACE(recipe.name + (core == Core::Full ? " compsums" : " compsums0"));
            const RandomCase c = recipe.make(core);
            const Result one = run(core, c, SumsMode::Aggregated, 1);
            EXPECT_EQ(one.flag, warpmc::kCoreOk);
            for (const Keep& keep : keep_levels(c, core)) {
                for (int threads : {1, 2, 3, 8}) {
                    SCOPED_TRACE(keep.name + ", " + std::to_string(threads) + " threads");
                    expect_identical(run(core, c, SumsMode::Aggregated, threads, keep.limit), one);
                }
            }
        }
    }
}

// Large sums (many spline coefficients and components) on every thread count
// from 1 to 15: the chunks' sums are added into the total in ranges of
// elements, one range per thread, and the sums' sizes here split unevenly
// over most counts. Every count must agree with the exact mode.
TEST(AggregatedThreads, LargeSumsInRangesAgreeWithTheExactModeOnAnyCount)
{
    const std::vector<NamedCase> recipes = {
        {"20 and 17 coefficients, 3 and 2 components", shape(20, 45, 3, 2, 2, 2, 16, 14, 4, 3, 40, 40), 71, nullptr},
        {"24 and 24 coefficients, 4 and 4 components", shape(11, 40, 4, 4, 2, 2, 20, 20, 4, 4, 50, 50), 72, nullptr},
        {"13 and 29 coefficients, 1 and 5 components", shape(9, 70, 1, 5, 3, 2, 9, 25, 4, 4, 35, 60), 73, nullptr},
    };
    for (const NamedCase& recipe : recipes) {
        for (Core core : {Core::Full, Core::Base}) {
            SCOPED_TRACE(recipe.name + (core == Core::Full ? " compsums" : " compsums0"));
            const RandomCase c = recipe.make(core);
            const Result exact = run(core, c, SumsMode::Exact, 1);
            ASSERT_EQ(exact.flag, warpmc::kCoreOk);
            for (int threads = 1; threads <= 15; ++threads) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                expect_agreement(run(core, c, SumsMode::Aggregated, threads), exact);
            }
        }
    }
}

// Many curves on long grids: the curves' values are copied into lane blocks
// and panels by several threads, in ranges, the last lane block part empty and
// one curve left out (infinite data). The same sums as the exact mode, and the
// same bytes as one thread, which copies them whole.
TEST(AggregatedThreads, CurvesCopiedInRanges)
{
    const NamedCase recipe{"many_curves_long_grids", shape(203, 6, 1, 1, 2, 2, 4, 4, 4, 4, 700, 700), 66,
                           [](RandomCase& c) { first_kept_x(c, 100) = std::numeric_limits<double>::infinity(); }};
    for (Core core : {Core::Full, Core::Base}) {
        SCOPED_TRACE(core == Core::Full ? "compsums" : "compsums0");
        const RandomCase c = recipe.make(core);
        const int blocks = (c.shape.N + 7) / 8;
        const std::size_t values = static_cast<std::size_t>(blocks) * 8 * (kept(c.S, c.RNGS) + kept(c.T, c.RNGT));
        ASSERT_GT(warpmc::parallel_ranges(values, blocks, 8), 2);
        const Result one = run(core, c, SumsMode::Aggregated, 1);
        EXPECT_EQ(one.flag, warpmc::kCoreOk);
        expect_agreement(one, run(core, c, SumsMode::Exact, 3));
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            expect_identical(run(core, c, SumsMode::Aggregated, threads), one);
        }
    }
}

// Enough draws for the second pass's longer chunks (128 draws from 131072
// on): they agree with the exact mode, and give the same bytes for any number
// of threads, also when the second pass computes the weights again and takes
// the log scale's shifts at the longer chunks' starts.
TEST(AggregatedThreads, LongChunksOnManyDraws)
{
    ASSERT_EQ(warpmc::chunk_draws(131071), 64);
    ASSERT_EQ(warpmc::chunk_draws(131072), 128);
    const NamedCase recipe{"many_draws", shape(3, 140000, 1, 1, 1, 1, 2, 2, 4, 4, 120, 120), 65, log_scale};
    const RandomCase c = recipe.make(Core::Full);
    const Result one = run(Core::Full, c, SumsMode::Aggregated, 1);
    expect_agreement(one, run(Core::Full, c, SumsMode::Exact, 3));
    for (const Keep& keep : keep_levels(c, Core::Full)) {
        if (keep.name != "everything" && keep.name != "nothing") continue;
        SCOPED_TRACE(keep.name);
        expect_identical(run(Core::Full, c, SumsMode::Aggregated, 3, keep.limit), one);
    }
}

// ---------------------------------------------------------------------------
// Memory. The second pass's steps: as many chunks (up to eight per thread) and
// work spaces (up to one per thread) as the step budget and the spare bytes
// hold, at least one of each; what they take does not grow with the threads.
TEST(AggregatedMemory, StepsFitTheirBudgetForAnyThreadCount)
{
    const double MiB = 1048576.0;
    struct Case {
        double partial, work;
        int threads, chunks;
        double spare;
        int want_chunks, want_workers;  // 0: not fixed, only bounded
    };
    const Case cases[] = {
        {64e3, 200e3, 4, 1000, -1, 32, 4},       // no limit, small shares: as before, 8 per thread
        {64e3, 200e3, 4, 10, -1, 10, 4},         // fewer chunks than that
        {64e3, 200e3, 4, 2, -1, 2, 2},           // fewer chunks than threads
        {64e3, 200e3, 15, 1000, 0, 1, 1},        // nothing spare: one chunk on one thread
        {1 * MiB, 1 * MiB, 15, 1000, 3 * MiB, 2, 2},
        {1 * MiB, 1 * MiB, 15, 1000, 40 * MiB, 0, 15},
        {2 * MiB, 0.5 * MiB, 1024, 100000, -1, 0, 0},  // many threads: the budget binds
        {2 * MiB, 0.5 * MiB, 1024, 100000, 1e12, 0, 0},
        {400 * MiB, 1 * MiB, 8, 1000, -1, 1, 1},  // a share beyond the budget
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.partial) + " " + std::to_string(k.work) + " " + std::to_string(k.threads) +
                     " threads, spare " + std::to_string(k.spare));
        const warpmc::StepPlan p = warpmc::plan_steps(k.partial, k.work, k.threads, k.chunks, k.spare);
        EXPECT_GE(p.workers, 1);
        EXPECT_LE(p.workers, std::min(k.threads, p.chunks));
        EXPECT_LE(p.chunks, std::max(1, std::min(8 * k.threads, k.chunks)));
        const double extra = (p.chunks - 1) * k.partial + (p.workers - 1) * k.work;
        EXPECT_LE(extra, warpmc::kStepBudget);
        if (k.spare >= 0) {
            EXPECT_LE(extra, k.spare);
        }
        if (k.want_chunks) {
            EXPECT_EQ(p.chunks, k.want_chunks);
        }
        if (k.want_workers) {
            EXPECT_EQ(p.workers, k.want_workers);
        }
    }
    // More spare bytes never give fewer chunks or work spaces.
    warpmc::StepPlan last{1, 1};
    for (double spare = 0; spare < 300 * MiB; spare += 1.5 * MiB) {
        const warpmc::StepPlan p = warpmc::plan_steps(1 * MiB, 0.75 * MiB, 64, 10000, spare);
        EXPECT_GE(p.chunks, last.chunks) << spare;
        EXPECT_GE(p.workers, last.workers) << spare;
        last = p;
    }
}

// Under a memory limit the call is refused before any draw (no line written)
// exactly when the limit is below the mode's need, which does not depend on
// the number of threads; at the need and at every limit above it the call
// succeeds with the same bytes as without a limit.
TEST(AggregatedMemory, RefusedBelowItsNeedAndTheSameBytesAtAndAboveIt)
{
    // Three components on each axis: a draw's share is several thousand
    // doubles, so that the chunks' sums count in the need.
    const RandomCase c = NamedCase{"memory", shape(21, 700, 3, 3, 2, 2, 4, 4, 4, 4, 40, 40), 92, nullptr}.make(Core::Full);
    const double need = mode_need(c, Core::Full);
    ASSERT_GT(need, 0);
    const Result free = run(Core::Full, c, SumsMode::Aggregated, 1);
    for (int threads : {1, 3, 64}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        warpmc::BufferSink sink;
        warpmc::RunOptions options;
        options.threads = threads;
        options.out = &sink;
        options.sums = SumsMode::Aggregated;
        options.memory_limit = need - 1;
        SumsBuffers b(c.shape);
        try {
            warpmc::compsums(c.model(), c.prior(), b.view(), options);
            ADD_FAILURE() << "a limit below the need was not refused";
        } catch (const warpmc::WorkMemoryShortfall& e) {
            EXPECT_EQ(e.needed(), need);
            EXPECT_EQ(e.available(), need - 1);
        }
        EXPECT_EQ(sink.text(), "") << "draws ran before the refusal";
        for (double limit : {need, need + 4096, 1.5 * need, 4 * need, 64 * need}) {
            SCOPED_TRACE(limit);
            expect_identical(run(Core::Full, c, SumsMode::Aggregated, threads, limit), free);
        }
    }
}

// A draw that fails its warping in the first pass: the lines stop where the
// exact mode's stop, with the flag.
TEST(AggregatedFailures, ADrawFailureEndsTheCallAsInTheExactMode)
{
    for (Core core : {Core::Full, Core::Base}) {
        CaseShape s = shape(10, 40, 2, 1, 2, 3, 3, 3, 4, 4, 15, 15);
        if (core == Core::Base) s.KX = s.KY = 0;
        RandomCase c = warpmc_test::make_case(s, 81);
        const int pe = s.pe(), m = 22;
        for (int k = 0; k < pe; ++k) c.Emc0[static_cast<std::size_t>(k + m * pe)] = 0.0;
        c.Emc0[static_cast<std::size_t>((pe - 1) + m * pe)] = 1e6;
        const Result exact = run(core, c, SumsMode::Exact, 1);
        EXPECT_EQ(exact.flag, warpmc::kCoreFailed);
        for (int threads : {1, 8}) {
            const Result agg = run(core, c, SumsMode::Aggregated, threads);
            EXPECT_EQ(agg.flag, warpmc::kCoreFailed);
            EXPECT_EQ(agg.lines, exact.lines);
        }
    }
}

// The diagnostics of the weights and the joint sums: the diagnostics are the
// exact mode's bit for bit (they come from the same weights), the joint sums
// agree to rounding, and their (k, k) slices are SumBBZx's bits in either mode.
TEST(AggregatedDiagnostics, SameAsTheExactMode)
{
    for (const NamedCase& recipe :
         {NamedCase{"typical", shape(21, 60, 2, 3, 2, 2, 4, 3, 4, 4, 25, 25), 101, nullptr},
          NamedCase{"log_scale", shape(10, 16, 2, 2, 3, 3, 5, 5, 4, 4, 120, 120), 102, log_scale}}) {
        SCOPED_TRACE(recipe.name);
        const RandomCase c = recipe.make(Core::Full);
        std::vector<std::vector<double>> diag[2], joint[2], bbz[2];
        for (int mode = 0; mode < 2; ++mode) {
            warpmc_test::DiagnosticBuffers d(c.shape);
            SumsBuffers b(c.shape);
            warpmc::SumsOutputs out = b.view();
            const warpmc::DiagnosticsOutputs view = d.view();
            out.diagnostics = &view;
            d.attach_joint(out);
            warpmc::RunOptions options;
            options.threads = 3;
            warpmc::NullSink none;
            options.out = &none;
            options.sums = mode == 0 ? SumsMode::Exact : SumsMode::Aggregated;
            ASSERT_EQ(warpmc::compsums(c.model(), c.prior(), out, options), warpmc::kCoreOk);
            diag[mode] = {d.loglik, d.ess, d.max_weight, d.loglik_se, d.totals};
            diag[mode].push_back(std::vector<double>(d.counted.begin(), d.counted.end()));
            diag[mode].push_back(std::vector<double>(d.exact.begin(), d.exact.end()));
            joint[mode] = {d.SumBBWx, d.SumBBWWx, d.SumBBWy, d.SumBBWWy};
            bbz[mode] = {b.SumBBZx, b.SumBBZy};
        }
        for (std::size_t k = 0; k < diag[0].size(); ++k)
            EXPECT_TRUE(same_bits("diagnostics field " + std::to_string(k), diag[1][k], diag[0][k]));
        for (std::size_t k = 0; k < joint[0].size(); ++k)
            EXPECT_LE(normwise(joint[1][k], joint[0][k]), kAgreement) << "joint sum " << k;
        for (int mode = 0; mode < 2; ++mode) {
            for (int axis = 0; axis < 2; ++axis) {
                const int Q = axis == 0 ? c.shape.QX() : c.shape.QT(), K = axis == 0 ? c.shape.KX : c.shape.KY;
                const std::vector<double>& ww = joint[mode][2 * axis + 1];
                const std::size_t QQ = static_cast<std::size_t>(Q) * Q;
                for (int k = 0; k < K; ++k) {
                    const std::size_t kk = static_cast<std::size_t>(k) * (static_cast<std::size_t>(K) + 1) * QQ;
                    const std::vector<double> slice(ww.begin() + static_cast<std::ptrdiff_t>(kk),
                                                    ww.begin() + static_cast<std::ptrdiff_t>(kk + QQ));
                    const std::vector<double> want(bbz[mode][axis].begin() + static_cast<std::ptrdiff_t>(k * QQ),
                                                   bbz[mode][axis].begin() + static_cast<std::ptrdiff_t>((k + 1) * QQ));
                    EXPECT_TRUE(same_bits("SumBBWW (k, k) slice", slice, want));
                }
            }
        }
    }
}

// The control: asked in both passes, a stop in either ends the call with
// kCoreInterrupted; without a stop the results are those of a call without it,
// and the progress ends at 2M of 2M.
class StopAfter final : public warpmc::CallControl {
public:
    // Stops at the first question once `draws` draws are reported done (never when < 0).
    explicit StopAfter(long long draws) : draws_(draws) {}
    bool stop_requested() override { return draws_ >= 0 && done >= draws_; }
    void progress(long long d, long long t) override
    {
        done = d;
        total = t;
        totals.push_back(t);
    }
    long long done = 0, total = 0;
    std::vector<long long> totals;  // every report's total

private:
    long long draws_;
};

TEST(AggregatedControl, EitherPassStopsAndProgressCoversBoth)
{
    const RandomCase c = NamedCase{"control", shape(21, 300, 2, 1, 2, 3, 3, 2, 4, 3, 15, 12), 91, nullptr}.make(Core::Full);
    const long long M = c.shape.M;
    StopAfter never(-1);
    const Result plain = run(Core::Full, c, SumsMode::Aggregated, 3);
    expect_identical(run(Core::Full, c, SumsMode::Aggregated, 3, 0, &never), plain);
    EXPECT_EQ(never.done, 2 * M);
    EXPECT_EQ(never.total, 2 * M);
    // Both passes count from the first report on, so that the time left is
    // right in the first pass too.
    ASSERT_FALSE(never.totals.empty());
    for (long long t : never.totals) EXPECT_EQ(t, 2 * M);
    // At once (the first pass), and when the first pass is done (the second).
    for (long long at : {0LL, M}) {
        StopAfter stop(at);
        EXPECT_EQ(run(Core::Full, c, SumsMode::Aggregated, 3, 0, &stop).flag, warpmc::kCoreInterrupted) << at;
        EXPECT_EQ(stop.done, at) << "the call went on after the stop";
    }
}

}  // namespace

// Curves on one grid with points left out: the grids as matrices of a row per
// curve, each row the shared grid with NaN where the curve lacks a point. The
// aggregated mode sums them as on the shared grid, each curve over its own
// points; the exact mode runs each pair as a call of its own on its row.
namespace {

struct HoleyCase {
    RandomCase c;
    std::vector<double> S, T;  // N x nS, N x nT; T empty: Y on the shared grid
    std::vector<double> LogR;  // M x N, or empty

    warpmc::CurveModel model() const
    {
        warpmc::CurveModel m = c.model();
        m.x.grid = S.data();
        m.x.grid_rows = c.shape.N;
        if (!T.empty()) {
            m.y.grid = T.data();
            m.y.grid_rows = c.shape.N;
        }
        if (!LogR.empty()) {
            m.LogR = LogR.data();
            m.logr_columns = c.shape.N;
        }
        return m;
    }
    Result run(Core core, SumsMode sums, int threads = 4, double memory_limit = 0) const
    {
        const warpmc::CurveModel m = model();
        // The exact mode adds each pair's sums into the outputs.
        return ::run(core, c, sums, threads, memory_limit, nullptr, &m, sums == SumsMode::Exact);
    }
};

// Row i of `grid` repeated, point j of curve i left out with probability
// `share` (its value NaN, which must never be read).
std::vector<double> with_holes(const std::vector<double>& grid, std::vector<double>& values, int N, double share,
                               std::mt19937_64& rng)
{
    std::vector<double> G(static_cast<std::size_t>(N) * grid.size());
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::size_t j = 0; j < grid.size(); ++j)
        for (int i = 0; i < N; ++i) {
            const std::size_t e = static_cast<std::size_t>(i) + j * static_cast<std::size_t>(N);
            const bool lacks = u(rng) < share;
            G[e] = lacks ? kNaN : grid[j];
            if (lacks) values[e] = kNaN;
        }
    return G;
}

// Curve i lacks every point of a grid matrix but those in `keep`.
void only_points(std::vector<double>& G, std::vector<double>& values, int N, int i, std::vector<std::size_t> keep)
{
    const std::size_t n = G.size() / static_cast<std::size_t>(N);
    for (std::size_t j = 0; j < n; ++j) {
        if (std::find(keep.begin(), keep.end(), j) != keep.end()) continue;
        G[static_cast<std::size_t>(i) + j * static_cast<std::size_t>(N)] = kNaN;
        values[static_cast<std::size_t>(i) + j * static_cast<std::size_t>(N)] = kNaN;
    }
}

struct HoleRecipe {
    std::string name;
    CaseShape shape;
    std::uint64_t seed;
    double x_share, y_share;  // y_share < 0: Y on the shared grid
    std::function<void(HoleyCase&)> tweak;

    HoleyCase make(Core core) const
    {
        CaseShape s = shape;
        if (core == Core::Base) s.KX = s.KY = 0;
        HoleyCase h{warpmc_test::make_case(s, seed), {}, {}, {}};
        std::mt19937_64 rng(seed);
        h.S = with_holes(h.c.S, h.c.X, s.N, x_share, rng);
        if (y_share >= 0) h.T = with_holes(h.c.T, h.c.Y, s.N, y_share, rng);
        if (tweak) tweak(h);
        return h;
    }
};

std::vector<HoleRecipe> hole_recipes()
{
    return {
        {"none_missing", shape(21, 40, 2, 2, 3, 3, 4, 4, 4, 4, 25, 25), 201, 0.0, 0.0, nullptr},
        {"a_tenth", shape(37, 75, 2, 1, 3, 2, 4, 3, 4, 3, 30, 24), 202, 0.1, 0.1, nullptr},
        {"half", shape(37, 75, 2, 1, 3, 2, 4, 3, 4, 3, 30, 24), 203, 0.5, 0.5, nullptr},
        {"x_only", shape(13, 30, 1, 2, 2, 3, 3, 4, 4, 3, 20, 20), 204, 0.2, -1.0, nullptr},
        // Curve 0 without X points, curve 1 with one, curve 2 without Y
        // points, and a whole lane block (curves 8 to 15) of one X point each.
        {"nearly_empty", shape(19, 40, 2, 2, 2, 2, 3, 3, 4, 4, 20, 16), 205, 0.3, 0.3,
         [](HoleyCase& h) {
             const int N = h.c.shape.N;
             only_points(h.S, h.c.X, N, 0, {});
             only_points(h.S, h.c.X, N, 1, {7});
             only_points(h.T, h.c.Y, N, 2, {});
             for (int i = 8; i < 16; ++i) only_points(h.S, h.c.X, N, i, {static_cast<std::size_t>(i)});
         }},
        // A column no curve has, and a point outside the range that some
        // curves have: neither is used.
        {"empty_column_and_outside", shape(11, 30, 1, 1, 2, 2, 3, 3, 4, 4, 18, 18), 206, 0.2, 0.2,
         [](HoleyCase& h) {
             const int N = h.c.shape.N;
             for (int i = 0; i < N; ++i) {
                 h.S[static_cast<std::size_t>(i) + 4 * static_cast<std::size_t>(N)] = kNaN;
                 h.c.X[static_cast<std::size_t>(i) + 4 * static_cast<std::size_t>(N)] = kNaN;
                 if (i % 2 == 0) h.S[static_cast<std::size_t>(i) + 9 * static_cast<std::size_t>(N)] = h.c.RNGS[1] + 1.0;
                 else h.S[static_cast<std::size_t>(i) + 9 * static_cast<std::size_t>(N)] = kNaN;
             }
         }},
        // Long grids with a small variance: the full grid's constants leave
        // the double range, so curves go to the log scale by their own counts.
        {"log_scale", shape(10, 16, 2, 2, 3, 3, 5, 5, 4, 4, 120, 120), 207, 0.3, 0.1,
         [](HoleyCase& h) { log_scale(h.c); }},
        // One curve far from every mean curve: rescaled among linear ones.
        {"one_curve_rescaled", shape(12, 20, 2, 2, 3, 3, 4, 4, 4, 4, 25, 25), 208, 0.1, 0.1,
         [](HoleyCase& h) {
             for (std::size_t j = 0; j < h.c.S.size(); ++j) h.c.X[5 + j * h.c.shape.N] *= 1e3;
         }},
        // Log importance ratios per pair, some draws removed.
        {"ratios", shape(17, 50, 1, 1, 2, 2, 3, 3, 4, 4, 20, 20), 209, 0.1, 0.1,
         [](HoleyCase& h) {
             std::mt19937_64 rng(77);
             std::uniform_real_distribution<double> u(-3.0, 3.0);
             h.LogR.resize(static_cast<std::size_t>(h.c.shape.M) * h.c.shape.N);
             for (std::size_t k = 0; k < h.LogR.size(); ++k) h.LogR[k] = k % 11 == 3 ? -HUGE_VAL : u(rng);
         }},
    };
}

void PrintTo(const HoleRecipe& r, std::ostream* os) { *os << r.name; }

class HolesAgreeWithExact : public ::testing::TestWithParam<HoleRecipe> {};

// Against the exact mode, which runs each pair as a call of its own on its
// row: the same flag and lines, the per-curve outputs and residual sums bit
// for bit, the other sums to the mode's bound, and not its bits throughout
// (the aggregated sums did run).
TEST_P(HolesAgreeWithExact, CompsumsAndCompsums0)
{
    for (Core core : {Core::Full, Core::Base}) {
        SCOPED_TRACE(core == Core::Full ? "compsums" : "compsums0");
        const HoleyCase h = GetParam().make(core);
        const Result exact = h.run(core, SumsMode::Exact);
        ASSERT_EQ(exact.flag, warpmc::kCoreOk);
        const Result agg = h.run(core, SumsMode::Aggregated);
        expect_agreement(agg, exact);
        bool some_other_bits = false;
        for (std::size_t k = 0; k < agg.outputs.size(); ++k)
            if (!bitwise_output(agg.names[k]))
                some_other_bits = some_other_bits || std::memcmp(agg.outputs[k].data(), exact.outputs[k].data(),
                                                                 exact.outputs[k].size() * sizeof(double)) != 0;
        EXPECT_TRUE(some_other_bits) << "the sums are the exact mode's bits";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HolesAgreeWithExact, ::testing::ValuesIn(hole_recipes()),
                         [](const ::testing::TestParamInfo<HoleRecipe>& p) { return p.param.name; });

double holey_need(const HoleyCase& h, Core core)
{
    try {
        h.run(core, SumsMode::Aggregated, 1, 1.0);
    } catch (const warpmc::WorkMemoryShortfall& e) {
        return e.needed();
    }
    ADD_FAILURE() << "a limit of 1 byte was not refused";
    return 0;
}

}  // namespace

// The same bytes and lines for any number of threads and whatever the first
// pass could keep (everything, the draws, nothing); below the mode's need the
// call is refused before any draw.
TEST(AggregatedHoles, AnyCountAndAnyKeepGiveTheSameBytesAndLines)
{
    for (const HoleRecipe& recipe : hole_recipes()) {
        if (recipe.name != "a_tenth" && recipe.name != "nearly_empty" && recipe.name != "log_scale") continue;
        const HoleyCase h = recipe.make(Core::Full);
        SCOPED_TRACE(recipe.name);
        const Result one = h.run(Core::Full, SumsMode::Aggregated, 1);
        ASSERT_EQ(one.flag, warpmc::kCoreOk);
        const CaseShape& s = h.c.shape;
        const double draws = s.M * ((s.pe() + s.pw()) * 8.0 + (s.nS + s.nT) * 2.0);
        const double need = holey_need(h, Core::Full);
        ASSERT_GT(need, 0);
        for (double limit : {0.0, need, need + 4 * draws}) {
            for (int threads : {1, 2, 3, 4, 8}) {
                SCOPED_TRACE(std::to_string(limit) + " bytes, " + std::to_string(threads) + " threads");
                expect_identical(h.run(Core::Full, SumsMode::Aggregated, threads, limit), one);
            }
        }
        warpmc::BufferSink sink;
        warpmc::RunOptions options;
        options.out = &sink;
        options.sums = SumsMode::Aggregated;
        options.memory_limit = need - 1;
        SumsBuffers b(s);
        EXPECT_THROW(warpmc::compsums(h.model(), h.c.prior(), b.view(), options), warpmc::WorkMemoryShortfall);
        EXPECT_EQ(sink.text(), "") << "draws ran before the refusal";
    }
}

// The diagnostics of the weights are the exact mode's, per pair and in total.
TEST(AggregatedHoles, DiagnosticsAreTheExactModes)
{
    for (const HoleRecipe& recipe : hole_recipes()) {
        if (recipe.name != "a_tenth" && recipe.name != "log_scale" && recipe.name != "ratios") continue;
        SCOPED_TRACE(recipe.name);
        const HoleyCase h = recipe.make(Core::Full);
        std::vector<std::vector<double>> diag[2];
        for (int mode = 0; mode < 2; ++mode) {
            warpmc_test::DiagnosticBuffers d(h.c.shape);
            SumsBuffers b(h.c.shape);
            warpmc::SumsOutputs out = b.view();
            const warpmc::DiagnosticsOutputs view = d.view();
            out.diagnostics = &view;
            warpmc::RunOptions options;
            options.threads = 3;
            warpmc::NullSink none;
            options.out = &none;
            options.sums = mode == 0 ? SumsMode::Exact : SumsMode::Aggregated;
            ASSERT_EQ(warpmc::compsums(h.model(), h.c.prior(), out, options), warpmc::kCoreOk);
            diag[mode] = {d.loglik, d.ess, d.max_weight, d.loglik_se, d.pareto_k, d.totals};
            diag[mode].push_back(std::vector<double>(d.counted.begin(), d.counted.end()));
            diag[mode].push_back(std::vector<double>(d.exact.begin(), d.exact.end()));
        }
        for (std::size_t k = 0; k < diag[0].size(); ++k)
            EXPECT_TRUE(same_bits("diagnostics field " + std::to_string(k), diag[1][k], diag[0][k]));
    }
}

// A draw that fails its warping: the exact mode's pairs stop at the first
// pair's failure, after its lines; so does the aggregated call.
TEST(AggregatedHoles, ADrawFailureEndsTheCallAsInTheExactMode)
{
    for (Core core : {Core::Full, Core::Base}) {
        HoleyCase h = HoleRecipe{"failing", shape(10, 40, 2, 1, 2, 3, 3, 3, 4, 4, 15, 15), 210, 0.2, 0.2, nullptr}
                          .make(core);
        const int pe = h.c.shape.pe(), m = 22;
        for (int k = 0; k < pe; ++k) h.c.Emc0[static_cast<std::size_t>(k + m * pe)] = 0.0;
        h.c.Emc0[static_cast<std::size_t>((pe - 1) + m * pe)] = 1e6;
        const Result exact = h.run(core, SumsMode::Exact, 1);
        EXPECT_EQ(exact.flag, warpmc::kCoreFailed);
        for (int threads : {1, 8}) {
            const Result agg = h.run(core, SumsMode::Aggregated, threads);
            EXPECT_EQ(agg.flag, warpmc::kCoreFailed);
            EXPECT_EQ(agg.lines, exact.lines);
        }
    }
}

// Grids per curve that are not one grid (a time that differs in one row, bit
// for bit, even +0 against -0), and draws of each pair's own: the aggregated
// mode runs them exactly, with the exact mode's bytes.
TEST(AggregatedHoles, OtherGridsPerCurveRunExact)
{
    const HoleRecipe recipe{"own_grids", shape(9, 30, 1, 1, 2, 2, 3, 3, 4, 4, 12, 12), 211, 0.2, 0.2, nullptr};
    for (int variant = 0; variant < 2; ++variant) {
        HoleyCase h = recipe.make(Core::Full);
        const int N = h.c.shape.N;
        if (variant == 0) {
            h.S[3 + 5 * static_cast<std::size_t>(N)] = std::nextafter(h.c.S[5], 2.0);
        } else {
            h.c.S[0] = 0.0;
            h.c.RNGS[0] = -1.0;
            for (int i = 0; i < N; ++i) h.S[static_cast<std::size_t>(i)] = i == 4 ? -0.0 : 0.0;
        }
        h.c.X[3 + 5 * static_cast<std::size_t>(N)] = 0.25;
        SCOPED_TRACE(variant == 0 ? "a time one ulp away" : "-0 against +0");
        // Both add each pair's sums into zero-filled outputs.
        const warpmc::CurveModel m = h.model();
        expect_identical(run(Core::Full, h.c, SumsMode::Aggregated, 4, 0, nullptr, &m, true),
                         run(Core::Full, h.c, SumsMode::Exact, 4, 0, nullptr, &m, true));
    }
}
