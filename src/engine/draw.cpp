#include "engine/draw.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/aligned.h"
#include "engine/linalg.h"
#include "numerics/bspl2.h"
#include "numerics/jupp2.h"
#include "numerics/warp_exact.h"
#include "numerics/warp_search.h"

namespace warpmc {
namespace {

void init_axis(const AxisSetup& s, AxisDraw& a, Slab& slab)
{
    const CurveAxis& axis = *s.axis;
    a.phi = slab.take<double>(static_cast<std::size_t>(axis.J), Unset{});
    a.tau = slab.take<double>(a.phi.size(), Unset{});
    a.rows = slab.take<int>(static_cast<std::size_t>(s.n_kept()), Unset{});
    a.u = slab.take<double>(static_cast<std::size_t>(axis.Q), Unset{});
    a.coef = slab.take<double>(a.u.size(), Unset{});
    a.mu = slab.take<double>(static_cast<std::size_t>(s.n_kept()), Unset{});
    if (s.exact_inverse) {
        a.warped = slab.take<double>(static_cast<std::size_t>(s.n_kept()), Unset{});
        a.own_rows.order = s.rows.order;
        a.own_rows.first.assign(static_cast<std::size_t>(s.n_kept()), -1);
        a.own_rows.values.assign(static_cast<std::size_t>(s.n_kept()) * std::max(s.rows.order, 0), 0.0);
    }
}

void deviations(const SlabArray<double>& effect, const std::vector<double>& mean, SlabArray<double>& dev)
{
    for (std::size_t k = 0; k < effect.size(); ++k) dev[k] = effect[k] - mean[k];
}

// Warping knots of the draw from its coordinates (never fails).
void warping_knots(const AxisSetup& s, const double* effect, AxisDraw& a)
{
    const CurveAxis& axis = *s.axis;
    // The warping coordinates follow the K amplitude effects: with K = 3 and J = 2 they are
    // effect[3] and effect[4].
    for (int j = 0; j < axis.J; ++j) a.phi[j] = effect[axis.K + j];
    NullSink none;  // the inverse map writes nothing
    jupp2(a.phi.data(), s.lo, s.hi, "inverse", a.tau.data(), 1, axis.J, none);
}

// With the exact inverse: each kept point solved on its Hermite piece from the
// table's index in a.rows, its design row computed at the solution, and
// a.rows pointing at it. A warp with a jump (tied reference knots, where the
// slopes are not finite) has no exact inverse: its points keep the table's.
void exact_rows(const AxisSetup& s, AxisDraw& a)
{
    const int n = s.n_kept();
    const WarpNodes nodes(*s.warp, a.tau.data());
    if (nodes.finite()) {
        warp_inverse_exact(*s.warp, nodes, s.kept.data(), a.rows.data(), n, a.warped.data());
    } else {
        for (int j = 0; j < n; ++j) {
            const int D = a.rows[static_cast<std::size_t>(j)];
            a.warped[static_cast<std::size_t>(j)] = D == kWarpAboveGrid ? s.hi : s.warp->grid()[D];
        }
    }
    SplineRows& own = a.own_rows;
    const int order = own.order;
    if (order < 1) {
        for (int j = 0; j < n; ++j) a.rows[static_cast<std::size_t>(j)] = j;
        return;
    }
    // The recurrence's two work arrays, on the stack for the usual orders.
    constexpr int kStackOrder = 32;
    double small[2 * kStackOrder];
    std::vector<double> large(order > kStackOrder ? 2 * static_cast<std::size_t>(order) : 0);
    double* work = order > kStackOrder ? large.data() : small;
    const int L = static_cast<int>(s.augmented.size());
    for (int j = 0; j < n; ++j) {
        double* b = own.values.data() + static_cast<std::ptrdiff_t>(j) * order;
        own.first[static_cast<std::size_t>(j)] =
            bspline_row(a.warped[static_cast<std::size_t>(j)], order, s.augmented.data(), L, b, work, work + order);
        a.rows[static_cast<std::size_t>(j)] = j;
    }
}

// Warped kept grid as candidate rows (or, with the exact inverse, rows of the
// draw's own); kCoreFailed after a failed knot check.
int warp_grid_points(const AxisSetup& s, AxisDraw& a, LineSink& out)
{
    const CurveAxis& axis = *s.axis;
    if (warp_check_knots(a.tau.data(), axis.tau0, s.lo, s.hi, axis.J, out) != 0) return kCoreFailed;
    // Passing the checks implies reference knots strictly inside and
    // nondecreasing, so the table exists.
    // The table is needed only here: on the stack, so that the many draws in
    // flight do not each hold one.
    double hg[kWarpGridSize];
    s.warp->tabulate(a.tau.data(), hg);
    const WarpLookup lookup(hg);
    lookup.indices(s.kept.data(), s.n_kept(), a.rows.data());
    if (s.exact_inverse) exact_rows(s, a);
    return kCoreOk;
}

// The warping of one curve family in the draws a[q] whose bit q is set in
// `ok` (their knots checked), kWarpLanes at most: the Fritsch-Carlson slopes
// of all of them at once, one draw per lane, then each draw's table from its
// slopes and its lookups, so that its rows are what warp_grid_points gives
// it. A draw whose nodes or slopes are not all finite (tied reference knots)
// is tabulated as tabulate does it, over every node.
void warp_lanes(const AxisSetup& s, AxisDraw* const* a, unsigned ok, LaneStageWork& work)
{
    const WarpTable& table = *s.warp;
    const int nk = table.knots(), nodes = nk + 2, n = s.n_kept();
    double* x = work.x.data();
    x[0] = table.lo();
    std::copy(table.reference(), table.reference() + nk, x + 1);
    x[nodes - 1] = table.hi();
    // Lanes without a draw to warp take the knots of one that has, so that
    // every lane computes on the values of a warping function.
    int donor = 0;
    while (!(ok & (1u << donor))) ++donor;
    double* w = work.w.data();
    for (int l = 0; l < kWarpLanes; ++l) {
        const AxisDraw& d = *a[(ok & (1u << l)) ? l : donor];
        w[l] = table.lo();
        for (int j = 0; j < nk; ++j) w[(j + 1) * kWarpLanes + l] = d.tau[static_cast<std::size_t>(j)];
        w[(nodes - 1) * kWarpLanes + l] = table.hi();
    }
    double* mt = work.mt.data();
    warp_kernels().fc_slopes_lanes(x, nodes, w, mt);
    double* hg = work.table.data();
    double* wl = work.lane_w.data();
    double* ml = work.lane_mt.data();
    for (int l = 0; l < kWarpLanes; ++l) {
        if (!(ok & (1u << l))) continue;
        bool finite = true;
        for (int k = 0; k < nodes; ++k) {
            wl[k] = w[k * kWarpLanes + l];
            ml[k] = mt[k * kWarpLanes + l];
            finite = finite && std::isfinite(wl[k]) && std::isfinite(ml[k]);
        }
        if (finite) table.tabulate_finite(wl, ml, hg);
        else table.tabulate(a[l]->tau.data(), hg);
        WarpLookup(hg).indices(s.kept.data(), n, a[l]->rows.data());
        if (s.exact_inverse) exact_rows(s, *a[l]);
    }
}

void coefficients(const AxisSetup& s, const double* effect, AxisDraw& a)
{
    const CurveAxis& axis = *s.axis;
    matvec(axis.comps, axis.Q, axis.K, effect, a.u.data());
    for (int c = 0; c < axis.Q; ++c) a.coef[c] = a.u[c] + axis.mean[c];
}

// The mean curve at the kept points: each point's design row times the
// coefficients over its band, summed in ascending order from 0 (0 for a row
// of zeros). ORD is the order, for a sum of fixed length, or 0 for any.
template <int ORD>
void mean_at_points(const SplineRows& rows, const int* row_of_point, int points, const double* coef, double* mu)
{
    const int order = ORD > 0 ? ORD : rows.order;
    for (int j = 0; j < points; ++j) {
        const int r = row_of_point[j];
        const int first = rows.first[r];
        double sum = 0.0;
        if (first >= 0) {
            const double* b = rows.row(r);
            for (int o = 0; o < order; ++o) sum = sum + b[o] * coef[first + o];
        }
        mu[j] = sum;
    }
}

#if defined(__GNUC__)
typedef double Band4 __attribute__((vector_size(4 * sizeof(double))));

// mean_at_points<4> with a row's band and its coefficients as vectors of
// four: the four products at once, then summed in ascending order from 0.
void mean_at_cubic_points(const SplineRows& rows, const int* row_of_point, int points, const double* coef, double* mu)
{
    for (int j = 0; j < points; ++j) {
        const int r = row_of_point[j];
        const int first = rows.first[r];
        double sum = 0.0;
        if (first >= 0) {
            Band4 b, c;
            std::memcpy(&b, rows.row(r), sizeof b);
            std::memcpy(&c, coef + first, sizeof c);
            const Band4 t = b * c;
            sum = sum + t[0];
            sum = sum + t[1];
            sum = sum + t[2];
            sum = sum + t[3];
        }
        mu[j] = sum;
    }
}
#endif

void mean_curve(const AxisSetup& s, const double* effect, AxisDraw& a)
{
    coefficients(s, effect, a);
    const int* rows = a.rows.data();
    const SplineRows& design = rows_of(s, a);
    switch (s.rows.order) {
    case 3: mean_at_points<3>(design, rows, s.n_kept(), a.coef.data(), a.mu.data()); break;
#if defined(__GNUC__)
    case 4: mean_at_cubic_points(design, rows, s.n_kept(), a.coef.data(), a.mu.data()); break;
#else
    case 4: mean_at_points<4>(design, rows, s.n_kept(), a.coef.data(), a.mu.data()); break;
#endif
    case 5: mean_at_points<5>(design, rows, s.n_kept(), a.coef.data(), a.mu.data()); break;
    default: mean_at_points<0>(design, rows, s.n_kept(), a.coef.data(), a.mu.data()); break;
    }
}

}  // namespace

void init_draw(const Setup& setup, Draw& draw, Slab& slab, bool axes)
{
    draw.w = slab.take<double>(setup.x.mu.size(), Unset{});
    draw.v = slab.take<double>(setup.y.mu.size(), Unset{});
    draw.d = slab.take<double>(draw.w.size(), Unset{});
    draw.dv = slab.take<double>(draw.v.size(), Unset{});
    if (axes) init_axes(setup, draw.x, draw.y, slab);
}

void init_axes(const Setup& setup, AxisDraw& x, AxisDraw& y, Slab& slab)
{
    init_axis(setup.x, x, slab);
    init_axis(setup.y, y, slab);
}

// A draw's deviations from the means and the knots of its two warping
// functions, from its effects.
static void draw_knots(const Setup& setup, Draw& draw)
{
    deviations(draw.w, setup.x.mu, draw.d);
    deviations(draw.v, setup.y.mu, draw.dv);
    warping_knots(setup.x, draw.w.data(), draw.x);
    warping_knots(setup.y, draw.v.data(), draw.y);
}

int run_draw_stage(const Setup& setup, Draw& draw, bool write_lines)
{
    draw.lines.clear();
    NullSink none;
    LineSink& out = write_lines ? static_cast<LineSink&>(draw.lines) : none;

    draw_knots(setup, draw);
    draw.status = kCoreFailed;
    if (warp_grid_points(setup.x, draw.x, out) != kCoreOk) return draw.status;
    if (warp_grid_points(setup.y, draw.y, out) != kCoreOk) return draw.status;
    bspl2_line(0, out);
    bspl2_line(0, out);
    mean_curve(setup.x, draw.w.data(), draw.x);
    mean_curve(setup.y, draw.v.data(), draw.y);
    draw.status = kCoreOk;
    return draw.status;
}

void LaneStageWork::reserve(const Setup& setup)
{
    int nodes = 2;
    for (const AxisSetup* s : {&setup.x, &setup.y}) nodes = std::max(nodes, s->axis->J + 2);
    x.resize(static_cast<std::size_t>(nodes));
    w.resize(static_cast<std::size_t>(nodes) * kWarpLanes);
    mt.resize(w.size());
    lane_w.resize(x.size());
    lane_mt.resize(x.size());
    table.resize(kWarpGridSize);
}

int run_draw_stages(const Setup& setup, Draw* const* draws, int count, bool write_lines, LaneStageWork& work)
{
    NullSink none;
    unsigned ok = 0;
    AxisDraw *x[kWarpLanes], *y[kWarpLanes];
    for (int q = 0; q < kWarpLanes; ++q) {
        Draw& draw = *draws[q < count ? q : 0];
        x[q] = &draw.x;
        y[q] = &draw.y;
    }
    for (int q = 0; q < count; ++q) {
        Draw& draw = *draws[q];
        draw.lines.clear();
        LineSink& out = write_lines ? static_cast<LineSink&>(draw.lines) : none;
        draw_knots(setup, draw);
        draw.status = kCoreFailed;
        if (warp_check_knots(draw.x.tau.data(), setup.x.axis->tau0, setup.x.lo, setup.x.hi, setup.x.axis->J, out) != 0)
            continue;
        if (warp_check_knots(draw.y.tau.data(), setup.y.axis->tau0, setup.y.lo, setup.y.hi, setup.y.axis->J, out) != 0)
            continue;
        ok |= 1u << q;
    }
    if (ok) {
        warp_lanes(setup.x, x, ok, work);
        warp_lanes(setup.y, y, ok, work);
    }
    for (int q = 0; q < count; ++q) {
        if (!(ok & (1u << q))) continue;
        Draw& draw = *draws[q];
        LineSink& out = write_lines ? static_cast<LineSink&>(draw.lines) : none;
        bspl2_line(0, out);
        bspl2_line(0, out);
        mean_curve(setup.x, draw.w.data(), draw.x);
        mean_curve(setup.y, draw.v.data(), draw.y);
        draw.status = kCoreOk;
    }
    return ok == (1u << count) - 1 ? kCoreOk : kCoreFailed;
}

bool warping_knots_pass(const Setup& setup, Draw& draw)
{
    NullSink none;
    warping_knots(setup.x, draw.w.data(), draw.x);
    warping_knots(setup.y, draw.v.data(), draw.y);
    for (const auto& [s, a] : {std::pair{&setup.x, &draw.x}, std::pair{&setup.y, &draw.y}})
        if (warp_check_knots(a->tau.data(), s->axis->tau0, s->lo, s->hi, s->axis->J, none) != 0) return false;
    return true;
}

void draw_from_rows(const Setup& setup, Draw& draw, bool mean_curves)
{
    deviations(draw.w, setup.x.mu, draw.d);
    deviations(draw.v, setup.y.mu, draw.dv);
    if (mean_curves) {
        mean_curve(setup.x, draw.w.data(), draw.x);
        mean_curve(setup.y, draw.v.data(), draw.y);
    } else {
        // This branch leaves the mean curves in mu untouched, so they may belong to an earlier
        // draw.
        coefficients(setup.x, draw.w.data(), draw.x);
        coefficients(setup.y, draw.v.data(), draw.y);
    }
    draw.status = kCoreOk;
}

}  // namespace warpmc
