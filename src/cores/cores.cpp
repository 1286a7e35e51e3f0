#include "cores/cores.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "cores/aggregated_sums.h"
#include "cores/given_draws.h"
#include "cores/moments_accumulator.h"
#include "cores/per_curve.h"
#include "cores/prior_draws.h"
#include "cores/sums_accumulator.h"
#include "engine/curve_grids.h"
#include "engine/engine.h"

namespace warpmc {
namespace {

int per_curve_sums(const CurveModel& model, const PriorDraws& prior, bool quadratic_form, const SumsOutputs& out,
                   const RunOptions& options);
bool one_grid_with_holes(const CurveAxis& axis, int N, std::vector<double>& grid);
int sums_with_holes(const CurveModel& model, const std::vector<double>& gx, const std::vector<double>& gy,
                    const PriorDraws& prior, bool quadratic_form, const SumsOutputs& out, const RunOptions& options);
CurveModel no_pairs(const CurveModel& model);

// Shared draws on grids of each pair's own: the exact mode's two passes over
// the draws, each draw's warping table and its lookups of the distinct kept
// times shared by all pairs, each lane block's pairs summed on their own
// points (engine/curve_grids.h). Standard output is what one-pair calls in
// pair order write: the same two value lines per draw for every pair, so
// each draw's once per pair, unless a draw fails, which ends the first
// pair's call, and so this one, after that pair's lines before it.
template <class MakeDraws, class MakeAccumulator>
int run_curve_grids(const CurveModel& model, const RunOptions& options, MakeDraws make_draws,
                    MakeAccumulator make_accumulator, const DiagnosticsOutputs* diag)
{
    RunOptions exact = options;
    exact.sums = SumsMode::Exact;
    exact.tables = nullptr;
    return with_setup(model, exact, [&](const Setup& setup, const WeightConstants& wc, WorkerPool& pool,
                                        LineSink& lines) {
        auto acc = make_accumulator(setup);
        const auto draws = make_draws(setup);
        RepeatSink each_pair(lines, setup.N);
        const bool repeat = lines.keeps_values() && setup.N > 1 && !some_draw_fails(setup, draws, pool);
        return run_draws(setup, wc, draws, acc, pool, repeat ? static_cast<LineSink&>(each_pair) : lines,
                         exact.memory_limit, exact.control, diag);
    });
}

int run_prior_sums(const CurveModel& model, const PriorDraws& prior, bool quadratic_form, const SumsOutputs& out,
                   const RunOptions& options)
{
    if (!prior.per_curve && model.grids_per_curve() && options.sums == SumsMode::Aggregated &&
        options.inverse == InverseMode::Table) {
        std::vector<double> gx, gy;
        if (one_grid_with_holes(model.x, model.N, gx) && one_grid_with_holes(model.y, model.N, gy))
            return sums_with_holes(model, gx, gy, prior, quadratic_form, out, options);
    }
    if (prior.per_curve) return per_curve_sums(model, prior, quadratic_form, out, options);
    auto draws = [&](const Setup& setup) { return PriorDrawSource(setup, prior); };
    if (model.grids_per_curve()) {
        if (model.N == 0) return run_prior_sums(no_pairs(model), prior, quadratic_form, out, options);
        return run_curve_grids(
            model, options, draws,
            [&](const Setup& setup) { return SumsAccumulator(setup, prior.A, quadratic_form, prior.invSw, out); },
            out.diagnostics);
    }
    if (options.sums == SumsMode::Aggregated && options.inverse == InverseMode::Table)
        return run_core_aggregated(
            model, options, draws,
            [&](const Setup& setup) { return AggregatedSums(setup, prior.A, quadratic_form, prior.invSw, out); },
            out.diagnostics);
    return run_core(
        model, options, draws,
        [&](const Setup& setup) { return SumsAccumulator(setup, prior.A, quadratic_form, prior.invSw, out); },
        out.diagnostics);
}

// A summed output of the sums cores and its number of elements.
struct SumField {
    double* SumsOutputs::*field;
    std::size_t elements;
    bool joint;  // one of the four sums of the joint update
};

std::vector<SumField> sum_fields(const CurveModel& m)
{
    const std::size_t pe = static_cast<std::size_t>(m.pe()), pw = static_cast<std::size_t>(m.pw());
    const std::size_t qx = static_cast<std::size_t>(m.x.Q), qt = static_cast<std::size_t>(m.y.Q);
    const std::size_t kx = static_cast<std::size_t>(m.x.K), ky = static_cast<std::size_t>(m.y.K);
    using S = SumsOutputs;
    return {{&S::SumWW, pe * pe, false},          {&S::SumQW, 1, false},
            {&S::SumEE, pw, false},               {&S::SumVW, pw * pe, false},
            {&S::SumBBx, qx * qx, false},         {&S::SumBRx, qx, false},
            {&S::SumRSSx, 1, false},              {&S::SumBBZx, qx * qx * kx, false},
            {&S::SumBRZx, qx * kx, false},        {&S::SumBBy, qt * qt, false},
            {&S::SumBRy, qt, false},              {&S::SumRSSy, 1, false},
            {&S::SumBBZy, qt * qt * ky, false},   {&S::SumBRZy, qt * ky, false},
            {&S::SumBBWx, qx * qx * kx, true},    {&S::SumBBWWx, qx * qx * kx * kx, true},
            {&S::SumBBWy, qt * qt * ky, true},    {&S::SumBBWWy, qt * qt * ky * ky, true}};
}

// Every NaN among n values as the one quiet NaN (sign bit clear, no payload),
// the host's own NaN. IEEE 754 leaves the sign and payload of a NaN result
// open: an addition or a product of two NaNs passes one of them on, and which
// one depends on the operand order the compiler picks, which may differ
// between the lanes of one vector (a pair in lane 4 of a block of N against
// lane 0 of a call of its own) and between compilers. With every NaN written
// as one value, the outputs' bits depend on where NaNs arise, never on which
// NaN survived.
void one_nan(double* p, std::size_t n)
{
    if (!p) return;
    for (std::size_t e = 0; e < n; ++e)
        if (std::isnan(p[e])) p[e] = std::numeric_limits<double>::quiet_NaN();
}

void one_nan(const DiagnosticsOutputs* d, int N)
{
    if (!d) return;
    const std::size_t n = static_cast<std::size_t>(N);
    for (double* f : {d->loglik, d->ess, d->max_weight, d->loglik_se, d->pareto_k}) one_nan(f, n);
    one_nan(d->total_loglik, 1);
    one_nan(d->total_loglik_se, 1);
}

void one_nan(const CurveModel& model, const SumsOutputs& out)
{
    for (const SumField& f : sum_fields(model)) one_nan(out.*(f.field), f.elements);
    const std::size_t N = static_cast<std::size_t>(model.N);
    one_nan(out.Lik, N);
    one_nan(out.Ew, N * static_cast<std::size_t>(model.pe()));
    one_nan(out.Ev, N * static_cast<std::size_t>(model.pw()));
    one_nan(out.diagnostics, model.N);
}

// A call of no pairs as a call of shared draws and grids: no draw (so that
// only the setup runs, and reports a failure), no ratios, no grid points.
CurveModel no_pairs(const CurveModel& model)
{
    CurveModel none = model;
    none.M = 0;
    none.LogR = nullptr;
    for (CurveAxis* a : {&none.x, &none.y})
        if (a->grid_rows > 0) {
            a->grid_rows = 0;
            a->n = 0;
        }
    return none;
}

// Where the draws of pair i begin in an array of `rows` x M x N draws.
const double* pair_draws(const double* draws, int rows, int M, int i)
{
    return draws ? draws + static_cast<std::ptrdiff_t>(rows) * M * i : nullptr;
}

// Draws of each pair's own (on the shared grid or on grids of their own):
// every pair a one-pair call of the exact mode, into sums of its own, which
// are added into the outputs in curve order (as the exact mode adds the
// curves' normalised sums).
int per_curve_sums(const CurveModel& model, const PriorDraws& prior, bool quadratic_form, const SumsOutputs& out,
                   const RunOptions& options)
{
    PriorDraws shared = prior;
    shared.per_curve = false;
    if (model.N == 0) {
        // No pair, no draw: only the setup runs (and reports a failure).
        CurveModel none = no_pairs(model);
        return run_prior_sums(none, shared, quadratic_form, out, options);
    }
    const int pe = model.pe(), pw = model.pw();
    const bool joint = out.SumBBWx || out.SumBBWWx || out.SumBBWy || out.SumBBWWy;
    // The pair's own sums: every summed output with elements (and, when the
    // joint sums are asked for, all four of them), then Lik, Ew and Ev.
    std::vector<SumField> fields;
    std::size_t size = 0;
    for (const SumField& f : sum_fields(model)) {
        if (f.elements == 0 || !(out.*(f.field) || (f.joint && joint))) continue;
        fields.push_back(f);
        size += f.elements;
    }
    const std::size_t stride = size + 1 + static_cast<std::size_t>(pe + pw);
    const int wave = pairs_per_wave(std::max(1, options.threads), model.M);
    std::vector<double> scratch(static_cast<std::size_t>(std::min(wave, model.N)) * stride);
    auto run_pair = [&](int i, int slot, const CurveModel& one, const RunOptions& o, const DiagnosticsOutputs* d) {
        double* own = scratch.data() + static_cast<std::size_t>(slot) * stride;
        std::fill(own, own + stride, 0.0);
        SumsOutputs sums = out;
        for (const SumField& f : fields) {
            sums.*(f.field) = own;
            own += f.elements;
        }
        sums.Lik = own;
        sums.Ew = own + 1;
        sums.Ev = own + 1 + pe;
        sums.diagnostics = d;
        PriorDraws p = shared;
        if (prior.per_curve) {
            p.Emc0 = pair_draws(prior.Emc0, pe, model.M, i);
            p.Wmc0 = pair_draws(prior.Wmc0, pw, model.M, i);
        }
        return run_prior_sums(one, p, quadratic_form, sums, o);
    };
    auto take_pair = [&](int i, int slot) {
        const double* own = scratch.data() + static_cast<std::size_t>(slot) * stride;
        for (const SumField& f : fields) {
            double* to = out.*(f.field);
            for (std::size_t e = 0; e < f.elements; ++e) to[e] = own[e] + to[e];
            own += f.elements;
        }
        const std::ptrdiff_t n = model.N;
        out.Lik[i] = own[0];
        for (int e = 0; e < pe; ++e) out.Ew[i + e * n] = own[1 + e];
        for (int e = 0; e < pw; ++e) out.Ev[i + e * n] = own[1 + pe + e];
    };
    return run_pairs(model, options, out.diagnostics, !prior.per_curve, run_pair, take_pair);
}

// Whether a grid per curve is one grid with points left out: in every
// column the entries that are not NaN are one value, bit for bit. `grid`
// then holds that value per column (NaN for a column of NaN only); a shared
// grid is one as it stands (grid left empty).
bool one_grid_with_holes(const CurveAxis& axis, int N, std::vector<double>& grid)
{
    if (axis.grid_rows == 0) return true;
    grid.assign(static_cast<std::size_t>(axis.n), std::numeric_limits<double>::quiet_NaN());
    for (int j = 0; j < axis.n; ++j) {
        double& g = grid[static_cast<std::size_t>(j)];
        for (int i = 0; i < N; ++i) {
            const double t = axis.grid[i + static_cast<std::ptrdiff_t>(j) * N];
            if (std::isnan(t)) continue;
            if (std::isnan(g)) g = t;
            else if (std::memcmp(&g, &t, sizeof t) != 0) return false;
        }
    }
    return true;
}

// The aggregated sums of curves on one grid with points left out: one call
// on the shared grid, each curve weighed and summed over the points it has
// (CurveAxis::holes), which gives each pair what its call of one pair gives
// it. That call of one pair writes the lines of a shared call (neither the
// setup's nor a draw's lines depend on the grid), so the pairs' calls in
// curve order write the shared call's lines once per pair; a failure ends
// the first pair's call, and with it the whole, after its lines once.
int sums_with_holes(const CurveModel& model, const std::vector<double>& gx, const std::vector<double>& gy,
                    const PriorDraws& prior, bool quadratic_form, const SumsOutputs& out, const RunOptions& options)
{
    CurveModel shared = model;
    for (auto [a, g] : {std::pair{&shared.x, &gx}, std::pair{&shared.y, &gy}}) {
        if (a->grid_rows == 0) continue;
        a->holes = a->grid;
        a->grid = g->empty() ? nullptr : g->data();
        a->grid_rows = 0;
    }
    StdoutSink stdout_sink;
    LineSink& lines = options.out ? *options.out : stdout_sink;
    BufferSink kept;
    kept.drop_values(!lines.keeps_values());
    RunOptions o = options;
    o.out = &kept;
    const int flag = run_prior_sums(shared, prior, quadratic_form, out, o);
    const int copies = flag == kCoreOk ? model.N : 1;
    for (int i = 0; i < copies; ++i) kept.copy_to(lines);
    lines.flush();
    return flag;
}

}  // namespace

int compsums(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out, const RunOptions& options)
{
    const int flag = run_prior_sums(model, prior, true, out, options);
    one_nan(model, out);
    return flag;
}

int compsums_without_quadratic_form(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out,
                                    const RunOptions& options)
{
    const int flag = run_prior_sums(model, prior, false, out, options);
    SumsOutputs written = out;
    written.SumQW = nullptr;  // ignored by this call
    one_nan(model, written);
    return flag;
}

int compsums0(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out, const RunOptions& options)
{
    CurveModel base = model;
    base.x.K = base.y.K = 0;
    base.x.comps = base.y.comps = nullptr;
    SumsOutputs sums = out;
    // Clearing the four SumBBW and SumBBWW pointers also turns the joint sums off, since
    // SumsAccumulator switches them on when any one of these is set.
    sums.SumQW = sums.SumBBZx = sums.SumBRZx = sums.SumBBZy = sums.SumBRZy = nullptr;
    sums.SumBBWx = sums.SumBBWWx = sums.SumBBWy = sums.SumBBWWy = nullptr;
    return compsums_without_quadratic_form(base, prior, sums, options);
}

namespace {

int run_moments(const CurveModel& model, const double* Zmc, const double* Wmc, double* ZZmc, double* WZmc,
                double* VVmc, const RunOptions& options, const DiagnosticsOutputs* diagnostics, bool per_curve)
{
    if (!per_curve && model.grids_per_curve() && model.N > 0)
        return run_curve_grids(
            model, options, [&](const Setup&) { return GivenDrawSource(Zmc, Wmc); },
            [&](const Setup& setup) { return MomentsAccumulator(setup, ZZmc, WZmc, VVmc); }, diagnostics);
    if (per_curve || model.grids_per_curve()) {
        if (model.N == 0) {
            const CurveModel none = no_pairs(model);
            return run_moments(none, Zmc, Wmc, ZZmc, WZmc, VVmc, options, diagnostics, false);
        }
        // Each pair's slices are its one-pair call's outputs.
        const int pe = model.pe(), pw = model.pw();
        const std::ptrdiff_t zz = static_cast<std::ptrdiff_t>(pe) * pe, wz = static_cast<std::ptrdiff_t>(pw) * pe,
                             vv = static_cast<std::ptrdiff_t>(pw) * pw;
        return run_pairs(
            model, options, diagnostics, !per_curve,
            [&](int i, int, const CurveModel& one, const RunOptions& o, const DiagnosticsOutputs* d) {
                const int at = per_curve ? i : 0;
                return run_moments(one, pair_draws(Zmc, pe, model.M, at), pair_draws(Wmc, pw, model.M, at),
                                   ZZmc ? ZZmc + zz * i : nullptr, WZmc ? WZmc + wz * i : nullptr,
                                   VVmc ? VVmc + vv * i : nullptr, o, d, false);
            },
            [](int, int) {});
    }
    return run_core(
        model, options, [&](const Setup&) { return GivenDrawSource(Zmc, Wmc); },
        [&](const Setup& setup) { return MomentsAccumulator(setup, ZZmc, WZmc, VVmc); }, diagnostics);
}

}  // namespace

int compv(const CurveModel& model, const double* Zmc, const double* Wmc, double* ZZmc, double* WZmc,
          const RunOptions& options, const DiagnosticsOutputs* diagnostics, bool per_curve, double* VVmc)
{
    const int flag = run_moments(model, Zmc, Wmc, ZZmc, WZmc, VVmc, options, diagnostics, per_curve);
    const std::size_t N = static_cast<std::size_t>(model.N), pe = static_cast<std::size_t>(model.pe()),
                      pw = static_cast<std::size_t>(model.pw());
    one_nan(ZZmc, pe * pe * N);
    one_nan(WZmc, pw * pe * N);
    one_nan(VVmc, pw * pw * N);
    one_nan(diagnostics, model.N);
    return flag;
}

}  // namespace warpmc
