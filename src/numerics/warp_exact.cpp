#include "numerics/warp_exact.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace warpmc {
namespace {

// One piece [s0, s1] of h, the Hermite cubic of its end values and slopes,
// expanded about either end: w0 + c1 u + c2 u^2 + c3 u^3 in u = (y - s0) / D,
// and w1 + e1 v + e2 v^2 + c3 v^3 in v = (y - s1) / D. Each half of the piece
// is evaluated about its own end, so that where h is flat at a node (a zero
// slope) its value near the node keeps full precision and the crossing stays
// sharp.
struct Cubic {
    double s0, s1, D, invD, w0, w1, c1, c2, c3, e1, e2;

    // h(y) - x, given x - w0 and x - w1 formed once.
    double f(double y, double delta0, double delta1) const
    {
        const double u = (y - s0) * invD;
        if (u <= 0.5) return u * (c1 + u * (c2 + u * c3)) - delta0;
        const double v = (y - s1) * invD;
        return v * (e1 + v * (e2 + v * c3)) - delta1;
    }
    double df(double y) const  // dh/dy
    {
        const double u = (y - s0) * invD;
        return (c1 + u * (2.0 * c2 + u * (3.0 * c3))) * invD;
    }
};

Cubic piece_of(const WarpTable& t, const WarpNodes& nodes, int k)
{
    const double* ref = t.reference();
    const double* w = nodes.values();
    const double* mt = nodes.slopes();
    const int last = nodes.count() - 2;
    Cubic c;
    c.s0 = k == 0 ? t.lo() : ref[k - 1];
    c.s1 = k == last ? t.hi() : ref[k];
    c.D = c.s1 - c.s0;
    c.invD = 1.0 / c.D;
    c.w0 = w[k];
    c.w1 = w[k + 1];
    const double rise = c.w1 - c.w0;
    c.c1 = c.D * mt[k];
    c.c2 = 3.0 * rise - c.D * (2.0 * mt[k] + mt[k + 1]);
    c.c3 = c.D * (mt[k] + mt[k + 1]) - 2.0 * rise;
    c.e1 = c.D * mt[k + 1];
    c.e2 = c.D * (mt[k] + 2.0 * mt[k + 1]) - 3.0 * rise;
    return c;
}

// Neighbouring doubles examined one by one at the end before halving instead.
constexpr int kFinalSteps = 64;

// The double next to the finite `from` in the direction of `to` (std::nextafter
// without the library call).
inline double toward(double from, double to)
{
    if (from == to) return to;
    if (from == 0.0) return to > 0.0 ? std::numeric_limits<double>::denorm_min() : -std::numeric_limits<double>::denorm_min();
    std::uint64_t bits;
    std::memcpy(&bits, &from, sizeof bits);
    bits = ((from < to) == (from > 0.0)) ? bits + 1 : bits - 1;
    double next;
    std::memcpy(&next, &bits, sizeof next);
    return next;
}

// The first double of [a, b] where the cubic is not below x, given that it is
// below x at a and not below at b (a < b; start inside).
double solve(const Cubic& c, double x, double a, double b, double start)
{
    const double delta0 = x - c.w0, delta1 = x - c.w1;
    const double close = 4.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(start), c.D);
    // Newton's method from `start`, kept inside the bracket, halving it
    // whenever a step would leave it, until a step is within a few roundings.
    double y = start, fy = c.f(y, delta0, delta1);
    for (int it = 0; it < 100; ++it) {
        if (fy >= 0.0) b = y; else a = y;
        if (!(toward(a, b) < b)) return b;
        const double d = c.df(y);
        double next = d > 0.0 ? y - fy / d : a + 0.5 * (b - a);
        if (std::fabs(next - y) <= close) break;
        if (!(next > a && next < b)) next = a + 0.5 * (b - a);
        y = next;
        fy = c.f(y, delta0, delta1);
    }
    // The last bits: step double by double from y to where the cubic crosses
    // x, halving instead if that takes long.
    if (fy >= 0.0) {
        b = y;
        for (int s = 0; s < kFinalSteps; ++s) {
            const double below = toward(b, a);
            if (!(below > a)) return b;
            if (c.f(below, delta0, delta1) < 0.0) return b;
            b = below;
        }
    } else {
        a = y;
        for (int s = 0; s < kFinalSteps; ++s) {
            const double above = toward(a, b);
            if (!(above < b)) return b;
            if (c.f(above, delta0, delta1) >= 0.0) return above;
            a = above;
        }
    }
    while (toward(a, b) < b) {
        double mid = a + 0.5 * (b - a);
        if (!(mid > a && mid < b)) mid = toward(a, b);
        if (c.f(mid, delta0, delta1) >= 0.0) b = mid; else a = mid;
    }
    return b;
}

double exact_point(const WarpTable& t, const WarpNodes& nodes, double x, int D, int& k)
{
    if (std::isnan(x)) return t.hi();
    if (x <= t.lo()) return t.lo();
    const double* w = nodes.values();
    const int pieces = nodes.count() - 1;
    // The first piece whose right node value is not below x; none: hi.
    while (k < pieces - 1 && w[k + 1] < x) ++k;
    while (k > 0 && w[k] >= x) --k;
    if (!(w[k + 1] >= x)) return t.hi();
    const Cubic c = piece_of(t, nodes, k);
    if (!(c.D > 0.0)) return c.s0;
    const double delta0 = x - c.w0, delta1 = x - c.w1;
    double a = c.s0, b = c.s1;  // h(a) = w0 < x <= w1 = h(b) at the nodes
    if (!(delta0 > 0.0)) return a;
    // The table's grid points around x, where they lie inside the piece and
    // bracket the crossing of the evaluated cubic, narrow the bracket.
    double fa = -delta0, fb = c.w1 - x;  // the cubic less x at the nodes
    if (D > 0 && D < kWarpGridSize) {
        const double ga = t.grid()[D - 1], gb = t.grid()[D];
        if (ga > a && ga < b) {
            const double f = c.f(ga, delta0, delta1);
            if (f < 0.0) a = ga, fa = f;
        }
        if (gb > a && gb < b) {
            const double f = c.f(gb, delta0, delta1);
            if (f >= 0.0) b = gb, fb = f;
        }
    }
    // Newton's method starts where the chord of the bracket crosses x.
    double start = a + (b - a) * (fa / (fa - fb));
    if (!(start > a && start < b)) start = a + 0.5 * (b - a);
    return solve(c, x, a, b, start);
}

}  // namespace

void warp_inverse_exact(const WarpTable& table, const WarpNodes& nodes, const double* x, const int* D, int n,
                        double* y)
{
    int k = 0;
    for (int j = 0; j < n; ++j) y[j] = exact_point(table, nodes, x[j], D ? D[j] : -1, k);
}

}  // namespace warpmc
