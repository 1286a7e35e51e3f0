#include "engine/setup.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "numerics/bspl2.h"
#include "numerics/jupp2.h"

namespace warpmc {

std::vector<double> equally_spaced_knots(double a, double b, int nk)
{
    std::vector<double> knots(static_cast<std::size_t>(nk) + 2);
    const double r = 1.0 / static_cast<double>(nk + 1);
    double k = 0.0;
    for (double& knot : knots) {
        knot = (k * (b - a)) * r + a;
        k = k + 1.0;
    }
    return knots;
}

namespace {

void build_spline_rows(AxisSetup& s)
{
    const int order = s.axis->order;
    const int nbrk = static_cast<int>(s.knots.size());
    SplineRows& rows = s.rows;
    rows.order = order;
    rows.first.assign(kCandidates, -1);
    rows.values.assign(static_cast<std::size_t>(kCandidates) * order, 0.0);
    if (!s.warp || order < 1) return;

    const int L = nbrk + 2 * (order - 1);
    std::vector<double>& tt = s.augmented;
    tt.assign(static_cast<std::size_t>(L), 0.0);
    std::vector<double> dr(static_cast<std::size_t>(order)), dl(dr.size());
    bspline_augmented_knots(s.knots.data(), nbrk, order, tt.data());
    for (int r = 0; r < kCandidates; ++r) {
        const double x = (r < kWarpGridSize) ? s.warp->grid()[r] : s.hi;
        rows.first[r] = bspline_row(x, order, tt.data(), L, rows.values.data() + static_cast<std::ptrdiff_t>(r) * order,
                                    dr.data(), dl.data());
    }
}

// Lane blocks [b0, b1) of one axis. Point by point: each point's values are
// a stretch of a column of the curves, read in order, and eight curves fill a
// cache line of their block.
void copy_lanes(AxisSetup& s, int N, int b0, int b1)
{
    const std::ptrdiff_t n = s.n_kept();
    const double* curves = s.axis->curves;
    const double* holes = s.axis->holes;
    const int i0 = b0 * kLanes, i1 = b1 * kLanes, last = std::min(N, i1);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(s.kept_at[static_cast<std::size_t>(j)]) * N;
        const double* column = curves + at;
        for (int i = i0; i < i1; ++i) {
            const int b = i / kLanes, l = i % kLanes;
            const std::size_t e = static_cast<std::size_t>((static_cast<std::ptrdiff_t>(b) * n + j) * kLanes + l);
            if (!holes) {
                s.lanes[e] = i < last ? column[i] : 0.0;
                continue;
            }
            // A point the curve lacks: its value is not read.
            const bool has = i < last && !std::isnan(holes[at + i]);
            s.lanes[e] = has ? column[i] : 0.0;
            s.has[e] = has ? 1.0 : 0.0;
        }
    }
}

std::uint64_t bits_of(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Times in ascending order, equal values of different bits (0 and -0) apart.
bool time_before(double a, double b) { return a < b || (a == b && bits_of(a) < bits_of(b)); }

// The kept points of every curve of an axis with a grid per curve, the
// distinct kept times of all of them in `kept`, and each lane block's
// entries (CurveGrids).
void build_curve_grids(const CurveAxis& axis, int N, AxisSetup& s)
{
    s.per_curve = true;
    CurveGrids& g = s.grids;
    const std::ptrdiff_t rows = N;
    auto time = [&](int i, int k) { return axis.grid[i + k * rows]; };
    auto in_range = [&](double t) { return s.lo <= t && t <= s.hi; };
    g.count.assign(static_cast<std::size_t>(N), 0);
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < axis.n; ++k)
            if (in_range(time(i, k))) {
                s.kept.push_back(time(i, k));
                ++g.count[static_cast<std::size_t>(i)];
            }
    // The distinct times, sorted to be found; `kept` then takes them in the
    // order the lane blocks' entries first meet them, so that a lane block's
    // times lie together in every draw's arrays. (The warping lookup takes
    // its points in any order.)
    std::vector<double> times = s.kept;
    std::sort(times.begin(), times.end(), time_before);
    times.erase(std::unique(times.begin(), times.end(), [](double a, double b) { return bits_of(a) == bits_of(b); }),
                times.end());
    std::vector<int> kept_index(times.size(), -1);
    s.kept.clear();
    auto index_of = [&](double t) {
        const std::size_t at =
            static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t, time_before) - times.begin());
        if (kept_index[at] < 0) {
            kept_index[at] = static_cast<int>(s.kept.size());
            s.kept.push_back(t);
        }
        return kept_index[at];
    };
    const int blocks = (N + kLanes - 1) / kLanes;
    g.entry_at.assign(1, 0);
    std::vector<std::pair<int, int>> entries;  // (column, index in kept)
    for (int b = 0; b < blocks; ++b) {
        const int i0 = b * kLanes, i1 = std::min(N, i0 + kLanes);
        entries.clear();
        for (int i = i0; i < i1; ++i)
            for (int k = 0; k < axis.n; ++k)
                if (in_range(time(i, k))) entries.emplace_back(k, index_of(time(i, k)));
        std::sort(entries.begin(), entries.end());
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        const std::size_t e0 = g.entry_at.back();
        g.entry_at.push_back(e0 + entries.size());
        for (const auto& e : entries) g.entries.push_back(e.second);
        g.entry_column.resize(g.entry_at.back() * kLanes, -1);
        for (int i = i0; i < i1; ++i)
            for (int k = 0; k < axis.n; ++k) {
                if (!in_range(time(i, k))) continue;
                const std::pair<int, int> key{k, index_of(time(i, k))};
                const std::size_t e =
                    e0 + static_cast<std::size_t>(std::lower_bound(entries.begin(), entries.end(), key) - entries.begin());
                g.entry_column[e * kLanes + static_cast<std::size_t>(i - i0)] = k;
            }
    }
}

void build_axis(const CurveAxis& axis, int N, AxisSetup& s)
{
    s.knots = equally_spaced_knots(s.lo, s.hi, axis.nknots);

    if (axis.grid_rows > 0) {
        build_curve_grids(axis, N, s);
    } else {
        for (int k = 0; k < axis.n; ++k) {
            const double t = axis.grid[k];
            if (s.lo <= t && t <= s.hi) {
                s.kept.push_back(t);
                s.kept_at.push_back(k);
            }
        }
    }

    // The reference knots checked against themselves: the checks a draw's knots
    // can pass exactly when these pass.
    NullSink quiet;
    s.warpable = warp_check_knots(axis.tau0, axis.tau0, s.lo, s.hi, axis.J, quiet) == 0;
    if (s.warpable) s.warp = std::make_shared<const WarpTable>(axis.tau0, s.lo, s.hi, axis.J);

    build_spline_rows(s);
}

int mean_coordinates(const CurveAxis& axis, AxisSetup& s, LineSink& out)
{
    // Only the address is kept, so the model must outlive the setup.
    s.axis = &axis;
    s.lo = axis.rng[0];
    s.hi = axis.rng[1];
    s.phi0.assign(static_cast<std::size_t>(axis.J), 0.0);
    if (jupp2(axis.tau0, s.lo, s.hi, "direct", s.phi0.data(), 1, axis.J, out) != 0) return kCoreFailed;
    s.mu.assign(static_cast<std::size_t>(axis.K) + axis.J, 0.0);
    std::copy(s.phi0.begin(), s.phi0.end(), s.mu.begin() + axis.K);
    return kCoreOk;
}

}  // namespace

int build_setup(const CurveModel& model, LineSink& out, Setup& setup)
{
    setup.N = model.N;
    setup.M = model.M;
    setup.blocks = (model.N + kLanes - 1) / kLanes;
    setup.logr = LogRatios{model.LogR, model.M, model.N, model.logr_columns};
    if (mean_coordinates(model.x, setup.x, out) != kCoreOk) return kCoreFailed;
    if (mean_coordinates(model.y, setup.y, out) != kCoreOk) return kCoreFailed;
    build_axis(model.x, model.N, setup.x);
    build_axis(model.y, model.N, setup.y);
    return kCoreOk;
}

namespace {

void copy_axis_tables(const AxisSetup& from, const CurveAxis& axis, AxisSetup& s)
{
    s.axis = &axis;
    s.lo = from.lo;
    s.hi = from.hi;
    s.phi0 = from.phi0;
    s.mu = from.mu;
    s.knots = from.knots;
    s.kept = from.kept;
    s.kept_at = from.kept_at;
    s.warpable = from.warpable;
    s.warp = from.warp;
    s.rows = from.rows;
    s.augmented = from.augmented;
}

}  // namespace

void copy_setup_tables(const Setup& tables, const CurveModel& model, Setup& setup)
{
    setup.N = model.N;
    setup.M = model.M;
    setup.blocks = (model.N + kLanes - 1) / kLanes;
    setup.logr = LogRatios{model.LogR, model.M, model.N, model.logr_columns};
    copy_axis_tables(tables.x, model.x, setup.x);
    copy_axis_tables(tables.y, model.y, setup.y);
}

namespace {

// The values of an axis with a grid per curve at its lane blocks' points and
// entries, and the entries' masks.
void copy_curve_grids(AxisSetup& s, int N)
{
    CurveGrids& g = s.grids;
    const double* curves = s.axis->curves;
    g.entry_values = AlignedDoubles(g.entry_column.size());
    g.entry_mask = AlignedDoubles(g.entry_column.size());
    const std::ptrdiff_t rows = N;
    const std::uint64_t ones = ~std::uint64_t{0};
    double every_bit;
    std::memcpy(&every_bit, &ones, sizeof every_bit);
    // Lane l of block b is curve b kLanes + l.
    for (std::size_t b = 0; b + 1 < g.entry_at.size(); ++b)
        for (std::size_t e = g.entry_at[b]; e < g.entry_at[b + 1]; ++e)
            for (int l = 0; l < kLanes; ++l) {
                const std::size_t p = e * kLanes + static_cast<std::size_t>(l);
                const int c = g.entry_column[p];
                if (c < 0) continue;
                g.entry_values[p] = curves[static_cast<std::ptrdiff_t>(b) * kLanes + l + c * rows];
                g.entry_mask[p] = every_bit;
            }
}

}  // namespace

void copy_curves(Setup& setup, WorkerPool& pool)
{
    AxisSetup* axes[2] = {&setup.x, &setup.y};
    std::size_t values = 0;
    for (AxisSetup* s : axes) {
        if (s->per_curve) {
            copy_curve_grids(*s, setup.N);
            continue;
        }
        s->lanes = AlignedDoubles(static_cast<std::size_t>(setup.blocks) * static_cast<std::size_t>(s->n_kept()) * kLanes,
                                  Unset{});
        values += s->lanes.size();
        if (!s->has_holes()) continue;
        s->has = AlignedDoubles(s->lanes.size(), Unset{});
        values += s->has.size();
        s->points.assign(static_cast<std::size_t>(setup.N), 0);
        for (int j = 0; j < s->n_kept(); ++j) {
            const double* column = s->axis->holes + static_cast<std::ptrdiff_t>(s->kept_at[static_cast<std::size_t>(j)]) * setup.N;
            for (int i = 0; i < setup.N; ++i) s->points[static_cast<std::size_t>(i)] += !std::isnan(column[i]);
        }
    }
    // Ranges of lane blocks, each with its own pages, first touched by the
    // thread that fills them; both axes per range.
    const int ranges = parallel_ranges(values, setup.blocks, pool.threads());
    pool.run(ranges, [&](int r, int) {
        for (AxisSetup* s : axes) {
            if (s->n_kept() == 0 || s->per_curve) continue;  // no values, and no address to offset
            copy_lanes(*s, setup.N, setup.blocks * r / ranges, setup.blocks * (r + 1) / ranges);
        }
    });
}

}  // namespace warpmc
