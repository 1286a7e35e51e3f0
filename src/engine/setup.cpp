#include "engine/setup.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

void build_axis(const CurveAxis& axis, AxisSetup& s)
{
    s.knots = equally_spaced_knots(s.lo, s.hi, axis.nknots);

    for (int k = 0; k < axis.n; ++k) {
        const double t = axis.grid[k];
        if (s.lo <= t && t <= s.hi) {
            s.kept.push_back(t);
            s.kept_at.push_back(k);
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
    build_axis(model.x, setup.x);
    build_axis(model.y, setup.y);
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

void copy_curves(Setup& setup, WorkerPool& pool)
{
    AxisSetup* axes[2] = {&setup.x, &setup.y};
    std::size_t values = 0;
    for (AxisSetup* s : axes) {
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
            if (s->n_kept() == 0) continue;  // no values, and no address to offset
            copy_lanes(*s, setup.N, setup.blocks * r / ranges, setup.blocks * (r + 1) / ranges);
        }
    });
}

}  // namespace warpmc
