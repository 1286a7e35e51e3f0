#include "engine/draw.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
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

int run_draw_stage(const Setup& setup, Draw& draw, bool write_lines)
{
    draw.lines.clear();
    NullSink none;
    LineSink& out = write_lines ? static_cast<LineSink&>(draw.lines) : none;

    deviations(draw.w, setup.x.mu, draw.d);
    deviations(draw.v, setup.y.mu, draw.dv);
    warping_knots(setup.x, draw.w.data(), draw.x);
    warping_knots(setup.y, draw.v.data(), draw.y);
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

void draw_from_rows(const Setup& setup, Draw& draw, bool mean_curves)
{
    deviations(draw.w, setup.x.mu, draw.d);
    deviations(draw.v, setup.y.mu, draw.dv);
    if (mean_curves) {
        mean_curve(setup.x, draw.w.data(), draw.x);
        mean_curve(setup.y, draw.v.data(), draw.y);
    } else {
        coefficients(setup.x, draw.w.data(), draw.x);
        coefficients(setup.y, draw.v.data(), draw.y);
    }
    draw.status = kCoreOk;
}

}  // namespace warpmc
