// A host-free driver of the three cores: many random cases, edge sizes and
// hostile values, each run with several thread counts, repeated, and under a
// memory limit. Built with the sanitizers it shows that no path reads or
// writes out of bounds, hits undefined behaviour or leaks (LeakSanitizer, or
// valgrind on a plain build), the failing and out-of-memory paths included.
//
//   core_driver [cases [seed]]
//
// Exits with 1 on the first case whose results differ between thread counts
// or between repeated calls, whose flag is neither 0 nor 1, or that throws
// anything but std::bad_alloc under a memory limit; whose results change when
// the diagnostics are asked for as well (these then follow the outputs); on a
// case left as drawn (no hostile change) whose flag, lines or outputs differ
// from the literal cores' (bit for bit, or to rounding where a curve is on the
// log scale); and when no case succeeded or none failed, which
// would mean that the driver did not reach both paths.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cores/cores.h"
#include "io/line_sink.h"
#include "literal_cores.h"
#include "random_cases.h"

namespace {

using warpmc_test::CaseShape;
using warpmc_test::DiagnosticBuffers;
using warpmc_test::MomentBuffers;
using warpmc_test::RandomCase;
using warpmc_test::SumsBuffers;

enum Core { Full, Base, PerCurve };
const char* const kCoreNames[] = {"compsums", "compsums0", "compv"};

struct Result {
    int flag = -1;
    bool out_of_memory = false;
    std::string lines;
    std::vector<double> outputs;  // every output, in module order
    std::vector<double> exact_flags;  // with the diagnostics: 1 for a curve on the linear scale, per curve
    std::vector<double> per_curve;  // SumRSSx, SumRSSy, Lik, Ew, Ev and the curves' diagnostics: the same
                                    // in both summation modes
};

enum class Impl { Real, Literal };

// Draws and grids of each pair's own, and log ratios: the case's draws on N
// pages (perturbed by `jitter` per page), its grids as N-row matrices (a
// share `holes` of their entries NaN: points the pairs lack), and M x N log
// ratios when `logr` is not empty.
struct Layout {
    bool pages = false, grids = false;
    double jitter = 0, holes = 0;
    std::vector<double> logr;
};

std::vector<double> on_pages(const std::vector<double>& v, int N, double jitter)
{
    std::vector<double> all;
    for (int i = 0; i < N; ++i)
        for (double x : v) all.push_back(x + jitter * i);
    return all;
}

std::vector<double> as_rows(const std::vector<double>& grid, int N, double holes)
{
    std::vector<double> m;
    for (double x : grid) m.insert(m.end(), static_cast<std::size_t>(N), x);
    // The same entries for every call of one layout: a fixed scramble of the index.
    for (std::size_t e = 0; e < m.size(); ++e)
        if (static_cast<double>((e * 2654435761u) % 1000u) < 1000.0 * holes)
            m[e] = std::numeric_limits<double>::quiet_NaN();
    return m;
}

// With `diagnostics` (the real cores only), the diagnostics and the joint sums
// follow the outputs.
Result run(Core core, const RandomCase& c, int threads, double memory_limit = 0, Impl impl = Impl::Real,
           bool diagnostics = false, warpmc::SumsMode sums = warpmc::SumsMode::Exact, const Layout* layout = nullptr)
{
    warpmc::BufferSink sink;
    warpmc::RunOptions options;
    options.threads = threads;
    options.out = &sink;
    options.memory_limit = memory_limit;
    options.sums = sums;
    warpmc::CurveModel model = c.model();
    const int N = c.shape.N;
    const Layout none;
    const Layout& L = layout ? *layout : none;
    const std::vector<double> Emc0 = L.pages ? on_pages(c.Emc0, N, L.jitter) : c.Emc0;
    const std::vector<double> Wmc0 = L.pages ? on_pages(c.Wmc0, N, L.jitter) : c.Wmc0;
    const std::vector<double> Zmc = L.pages ? on_pages(c.Zmc, N, L.jitter) : c.Zmc;
    const std::vector<double> Wmc = L.pages ? on_pages(c.Wmc, N, L.jitter) : c.Wmc;
    const std::vector<double> S = as_rows(c.S, N, L.holes), T = as_rows(c.T, N, L.holes);
    if (L.grids && N > 0) {
        model.x.grid = S.data();
        model.x.grid_rows = N;
        model.y.grid = T.data();
        model.y.grid_rows = N;
    }
    if (!L.logr.empty()) {
        model.LogR = L.logr.data();
        model.logr_columns = N;
    }
    Result r;
    try {
        DiagnosticBuffers d(c.shape);
        const warpmc::DiagnosticsOutputs dview = d.view();
        const warpmc::DiagnosticsOutputs* diag = diagnostics ? &dview : nullptr;
        if (core == PerCurve) {
            MomentBuffers b(c.shape);
            r.flag = impl == Impl::Real
                         ? warpmc::compv(model, Zmc.data(), Wmc.data(), b.ZZmc.data(), b.WZmc.data(), options, diag,
                                         L.pages)
                         : literal::compv(model, c.Zmc.data(), c.Wmc.data(), b.ZZmc.data(), b.WZmc.data(), options);
            r.outputs = b.ZZmc;
            r.outputs.insert(r.outputs.end(), b.WZmc.begin(), b.WZmc.end());
        } else {
            SumsBuffers b(c.shape);
            warpmc::PriorDraws prior = c.prior();
            if (core == Base) prior.invSw = nullptr;  // the base model never reads it
            if (L.pages) {
                prior.Emc0 = Emc0.data();
                prior.Wmc0 = Wmc0.data();
                prior.per_curve = true;
            }
            warpmc::SumsOutputs out = b.view();
            out.diagnostics = diag;
            if (diagnostics && core == Full) d.attach_joint(out);
            const bool real = impl == Impl::Real;
            r.flag = core == Full ? (real ? warpmc::compsums : literal::compsums)(model, prior, out, options)
                                  : (real ? warpmc::compsums0 : literal::compsums0)(model, prior, out, options);
            for (const std::vector<double>* v : b.all()) r.outputs.insert(r.outputs.end(), v->begin(), v->end());
            for (int k : {6, 11, 14, 15, 16}) r.per_curve.insert(r.per_curve.end(), b.all()[k]->begin(), b.all()[k]->end());
        }
        if (diagnostics) {
            const std::vector<double> v = d.values();
            r.outputs.insert(r.outputs.end(), v.begin(), v.end());
            for (const std::vector<double>* f : {&d.loglik, &d.ess, &d.max_weight, &d.loglik_se, &d.totals})
                r.per_curve.insert(r.per_curve.end(), f->begin(), f->end());
            r.per_curve.insert(r.per_curve.end(), d.counted.begin(), d.counted.end());
            r.per_curve.insert(r.per_curve.end(), d.exact.begin(), d.exact.end());
            r.exact_flags.assign(d.exact.begin(), d.exact.end());
        }
    } catch (const std::bad_alloc&) {
        r.out_of_memory = true;
    }
    r.lines = sink.text();
    return r;
}

// Curves carried on the log scale get their sums rescaled as the shift grows,
// so they agree with the literal cores' two-pass arithmetic to rounding only:
// a few units in the last place per term. Each element is held to a relative
// bound, with a floor far below the output's scale for terms that cancel.
bool close_on_log_scale(const Result& a, const Result& b)
{
    if (a.flag != b.flag || a.out_of_memory != b.out_of_memory || a.lines != b.lines) return false;
    if (a.flag != warpmc::kCoreOk) return true;
    if (a.outputs.size() != b.outputs.size()) return false;
    double scale = 0;
    for (double v : a.outputs)
        if (std::isfinite(v)) scale = std::max(scale, std::fabs(v));
    for (std::size_t k = 0; k < a.outputs.size(); ++k) {
        const double x = a.outputs[k], y = b.outputs[k];
        if (std::isnan(x) || std::isnan(y) || std::isinf(x) || std::isinf(y)) {
            if (!(std::isnan(x) && std::isnan(y)) && x != y) return false;
            continue;
        }
        if (std::fabs(x - y) > std::max(1e-10 * std::max(std::fabs(x), std::fabs(y)), 1e-13 * scale)) return false;
    }
    return true;
}

// Whether some curve of the case was weighted on the log scale.
bool uses_log_scale(const Result& with_diagnostics)
{
    return std::any_of(with_diagnostics.exact_flags.begin(), with_diagnostics.exact_flags.end(),
                       [](double e) { return e == 0.0; });
}

bool same(const Result& a, const Result& b)
{
    if (a.flag != b.flag || a.out_of_memory != b.out_of_memory || a.lines != b.lines) return false;
    // A failed call's outputs are incomplete, and no gateway returns them.
    if (a.flag != warpmc::kCoreOk) return true;
    return a.outputs.size() == b.outputs.size() &&
           (a.outputs.empty() || std::memcmp(a.outputs.data(), b.outputs.data(), a.outputs.size() * 8) == 0);
}

// Random picks from the case's own stream.
struct Picker {
    std::mt19937_64 rng;
    int in(int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<std::uint64_t>(hi - lo + 1)); }
    bool chance(double p) { return static_cast<double>(rng() >> 11) * 0x1.0p-53 < p; }
    template <class T>
    T& of(std::vector<T>& v) { return v[static_cast<std::size_t>(in(0, static_cast<int>(v.size()) - 1))]; }
};

const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           DBL_MAX,
                           -DBL_MAX,
                           1e300,
                           -1e300,
                           DBL_MIN,
                           std::numeric_limits<double>::denorm_min(),
                           0.0,
                           -0.0,
                           1e6,
                           -800.0,
                           800.0};

// Sizes at the edges: nothing of something, one lane block more than full,
// more draws than one block, the lowest order, no grid inside a range.
CaseShape edge_shape(Picker& p, CaseShape s)
{
    switch (p.in(0, 9)) {
    case 0: s.N = 0; break;
    case 1: s.M = 0; break;
    case 2: s.nS = 0; s.nT = p.in(0, 1); break;
    case 3: s.JX = s.JY = 0; break;
    case 4: s.KX = s.KY = 0; s.JX = p.in(0, 1); break;
    case 5: s.ORS = s.ORT = 1; s.NKS = s.NKT = 0; break;
    case 6: s.N = p.in(7, 9) * 8 + p.in(-1, 1); break;       // lane blocks, full and partial
    case 7: s.M = p.in(60, 140); s.N = p.in(1, 12); break;   // several draw blocks
    case 8: s.N = 1; s.M = 1; break;
    default: s.ORS = p.in(6, 9); s.NKS = p.in(0, 12); break; // high orders, many knots
    }
    return s;
}

// One hostile change to a well-formed case, within what the gateways accept.
void perturb(Picker& p, RandomCase& c, Core core)
{
    const double special = kSpecial[p.in(0, static_cast<int>(sizeof kSpecial / sizeof kSpecial[0]) - 1)];
    std::vector<std::vector<double>*> values = {&c.S,   &c.T,   &c.X,    &c.Y,    &c.MX,   &c.MY,   &c.Cx,
                                                &c.Cy,  &c.Emc0, &c.Wmc0, &c.A,   &c.sqSw, &c.sqSe, &c.invSw,
                                                &c.Zmc, &c.Wmc, &c.RNGS, &c.RNGT, &c.TAUX0, &c.TAUY0};
    switch (p.in(0, 7)) {
    case 0: case 1: {  // a special value somewhere
        std::vector<double>& v = *values[static_cast<std::size_t>(p.in(0, static_cast<int>(values.size()) - 1))];
        if (!v.empty()) p.of(v) = special;
        break;
    }
    case 2: {  // reference knots out of order, tied, on an end or outside
        std::vector<double>& tau = p.chance(0.5) ? c.TAUX0 : c.TAUY0;
        const std::vector<double>& rng = &tau == &c.TAUX0 ? c.RNGS : c.RNGT;
        if (tau.empty()) break;
        const int how = p.in(0, 3);
        if (how == 0 && tau.size() > 1) std::swap(tau.front(), tau.back());
        else if (how == 1 && tau.size() > 1) tau[1] = tau[0];
        else if (how == 2) p.of(tau) = rng[static_cast<std::size_t>(p.in(0, 1))];
        else p.of(tau) = rng[1] + 0.5;
        break;
    }
    case 3: {  // a range with lo >= hi, or an end that is not finite
        std::vector<double>& rng = p.chance(0.5) ? c.RNGS : c.RNGT;
        const int how = p.in(0, 2);
        if (how == 0) std::swap(rng[0], rng[1]);
        else if (how == 1) rng[1] = rng[0];
        else p.of(rng) = special;
        break;
    }
    case 4: {  // variances at the ends of the normal range
        const double extremes[] = {DBL_MIN, DBL_MAX, 1e-300, 1e300, 1e-12};
        (p.chance(0.5) ? c.S2X : c.S2Y) = extremes[p.in(0, 4)];
        break;
    }
    case 5: {  // a draw whose warping coordinates overflow or underflow
        std::vector<double>& d = core == PerCurve ? (p.chance(0.5) ? c.Zmc : c.Wmc) : (p.chance(0.5) ? c.Emc0 : c.Wmc0);
        if (!d.empty()) p.of(d) = p.chance(0.5) ? 1e6 : -1e6;
        break;
    }
    case 6:  // data far off scale
        warpmc_test::scale_units(c, p.chance(0.5) ? 0x1.0p-300 : 0x1.0p+300);
        break;
    default: {  // every curve value NaN or the grid all outside its range
        if (p.chance(0.5)) for (double& x : c.X) x = std::numeric_limits<double>::quiet_NaN();
        else for (double& s : c.S) s = c.RNGS[1] + 1.0;
        break;
    }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const long cases = argc > 1 ? std::atol(argv[1]) : 600;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    // A third argument starts at that case, so that a reported case runs alone.
    const long first = argc > 3 ? std::atol(argv[3]) : 0;
    long ok = 0, failed = 0, out_of_memory = 0, checked = 0, to_rounding = 0, holes_to_rounding = 0, holes_apart = 0;
    for (long i = first; i < first + cases; ++i) {
        Picker p{std::mt19937_64(seed * 1000003u + static_cast<std::uint64_t>(i))};
        const Core core = static_cast<Core>(i % 3);
        CaseShape s = warpmc_test::random_shape(p.rng);
        if (p.chance(0.4)) s = edge_shape(p, s);
        if (core == Base) s.KX = s.KY = 0;
        RandomCase c = warpmc_test::make_case(s, p.rng());
        const int changes = p.chance(0.5) ? p.in(1, 3) : 0;
        for (int k = changes; k > 0; --k) perturb(p, c, core);

        const Result one = run(core, c, 1);
        if (one.out_of_memory || (one.flag != warpmc::kCoreOk && one.flag != warpmc::kCoreFailed)) {
            std::fprintf(stderr, "case %ld (%s): flag %d%s\n", i, kCoreNames[core], one.flag,
                         one.out_of_memory ? ", out of memory without a limit" : "");
            return 1;
        }
        (one.flag == warpmc::kCoreOk ? ok : failed) += 1;
        if (changes == 0) {
            ++checked;
            const Result literal = run(core, c, 1, 0, Impl::Literal);
            bool agrees = same(literal, one);
            if (!agrees && uses_log_scale(run(core, c, 1, 0, Impl::Real, true)) && close_on_log_scale(literal, one)) {
                agrees = true;
                ++to_rounding;
            }
            if (!agrees) {
                std::fprintf(stderr, "case %ld (%s): the results differ from the literal cores'\n", i,
                             kCoreNames[core]);
                return 1;
            }
        }
        const int threads = p.in(2, 6);
        const Result again = run(core, c, threads), repeated = run(core, c, threads);
        if (!same(again, one) || !same(repeated, one)) {
            std::fprintf(stderr, "case %ld (%s): %d threads, or a repeated call, differ from 1 thread\n", i,
                         kCoreNames[core], threads);
            return 1;
        }
        // The diagnostics change no other output, and depend on no thread count.
        const Result diag_one = run(core, c, 1, 0, Impl::Real, true),
                     diag_again = run(core, c, threads, 0, Impl::Real, true);
        Result prefix = diag_one;
        prefix.outputs.resize(std::min(prefix.outputs.size(), one.outputs.size()));
        if (!same(prefix, one) || !same(diag_again, diag_one)) {
            std::fprintf(stderr, "case %ld (%s): with the diagnostics, the outputs differ, or %d threads differ from 1\n",
                         i, kCoreNames[core], threads);
            return 1;
        }
        // A limit below what the call needs ends it with std::bad_alloc, and
        // one above changes nothing.
        const double limit = p.chance(0.5) ? 8.0 * p.in(1, 4096) : 1.0;
        const Result limited = run(core, c, p.in(1, 4), limit);
        if (limited.out_of_memory) ++out_of_memory;
        else if (!same(limited, one)) {
            std::fprintf(stderr, "case %ld (%s): a memory limit of %g bytes changes the results\n", i,
                         kCoreNames[core], limit);
            return 1;
        }
        // Draws and grids of each pair's own with the same draws and grid for
        // every pair, and log ratios of 0: the outputs of the shared call, bit
        // for bit (the lines are the one-pair calls', so N times as many),
        // except where a curve is on the log scale: the shared call computes
        // such a curve again with its whole lane block's final weights, a
        // one-pair call with its own, so the two agree to rounding there.
        // Then ratios with -inf and pages that differ: the same bytes and
        // lines for any number of threads, with the diagnostics.
        if (c.shape.N > 0) {
            Layout same_draws;
            same_draws.pages = p.chance(0.7);
            same_draws.grids = !same_draws.pages || p.chance(0.5);
            if (p.chance(0.5)) same_draws.logr.assign(static_cast<std::size_t>(c.shape.N) * c.shape.M, 0.0);
            Result own = run(core, c, threads, 0, Impl::Real, false, warpmc::SumsMode::Exact, &same_draws);
            own.lines = one.lines;  // the one-pair calls write N times as many: not compared here
            const bool agrees = same(own, one) || (!own.out_of_memory && own.flag == one.flag &&
                                                   uses_log_scale(diag_one) && close_on_log_scale(one, own));
            if (!agrees) {
                std::fprintf(stderr, "case %ld (%s): the same draws (%d) or grid (%d) for every pair differ from "
                                     "the shared ones\n", i, kCoreNames[core], same_draws.pages, same_draws.grids);
                return 1;
            }
            Layout varied = same_draws;
            varied.jitter = p.chance(0.5) ? 1e-3 : 0.0;
            varied.holes = p.chance(0.5) ? 0.3 : 0.0;
            varied.logr.resize(static_cast<std::size_t>(c.shape.N) * c.shape.M);
            for (double& r : varied.logr) r = p.chance(0.1) ? -HUGE_VAL : p.chance(0.05) ? 750.0 : 0.5 * p.in(-8, 8);
            const Result v1 = run(core, c, 1, 0, Impl::Real, true, warpmc::SumsMode::Exact, &varied);
            const Result vt = run(core, c, threads, 0, Impl::Real, true, warpmc::SumsMode::Aggregated, &varied);
            // Shared draws on one grid with every pair's row the same, but
            // for NaN where pairs lack points: the aggregated mode sums them
            // as on a shared grid, each pair over its own points, with the
            // exact mode's flag, lines and per-curve outputs, and its own sums
            // the same bytes for any number of threads. Otherwise it runs
            // exact. Where a curve is on the log scale, the shared call may
            // compute a curve again with its lane block (the reason given
            // above), and its per-curve outputs are then not held to the
            // one-pair calls': they agree to rounding, except where a one-pair
            // call's running weights lost every draw that counts (log-weights
            // so large in magnitude that e^-200 of the largest is below its
            // rounding), which the final weights computed again do not.
            bool steady = same(vt, v1);
            if (varied.grids && !varied.pages && core != PerCurve) {
                const Result va = run(core, c, 1, 0, Impl::Real, true, warpmc::SumsMode::Aggregated, &varied);
                const bool bits = va.per_curve.size() == v1.per_curve.size() &&
                                  (v1.per_curve.empty() || std::memcmp(va.per_curve.data(), v1.per_curve.data(),
                                                                       v1.per_curve.size() * 8) == 0);
                Result pa = va, p1 = v1;
                pa.outputs = va.per_curve;
                p1.outputs = v1.per_curve;
                const bool log_scale = !bits && uses_log_scale(v1);
                if (log_scale) ++(close_on_log_scale(pa, p1) ? holes_to_rounding : holes_apart);
                steady = same(vt, va) && va.flag == v1.flag && va.lines == v1.lines &&
                         (v1.flag != warpmc::kCoreOk || bits || log_scale);
            }
            if (v1.out_of_memory || (v1.flag != warpmc::kCoreOk && v1.flag != warpmc::kCoreFailed) || !steady) {
                std::fprintf(stderr, "case %ld (%s): per-pair draws or grids with log ratios differ between 1 and "
                                     "%d threads\n", i, kCoreNames[core], threads);
                return 1;
            }
        }
        // The aggregated summation mode: the same flag, lines and per-curve
        // outputs as the exact mode, and the same bytes for any number of
        // threads and any memory limit that it fits in.
        if (core == PerCurve) continue;
        const auto A = warpmc::SumsMode::Aggregated;
        const Result agg = run(core, c, 1, 0, Impl::Real, true, A);
        const Result agg_threads = run(core, c, threads, 0, Impl::Real, true, A);
        const Result agg_limited = run(core, c, p.in(1, 4), limit, Impl::Real, true, A);
        const std::vector<double>& want = diag_one.per_curve;
        const bool agrees = agg.flag == one.flag && !agg.out_of_memory && agg.lines == one.lines &&
                            (one.flag != warpmc::kCoreOk ||
                             (agg.per_curve.size() == want.size() &&
                              (want.empty() || std::memcmp(agg.per_curve.data(), want.data(), want.size() * 8) == 0)));
        if (!agrees || !same(agg_threads, agg) || (!agg_limited.out_of_memory && !same(agg_limited, agg))) {
            std::fprintf(stderr, "case %ld (%s): the aggregated mode differs from the exact mode, between thread "
                                 "counts or under a memory limit\n", i, kCoreNames[core]);
            return 1;
        }
    }
    std::printf("core_driver: %ld cases: %ld succeeded, %ld failed as expected, %ld ran out of memory, %ld matched "
                "the literal cores (%ld of them to rounding, on the log scale); aggregated calls with missing points "
                "on the log scale: %ld matched the one-pair calls to rounding, %ld did not\n", cases, ok, failed,
                out_of_memory, checked, to_rounding, holes_to_rounding, holes_apart);
    if (cases >= 100 && (ok == 0 || failed == 0 || checked == 0)) {
        std::fprintf(stderr, "core_driver: with %ld cases, some must succeed, some fail and some match the literal "
                     "cores\n", cases);
        return 1;
    }
    return 0;
}
