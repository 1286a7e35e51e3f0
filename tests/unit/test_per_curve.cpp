// The cores with draws of each pair's own, log importance ratios and the
// Pareto shape of each pair's largest weights, on the cores themselves:
// - pareto_k: with no grid point inside either range every likelihood is 1,
//   so a draw's log weight is its log ratio exactly and each pair's shape must
//   be the fit of the largest of its ratios, bit for bit, whatever the draws'
//   layout, the summation mode and the threads;
// - the lines of per-pair draws are those of one-pair calls in curve order,
//   up to and including a failing pair's, for any number of threads;
// - the draws of one curve staged side by side are each what its stage alone
//   gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cores/cores.h"
#include "engine/draw.h"
#include "engine/setup.h"
#include "io/line_sink.h"
#include "numerics/pareto.h"
#include "random_cases.h"
#include "same_bits.h"

namespace {

using warpmc_test::CaseShape;
using warpmc_test::DiagnosticBuffers;
using warpmc_test::MomentBuffers;
using warpmc_test::RandomCase;
using warpmc_test::same_bits;
using warpmc_test::SumsBuffers;

const double kInf = std::numeric_limits<double>::infinity();

CaseShape small_shape(int N, int M)
{
    CaseShape s;
    s.N = N;
    s.M = M;
    s.KX = 1;
    s.KY = 1;
    s.JX = 2;
    s.JY = 2;
    s.NKS = 3;
    s.NKT = 2;
    s.ORS = 4;
    s.ORT = 3;
    s.nS = 12;
    s.nT = 9;
    return s;
}

// Draws repeated on N pages: the same draws, laid out per pair.
std::vector<double> on_pages(const std::vector<double>& draws, int N)
{
    std::vector<double> pages;
    for (int i = 0; i < N; ++i) pages.insert(pages.end(), draws.begin(), draws.end());
    return pages;
}

// Log ratios of several tails, one kind per pair: normal, log-Pareto of a few
// shapes, a few draws left out, and one pair with every draw left out.
std::vector<double> tail_ratios(int M, int N, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> r(static_cast<std::size_t>(M) * N);
    for (int i = 0; i < N; ++i)
        for (int m = 0; m < M; ++m) {
            double& x = r[static_cast<std::size_t>(m) + static_cast<std::size_t>(i) * M];
            switch (i % 5) {
            case 0: x = 2.0 * normal(rng); break;
            case 1: x = -std::log(1.0 - uniform(rng)) / 0.5; break;  // log of a Pareto of index 0.5
            case 2: x = -std::log(1.0 - uniform(rng)) / 1.5; break;
            case 3: x = m % 7 == 3 ? -kInf : normal(rng); break;
            default: x = i == 4 ? -kInf : -std::log(1.0 - uniform(rng)); break;
            }
        }
    return r;
}

// What pair i's shape must be: the fit of its pareto_tail_size(M) + 1 largest ratios.
double expected_shape(const std::vector<double>& ratios, int M, int i)
{
    std::vector<double> lw(ratios.begin() + static_cast<std::ptrdiff_t>(i) * M,
                           ratios.begin() + static_cast<std::ptrdiff_t>(i + 1) * M);
    if (std::all_of(lw.begin(), lw.end(), [](double v) { return v == -kInf; }))
        return std::numeric_limits<double>::quiet_NaN();  // a pair left out
    const int keep = std::min(M, warpmc::pareto_tail_size(M) + 1);
    std::partial_sort(lw.begin(), lw.begin() + keep, lw.end(), std::greater<double>());
    return warpmc::pareto_k_of_tail(lw.data(), keep);
}

enum class Layout { Shared, PerPair };

struct ShapeCase {
    const char* name;
    int M;
};

class ParetoShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ParetoShape, IsTheFitOfEachPairsLargestRatios)
{
    const int N = 11, M = GetParam().M;
    RandomCase c = warpmc_test::make_case(small_shape(N, M), 7);
    // No grid point inside either range: every likelihood is 1.
    std::fill(c.S.begin(), c.S.end(), c.RNGS[1] + 1.0);
    std::fill(c.T.begin(), c.T.end(), c.RNGT[0] - 1.0);
    const std::vector<double> ratios = tail_ratios(M, N, 3);
    std::vector<double> want(N);
    for (int i = 0; i < N; ++i) want[static_cast<std::size_t>(i)] = expected_shape(ratios, M, i);
    // The fits themselves: shapes wherever the tail is long enough (not for
    // the pair left out), and near 1/a for weights of a Pareto of index a
    // (log ratios a standard exponential divided by a).
    if (M >= 1000) {
        EXPECT_EQ(std::count_if(want.begin(), want.end(), [](double k) { return std::isfinite(k); }), N - 1);
        EXPECT_NEAR(want[1], 2.0, 0.5);
        EXPECT_NEAR(want[2], 1.0 / 1.5, 0.25);
    }
    const std::vector<double> Emc0 = on_pages(c.Emc0, N), Wmc0 = on_pages(c.Wmc0, N);
    const std::vector<double> Zmc = on_pages(c.Zmc, N), Wmc = on_pages(c.Wmc, N);
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (Layout layout : {Layout::Shared, Layout::PerPair})
        for (warpmc::SumsMode mode : {warpmc::SumsMode::Exact, warpmc::SumsMode::Aggregated})
            for (int threads : {1, 3, all}) {
                SCOPED_TRACE(std::string(layout == Layout::Shared ? "shared draws" : "per-pair draws") +
                             (mode == warpmc::SumsMode::Exact ? ", exact, " : ", aggregated, ") +
                             std::to_string(threads) + " threads");
                warpmc::CurveModel model = c.model();
                model.LogR = ratios.data();
                model.logr_columns = N;
                warpmc::NullSink quiet;
                warpmc::RunOptions options;
                options.threads = threads;
                options.out = &quiet;
                options.sums = mode;
                // compsums
                SumsBuffers sums(c.shape);
                DiagnosticBuffers d(c.shape);
                const warpmc::DiagnosticsOutputs view = d.view();
                warpmc::SumsOutputs out = sums.view();
                out.diagnostics = &view;
                warpmc::PriorDraws prior = c.prior();
                if (layout == Layout::PerPair) {
                    prior.Emc0 = Emc0.data();
                    prior.Wmc0 = Wmc0.data();
                    prior.per_curve = true;
                }
                ASSERT_EQ(warpmc::compsums(model, prior, out, options), warpmc::kCoreOk);
                EXPECT_TRUE(same_bits("pareto_k of compsums", d.pareto_k, want));
                // compv
                MomentBuffers moments(c.shape);
                DiagnosticBuffers dv(c.shape);
                const warpmc::DiagnosticsOutputs vview = dv.view();
                const bool per_pair = layout == Layout::PerPair;
                ASSERT_EQ(warpmc::compv(model, per_pair ? Zmc.data() : c.Zmc.data(),
                                        per_pair ? Wmc.data() : c.Wmc.data(), moments.ZZmc.data(),
                                        moments.WZmc.data(), options, &vview, per_pair),
                          warpmc::kCoreOk);
                EXPECT_TRUE(same_bits("pareto_k of compv", dv.pareto_k, want));
            }
}

INSTANTIATE_TEST_SUITE_P(Draws, ParetoShape,
                         ::testing::Values(ShapeCase{"M_3", 3}, ShapeCase{"M_40", 40}, ShapeCase{"M_1000", 1000},
                                           ShapeCase{"M_4321", 4321}),
                         [](const ::testing::TestParamInfo<ShapeCase>& p) { return p.param.name; });

// The lines of per-pair draws: one-pair calls' lines in curve order. Pair 4
// (of 9) has a draw that fails (a huge last warping coordinate): the lines
// stop after its failure line, for any number of threads.
TEST(PerPairDraws, LinesAreThoseOfOnePairCallsInCurveOrder)
{
    const int N = 9, M = 37;
    RandomCase c = warpmc_test::make_case(small_shape(N, M), 11);
    const int pe = c.shape.pe(), pw = c.shape.pw();
    std::vector<double> Emc0(static_cast<std::size_t>(pe) * M * N), Wmc0(static_cast<std::size_t>(pw) * M * N);
    std::mt19937_64 rng(5);
    std::normal_distribution<double> normal;
    for (double& x : Emc0) x = normal(rng);
    for (double& x : Wmc0) x = normal(rng);
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "pair 4 fails at draw 20" : "no failure");
        std::vector<double> e = Emc0;
        if (fails) {
            // sqSw is lower triangular with a positive diagonal: only the last coordinate moves
            double* d = e.data() + (static_cast<std::size_t>(3) * M + 19) * pe;
            std::fill(d, d + pe, 0.0);
            d[pe - 1] = 1e6;
        }
        // One-pair calls in curve order, up to the first that fails.
        std::string want;
        int want_flag = warpmc::kCoreOk;
        for (int i = 0; i < N && want_flag == warpmc::kCoreOk; ++i) {
            CaseShape one_shape = c.shape;
            one_shape.N = 1;
            std::vector<double> x(static_cast<std::size_t>(c.shape.nS)), y(static_cast<std::size_t>(c.shape.nT));
            for (int j = 0; j < c.shape.nS; ++j) x[static_cast<std::size_t>(j)] = c.X[i + static_cast<std::size_t>(j) * N];
            for (int j = 0; j < c.shape.nT; ++j) y[static_cast<std::size_t>(j)] = c.Y[i + static_cast<std::size_t>(j) * N];
            warpmc::CurveModel model = c.model();
            model.N = 1;
            model.x.curves = x.data();
            model.y.curves = y.data();
            warpmc::PriorDraws prior = c.prior();
            prior.Emc0 = e.data() + static_cast<std::size_t>(i) * pe * M;
            prior.Wmc0 = Wmc0.data() + static_cast<std::size_t>(i) * pw * M;
            SumsBuffers sums(one_shape);
            warpmc::BufferSink lines;
            warpmc::RunOptions options;
            options.out = &lines;
            want_flag = warpmc::compsums(model, prior, sums.view(), options);
            want += lines.text();
        }
        EXPECT_EQ(want_flag, fails ? warpmc::kCoreFailed : warpmc::kCoreOk);
        const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (int threads : {1, 2, 4, 8, all}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            warpmc::PriorDraws prior = c.prior();
            prior.Emc0 = e.data();
            prior.Wmc0 = Wmc0.data();
            prior.per_curve = true;
            SumsBuffers sums(c.shape);
            warpmc::BufferSink lines;
            warpmc::RunOptions options;
            options.out = &lines;
            options.threads = threads;
            EXPECT_EQ(warpmc::compsums(c.model(), prior, sums.view(), options), want_flag);
            EXPECT_EQ(lines.text(), want);
        }
    }
}

// A control that asks to stop at its `stop_at`-th question, counting them.
class StopAt final : public warpmc::CallControl {
public:
    explicit StopAt(int stop_at) : stop_at_(stop_at) {}
    bool stop_requested() override { return ++asked == stop_at_; }
    void progress(long long done, long long total) override { last_done = done, last_total = total; }
    int asked = 0;
    long long last_done = -1, last_total = -1;

private:
    int stop_at_;
};

// With per-pair draws the control is asked within the pairs' runs, not only
// between waves: a stop at the first question ends a call of one wave (9
// pairs, many draws each) before any pair finishes on one thread, and
// before the call's end on several; a control that never stops sees the
// progress of every draw and changes no result.
TEST(PerPairDraws, StopWithinAPairAndProgressOverAllPairs)
{
    const int N = 9, M = 3000;
    RandomCase c = warpmc_test::make_case(small_shape(N, M), 13);
    const std::vector<double> Emc0 = on_pages(c.Emc0, N), Wmc0 = on_pages(c.Wmc0, N);
    auto run = [&](int threads, warpmc::CallControl* control, std::string& lines, std::vector<double>& Lik) {
        warpmc::PriorDraws prior = c.prior();
        prior.Emc0 = Emc0.data();
        prior.Wmc0 = Wmc0.data();
        prior.per_curve = true;
        SumsBuffers sums(c.shape);
        warpmc::BufferSink sink;
        warpmc::RunOptions options;
        options.threads = threads;
        options.out = &sink;
        options.control = control;
        const int flag = warpmc::compsums(c.model(), prior, sums.view(), options);
        lines = sink.text();
        Lik = sums.Lik;
        return flag;
    };
    std::string want_lines, lines;
    std::vector<double> want, got;
    ASSERT_EQ(run(1, nullptr, want_lines, want), warpmc::kCoreOk);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        StopAt first(1);
        EXPECT_EQ(run(threads, &first, lines, got), warpmc::kCoreInterrupted);
        // On one thread no pair ran to its end: fewer lines than one pair's.
        // Other threads may finish pairs before the calling thread first
        // asks, but never the whole call.
        if (threads == 1)
            EXPECT_LT(lines.size(), want_lines.size() / N);
        else
            EXPECT_LT(lines.size(), want_lines.size());
        EXPECT_EQ(want_lines.compare(0, lines.size(), lines), 0);
        StopAt never(0);
        EXPECT_EQ(run(threads, &never, lines, got), warpmc::kCoreOk);
        EXPECT_EQ(lines, want_lines);
        EXPECT_TRUE(same_bits("Lik", got, want));
        EXPECT_EQ(never.last_done, static_cast<long long>(N) * M);
        EXPECT_EQ(never.last_total, static_cast<long long>(N) * M);
    }
}


// A one-curve call stages its draws up to eight side by side, their warping
// slopes one draw per vector lane. Each draw must come out as its stage alone
// leaves it: status, lines, design rows (and with the exact inverse its own
// rows), deviations and mean curves, bit for bit, for every group size and
// the draws' places in it. The effects are spread from mildly to wildly
// around their means (flat and steep warps, slopes at the limiter's bound);
// one case has tied reference knots, whose slopes are not finite, and one
// effects so far out that knots fall on the range's ends (a failed check) or
// are not numbers (tables that are not sorted).
TEST(DrawStages, SideBySideEachDrawIsItsStageAlone)
{
    struct Named {
        const char* name;
        CaseShape shape;
        std::uint64_t seed;
        int tweak;  // 0 none, 1 tied reference knots on X, 2 effects far out
    };
    CaseShape wide = small_shape(1, 0);
    wide.JX = 4;
    wide.JY = 1;
    wide.KY = 0;
    wide.nS = 40;
    wide.nT = 3;
    CaseShape bare = small_shape(1, 0);
    bare.JX = 0;
    bare.nS = 0;
    const Named cases[] = {{"small", small_shape(1, 0), 5, 0},   {"more knots", wide, 6, 0},
                           {"no X knots or points", bare, 7, 0}, {"tied X reference knots", wide, 8, 1},
                           {"effects far out", wide, 9, 2}};
    for (const Named& nc : cases) {
        SCOPED_TRACE(nc.name);
        RandomCase c = warpmc_test::make_case(nc.shape, nc.seed);
        if (nc.tweak == 1)
            for (double& t : c.TAUX0) t = c.TAUX0[0];
        warpmc::BufferSink setup_lines;
        const warpmc::CurveModel model = c.model();  // the setup refers to it
        for (const bool exact : {false, true}) {
            SCOPED_TRACE(exact ? "exact inverse" : "table inverse");
            warpmc::Setup setup;
            ASSERT_EQ(warpmc::build_setup(model, setup_lines, setup), warpmc::kCoreOk);
            setup.x.exact_inverse = setup.y.exact_inverse = exact;
            std::mt19937_64 gen(nc.seed);
            std::normal_distribution<double> z(0.0, 1.0);
            const int draws = 40;
            warpmc::Slab slab_alone, slab_together;
            std::vector<warpmc::Draw> alone(draws), together(draws);
            for (int m = 0; m < draws; ++m) {
                warpmc::init_draw(setup, alone[m], slab_alone);
                warpmc::init_draw(setup, together[m], slab_together);
            }
            const double spread[] = {0.1, 1.0, 4.0, 30.0};
            for (int m = 0; m < draws; ++m) {
                const double sd = spread[m % 4] * (nc.tweak == 2 ? 100.0 : 1.0);
                for (std::size_t k = 0; k < alone[m].w.size(); ++k)
                    alone[m].w[k] = together[m].w[k] = setup.x.mu[k] + sd * z(gen);
                for (std::size_t k = 0; k < alone[m].v.size(); ++k)
                    alone[m].v[k] = together[m].v[k] = setup.y.mu[k] + sd * z(gen);
                alone[m].m = together[m].m = m;
                warpmc::run_draw_stage(setup, alone[m], true);
            }
            warpmc::LaneStageWork work;
            work.reserve(setup);
            // Groups of every size from 1 to 8, the last one cut short.
            int failed = 0;
            for (int m = 0, size = 1; m < draws; m += size, size = size % warpmc::kWarpLanes + 1) {
                const int count = std::min(size, draws - m);
                warpmc::Draw* part[warpmc::kWarpLanes] = {};
                bool all_ok = true;
                for (int q = 0; q < count; ++q) {
                    part[q] = &together[m + q];
                    all_ok = all_ok && alone[m + q].status == warpmc::kCoreOk;
                    failed += alone[m + q].status != warpmc::kCoreOk;
                }
                const int status = warpmc::run_draw_stages(setup, part, count, true, work);
                EXPECT_EQ(status, all_ok ? warpmc::kCoreOk : warpmc::kCoreFailed) << "group at draw " << m;
            }
            if (nc.tweak == 2) {
                EXPECT_GT(failed, 0) << "some draw should fail its check";
                EXPECT_LT(failed, draws) << "some draw should pass its check";
            }
            auto doubles = [](const warpmc::SlabArray<double>& a) { return std::vector<double>(a.begin(), a.end()); };
            auto ints = [](const warpmc::SlabArray<int>& a) { return std::vector<int>(a.begin(), a.end()); };
            for (int m = 0; m < draws; ++m) {
                SCOPED_TRACE("draw " + std::to_string(m));
                const warpmc::Draw& a = alone[m];
                const warpmc::Draw& b = together[m];
                ASSERT_EQ(b.status, a.status);
                EXPECT_EQ(b.lines.text(), a.lines.text());
                if (a.status != warpmc::kCoreOk) continue;
                EXPECT_TRUE(same_bits("d", doubles(a.d), doubles(b.d)));
                EXPECT_TRUE(same_bits("dv", doubles(a.dv), doubles(b.dv)));
                for (const bool x : {true, false}) {
                    const warpmc::AxisDraw& pa = x ? a.x : a.y;
                    const warpmc::AxisDraw& pb = x ? b.x : b.y;
                    EXPECT_EQ(ints(pb.rows), ints(pa.rows)) << (x ? "X" : "Y");
                    EXPECT_TRUE(same_bits(x ? "mux" : "muy", doubles(pa.mu), doubles(pb.mu)));
                    if (exact) {
                        EXPECT_EQ(pb.own_rows.first, pa.own_rows.first);
                        EXPECT_TRUE(same_bits("own rows", pa.own_rows.values, pb.own_rows.values));
                    }
                }
            }
        }
    }
}

}  // namespace
