// Shared draws on grids of each pair's own (S and T as N-row matrices), in the
// three cores: every pair gets, bit for bit, what a one-pair call on its row
// of the grids gives it (Lik, Ew, Ev or its slices of ZZmc and WZmc, and every
// diagnostics field), the summed outputs are the one-pair sums added in pair
// order, bit for bit as well, the bytes are the same for any number of
// threads, and standard output is that of the one-pair calls in pair order:
// - on layouts of the grids that a lane block must take apart: missing
//   points, rows in an order of their own, times of each pair's own, a time
//   twice in one row, a row with no point and one with a single point, with
//   the table and the exact inverse;
// - where a lane block is done again for one pair while another pair of it
//   is weighted on the log scale from its first draw (its sums must stay the
//   first pass's, as a call on that pair alone leaves them);
// - with a draw that fails: the lines up to the first pair's failure.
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
#include "io/line_sink.h"
#include "random_cases.h"
#include "same_bits.h"

namespace {

using warpmc_test::CaseShape;
using warpmc_test::DiagnosticBuffers;
using warpmc_test::MomentBuffers;
using warpmc_test::RandomCase;
using warpmc_test::same_bits;
using warpmc_test::SumsBuffers;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Core { Full, Base, PerCurve };
const char* core_name(Core c) { return c == Core::Full ? "compsums" : c == Core::Base ? "compsums0" : "compv"; }

// A grid per pair on each axis (N x n, column-major), or empty for the
// case's shared grid; log importance ratios (M x N), or none.
struct PairGrids {
    std::vector<double> S, T, LogR;
};

// What a call gives: its flag and lines, every output, and per pair its
// per-pair outputs and diagnostics fields.
struct Outcome {
    int flag = -1;
    std::string lines;
    std::vector<std::vector<double>> sums;      // the summed outputs (none for compv)
    std::vector<std::vector<double>> per_pair;  // per pair: its per-pair outputs, then its diagnostics
    std::vector<double> outputs;                // every output
    std::vector<double> all;                    // every output and diagnostics value, for threads
};

// Runs `core` on the case with the grids, on pair `only` alone (its rows of
// X, Y and the grids, a vector grid) or on all pairs (only < 0).
Outcome run(Core core, const RandomCase& c, const PairGrids& g, int threads, int only = -1,
            warpmc::InverseMode inverse = warpmc::InverseMode::Table)
{
    const int N = c.shape.N;
    CaseShape shape = c.shape;
    if (only >= 0) shape.N = 1;
    auto row = [N](const std::vector<double>& a, int n, int i) {
        std::vector<double> r(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) r[static_cast<std::size_t>(j)] = a[static_cast<std::size_t>(i + j * N)];
        return r;
    };
    const std::vector<double> x = only >= 0 ? row(c.X, c.shape.nS, only) : c.X;
    const std::vector<double> y = only >= 0 ? row(c.Y, c.shape.nT, only) : c.Y;
    const std::vector<double> S = g.S.empty() ? c.S : only >= 0 ? row(g.S, c.shape.nS, only) : g.S;
    const std::vector<double> T = g.T.empty() ? c.T : only >= 0 ? row(g.T, c.shape.nT, only) : g.T;
    warpmc::CurveModel model = c.model();
    model.N = shape.N;
    model.x.curves = x.data();
    model.y.curves = y.data();
    model.x.grid = S.data();
    model.y.grid = T.data();
    model.x.grid_rows = only < 0 && !g.S.empty() ? N : 0;
    model.y.grid_rows = only < 0 && !g.T.empty() ? N : 0;
    if (!g.LogR.empty()) {
        model.LogR = g.LogR.data() + (only >= 0 ? static_cast<std::ptrdiff_t>(only) * c.shape.M : 0);
        model.logr_columns = shape.N;
    }
    warpmc::BufferSink lines;
    warpmc::RunOptions options;
    options.out = &lines;
    options.threads = threads;
    options.inverse = inverse;
    DiagnosticBuffers diag(shape);
    const warpmc::DiagnosticsOutputs d = diag.view();
    Outcome o;
    std::vector<std::vector<double>> outputs;
    std::vector<int> rows_of;  // per output: its per-pair layout (0 summed, 1 rows of N, 2 slices)
    if (core == Core::PerCurve) {
        MomentBuffers b(shape);
        o.flag = warpmc::compv(model, c.Zmc.data(), c.Wmc.data(), b.ZZmc.data(), b.WZmc.data(), options, &d, false);
        outputs = {b.ZZmc, b.WZmc};
        rows_of = {2, 2};
    } else {
        SumsBuffers b(shape);
        warpmc::SumsOutputs out = b.view();
        out.diagnostics = &d;
        warpmc::PriorDraws prior = c.prior();
        if (core == Core::Base) prior.invSw = nullptr;
        o.flag = core == Core::Full ? warpmc::compsums(model, prior, out, options)
                                    : warpmc::compsums0(model, prior, out, options);
        for (const std::vector<double>* v : b.all()) outputs.push_back(*v);
        rows_of.assign(outputs.size(), 0);
        rows_of[outputs.size() - 3] = rows_of[outputs.size() - 2] = rows_of[outputs.size() - 1] = 1;
    }
    o.lines = lines.text();
    for (std::size_t k = 0; k < outputs.size(); ++k)
        if (rows_of[k] == 0) o.sums.push_back(outputs[k]);
    o.per_pair.resize(static_cast<std::size_t>(shape.N));
    for (int i = 0; i < shape.N; ++i) {
        std::vector<double>& p = o.per_pair[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            const std::size_t per = outputs[k].size() / static_cast<std::size_t>(shape.N);
            if (rows_of[k] == 1)
                for (std::size_t e = 0; e < per; ++e) p.push_back(outputs[k][i + e * shape.N]);
            else if (rows_of[k] == 2)
                p.insert(p.end(), outputs[k].begin() + per * i, outputs[k].begin() + per * (i + 1));
        }
        for (const std::vector<double>* f : {&diag.loglik, &diag.ess, &diag.max_weight, &diag.loglik_se, &diag.pareto_k})
            p.push_back((*f)[static_cast<std::size_t>(i)]);
        p.push_back(diag.counted[static_cast<std::size_t>(i)]);
        p.push_back(diag.exact[static_cast<std::size_t>(i)]);
    }
    for (const std::vector<double>& v : outputs) o.outputs.insert(o.outputs.end(), v.begin(), v.end());
    o.all = o.outputs;
    const std::vector<double> dv = diag.values();
    o.all.insert(o.all.end(), dv.begin(), dv.end());
    return o;
}

// The call on all pairs against the one-pair calls, and against itself on
// other thread counts.
void expect_pairs_alone(Core core, const RandomCase& c, const PairGrids& g, bool finite,
                        warpmc::InverseMode inverse = warpmc::InverseMode::Table)
{
    const Outcome all = run(core, c, g, 3, -1, inverse);
    ASSERT_EQ(all.flag, warpmc::kCoreOk);
    std::string lines;
    std::vector<std::vector<double>> sums(all.sums.size());
    for (int i = 0; i < c.shape.N; ++i) {
        const Outcome one = run(core, c, g, 1, i, inverse);
        ASSERT_EQ(one.flag, warpmc::kCoreOk);
        lines += one.lines;
        EXPECT_TRUE(same_bits("pair " + std::to_string(i), all.per_pair[static_cast<std::size_t>(i)], one.per_pair[0]));
        for (std::size_t k = 0; k < sums.size(); ++k) {
            if (sums[k].empty()) sums[k].assign(one.sums[k].size(), 0.0);
            for (std::size_t e = 0; e < sums[k].size(); ++e) sums[k][e] = one.sums[k][e] + sums[k][e];
        }
    }
    for (std::size_t k = 0; k < sums.size(); ++k)
        EXPECT_TRUE(same_bits("summed output " + std::to_string(k), all.sums[k], sums[k]));
    EXPECT_EQ(all.lines, lines);
    if (finite) {
        for (double v : all.outputs) ASSERT_TRUE(std::isfinite(v)) << "a value at an unused point reached the outputs";
    }
    const int every = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int threads : {1, 2, 4, 8, every})
        EXPECT_TRUE(same_bits(std::to_string(threads) + " threads", run(core, c, g, threads, -1, inverse).all, all.all));
}

CaseShape pair_shape(int N, int M)
{
    CaseShape s;
    s.N = N;
    s.M = M;
    s.KX = 1;
    s.KY = 2;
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

// Layouts of the grids, each from the case's shared grid (N x n, column-major).
using Layout = std::function<std::vector<double>(const std::vector<double>& grid, int N, const double* rng,
                                                 std::mt19937_64& rng_state)>;

std::vector<double> repeated(const std::vector<double>& grid, int N)
{
    std::vector<double> m;
    for (double t : grid) m.insert(m.end(), static_cast<std::size_t>(N), t);
    return m;
}

struct LayoutCase {
    const char* name;
    Layout make;
    bool both_axes;
};

const std::vector<LayoutCase>& layouts()
{
    static const std::vector<LayoutCase> all = {
        {"missing points",
         [](const std::vector<double>& grid, int N, const double*, std::mt19937_64& r) {
             std::vector<double> m = repeated(grid, N);
             for (double& t : m)
                 if (r() % 4 == 0) t = kNaN;
             return m;
         },
         true},
        {"rows in orders of their own, some shorter",
         [](const std::vector<double>& grid, int N, const double*, std::mt19937_64& r) {
             const std::size_t n = grid.size();
             std::vector<double> m(n * static_cast<std::size_t>(N));
             for (int i = 0; i < N; ++i) {
                 std::vector<double> row = grid;
                 std::shuffle(row.begin(), row.end(), r);
                 const std::size_t keep = n - r() % (n / 2 + 1);
                 for (std::size_t j = 0; j < n; ++j) m[static_cast<std::size_t>(i) + j * N] = j < keep ? row[j] : kNaN;
             }
             return m;
         },
         true},
        {"times of each pair's own",
         [](const std::vector<double>& grid, int N, const double* rng, std::mt19937_64& r) {
             const std::size_t n = grid.size();
             const double w = rng[1] - rng[0];
             std::uniform_real_distribution<double> u(rng[0] - 0.1 * w, rng[1] + 0.1 * w);
             std::vector<double> m(n * static_cast<std::size_t>(N));
             for (int i = 0; i < N; ++i) {
                 std::vector<double> row(n);
                 for (double& t : row) t = u(r);
                 if (i % 2) std::sort(row.begin(), row.end());
                 for (std::size_t j = 0; j < n; ++j) m[static_cast<std::size_t>(i) + j * N] = row[j];
             }
             return m;
         },
         true},
        {"a time twice in a row, a row of no point, a row of one",
         [](const std::vector<double>& grid, int N, const double* rng, std::mt19937_64&) {
             std::vector<double> m = repeated(grid, N);
             const std::size_t n = grid.size();
             for (int i = 0; i < N; i += 3) m[static_cast<std::size_t>(i) + (n - 1) * N] = m[static_cast<std::size_t>(i)];
             for (std::size_t j = 0; j < n; ++j) {
                 m[1 + j * N] = kNaN;
                 m[2 + j * N] = j == 3 ? 0.5 * (rng[0] + rng[1]) : kNaN;
             }
             return m;
         },
         true},
        {"grids per pair on the X axis only",
         [](const std::vector<double>& grid, int N, const double*, std::mt19937_64& r) {
             std::vector<double> m = repeated(grid, N);
             for (double& t : m)
                 if (r() % 3 == 0) t = kNaN;
             return m;
         },
         false},
    };
    return all;
}

// The case's values at points that a layout leaves unused, made infinite: a
// call that read one would say so in its outputs. (The case has NaN at the
// points its own grid leaves out; where a layout uses such a point, it gets
// a value.)
void poison_unused(RandomCase& c, const PairGrids& g)
{
    auto poison = [](std::vector<double>& v, const std::vector<double>& grid, const double* rng) {
        for (std::size_t k = 0; k < grid.size(); ++k) {
            if (!(rng[0] <= grid[k] && grid[k] <= rng[1])) v[k] = std::numeric_limits<double>::infinity();
            else if (std::isnan(v[k])) v[k] = 0.25;
        }
    };
    if (!g.S.empty()) poison(c.X, g.S, c.RNGS.data());
    if (!g.T.empty()) poison(c.Y, g.T, c.RNGT.data());
}

TEST(PairGrids, EachPairGetsItsOnePairCallWithSharedDraws)
{
    for (Core core : {Core::Full, Core::Base, Core::PerCurve}) {
        for (const LayoutCase& layout : layouts()) {
            SCOPED_TRACE(std::string(core_name(core)) + ", " + layout.name);
            CaseShape s = pair_shape(13, 23);
            if (core == Core::Base) s.KX = s.KY = 0;
            RandomCase c = warpmc_test::make_case(s, 17);
            std::mt19937_64 r(29);
            PairGrids g;
            g.S = layout.make(c.S, s.N, c.RNGS.data(), r);
            if (layout.both_axes) g.T = layout.make(c.T, s.N, c.RNGT.data(), r);
            poison_unused(c, g);
            expect_pairs_alone(core, c, g, true);
            // The exact inverse: each draw's own design rows at the kept times.
            if (core == Core::Full) {
                SCOPED_TRACE("exact inverse");
                expect_pairs_alone(core, c, g, true, warpmc::InverseMode::Exact);
            }
        }
    }
}

// A first draw whose amplitude score is far out (1e3 standard deviations,
// the warping as the mean's) gives every pair no linear weight that still
// counts on the log scale: each moves to the log scale in the first pass, and
// the later draws give the pairs on 20 points linear weights after all, so
// that their lane block is done again in a second pass. Pair `longest`, on
// 800 points, whose cX overflows, is weighted on the log scale from its first
// draw, its shift growing at every draw (ratios rising by 1/2 per draw): the
// second pass's weights would round otherwise than the first pass's. All in
// one lane block.
TEST(PairGrids, ABlockDoneAgainKeepsTheFirstPassOfItsOtherPairs)
{
    const int again = 3, longest = 5;
    CaseShape s = pair_shape(8, 40);
    s.nS = 800;
    for (Core core : {Core::Full, Core::PerCurve}) {
        SCOPED_TRACE(core_name(core));
        RandomCase c = warpmc_test::make_case(s, 23);
        c.S2X = 1.0;
        const double lo = c.RNGS[0], hi = c.RNGS[1];
        for (int j = 0; j < s.nS; ++j) c.S[static_cast<std::size_t>(j)] = lo + (hi - lo) * (j + 0.5) / s.nS;
        PairGrids g;
        g.S = repeated(c.S, s.N);
        for (int i = 0; i < s.N; ++i)
            for (int j = 0; j < s.nS; ++j) {
                double& t = g.S[static_cast<std::size_t>(i + j * s.N)];
                if (i != longest && j % 40 != 0) t = kNaN;
                c.X[static_cast<std::size_t>(i + j * s.N)] =
                    std::isnan(t) ? std::numeric_limits<double>::infinity() : std::sin(3.0 * c.S[static_cast<std::size_t>(j)]);
            }
        // Only the amplitude score of X moves with the first innovation.
        for (int row = 1; row < s.pe(); ++row) c.sqSw[static_cast<std::size_t>(row)] = 0.0;
        for (int row = 0; row < s.pw(); ++row) c.A[static_cast<std::size_t>(row)] = 0.0;
        std::fill(c.Emc0.begin(), c.Emc0.begin() + s.pe(), 0.0);
        c.Emc0[0] = 1e3;
        c.Zmc[0] = 1e3;  // compv's draws are the effects themselves
        g.LogR.assign(static_cast<std::size_t>(s.M) * s.N, 0.0);
        for (int m = 0; m < s.M; ++m) g.LogR[static_cast<std::size_t>(longest * s.M + m)] = 0.5 * m;
        ASSERT_FALSE(std::isfinite(std::pow(std::sqrt(c.S2X * 6.283185308), 800.0)));
        const Outcome all = run(core, c, g, 2);
        ASSERT_EQ(all.flag, warpmc::kCoreOk);
        for (int i = 0; i < s.N; ++i)
            EXPECT_TRUE(same_bits("pair " + std::to_string(i), all.per_pair[static_cast<std::size_t>(i)],
                                  run(core, c, g, 1, i).per_pair[0]));
        // A pair of the block done again ends on the linear scale, the
        // longest off it (the diagnostics' `exact`, their last field).
        EXPECT_EQ(all.per_pair[static_cast<std::size_t>(again)].back(), 1.0);
        EXPECT_EQ(all.per_pair[static_cast<std::size_t>(longest)].back(), 0.0);
    }
}

// A draw whose warping knots fail: one-pair calls in pair order end with the
// first pair's failure, after its lines of the draws before; so does the call.
TEST(PairGrids, AFailedDrawEndsTheCallAfterTheFirstPairsLines)
{
    CaseShape s = pair_shape(11, 30);
    RandomCase c = warpmc_test::make_case(s, 31);
    std::mt19937_64 r(37);
    PairGrids g;
    g.S = layouts()[0].make(c.S, s.N, c.RNGS.data(), r);
    g.T = layouts()[0].make(c.T, s.N, c.RNGT.data(), r);
    // sqSw is lower triangular with a positive diagonal: only the last coordinate moves.
    const int pe = s.pe();
    double* d = c.Emc0.data() + static_cast<std::size_t>(17) * pe;
    std::fill(d, d + pe, 0.0);
    d[pe - 1] = 1e6;
    const Outcome first = run(Core::Full, c, g, 1, 0);
    ASSERT_EQ(first.flag, warpmc::kCoreFailed);
    ASSERT_FALSE(first.lines.empty());
    for (int threads : {1, 4}) {
        const Outcome all = run(Core::Full, c, g, threads);
        EXPECT_EQ(all.flag, warpmc::kCoreFailed);
        EXPECT_EQ(all.lines, first.lines) << threads << " threads";
    }
}

}  // namespace
