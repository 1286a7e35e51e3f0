#include "literal_warp.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace literal {
namespace {

constexpr int kGrid = 500;
// The double nearest 1/499.
constexpr double kStep = 0.002004008016032064;

std::size_t sz(int n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

// The cubic shape functions on [0, 1], zero outside it and for a NaN.
double h00(double u)
{
    if (!(0.0 <= u && u <= 1.0)) return 0.0;
    return (u + u + 1.0) * ((1.0 - u) * (1.0 - u));
}

double h10(double u)
{
    if (!(0.0 <= u && u <= 1.0)) return 0.0;
    return u * ((1.0 - u) * (1.0 - u));
}

bool knots_inside(const double* tau, int nk, double lo, double hi)
{
    for (int j = 0; j < nk; ++j)
        if (tau[j] <= lo || tau[j] >= hi) return false;
    return true;
}

bool nondecreasing(const double* tau, int nk)
{
    for (int j = 0; j + 1 < nk; ++j)
        if (tau[j + 1] < tau[j]) return false;
    return true;
}

}  // namespace

int hwarpinv(const double* pts, const double* tauInd, const double* tauRef, const double* rng, double* hinv,
             int npts, int nk, warpmc::LineSink& out)
{
    for (int j = 0; j < npts; ++j) hinv[j] = pts[j];
    const double lo = rng[0], hi = rng[1];
    if (!knots_inside(tauInd, nk, lo, hi) || !knots_inside(tauRef, nk, lo, hi)) {
        out.line(" Knots outside range in HWARPINV");
        return 1;
    }
    if (!nondecreasing(tauInd, nk)) {
        out.line(" Individual knot sequence not monotone increasing in HWARPINV");
        return 1;
    }
    if (!nondecreasing(tauRef, nk)) {
        out.line(" Mean knot sequence not monotone increasing in HWARPINV");
        return 1;
    }

    // Nodes s (abscissae) and values w, both ends included.
    const int n = nk + 2;
    std::vector<double> s(sz(n)), w(sz(n));
    s[0] = lo;
    w[0] = lo;
    for (int j = 0; j < nk; ++j) {
        s[sz(j + 1)] = tauRef[j];
        w[sz(j + 1)] = tauInd[j];
    }
    s[sz(n - 1)] = hi;
    w[sz(n - 1)] = hi;

    // The grid: ((i (hi - lo)) step) + lo; a point that rounds above hi is hi.
    std::vector<double> g(kGrid);
    for (int i = 0; i < kGrid; ++i) {
        const double p = ((static_cast<double>(i) * (hi - lo)) * kStep) + lo;
        g[sz(i)] = p > hi ? hi : p;
    }

    // Fritsch-Carlson slopes: secants, their means at the interior nodes, then
    // one sweep that pulls each pair (a, b) into the circle of radius 3.
    std::vector<double> delta(sz(n - 1)), m(sz(n));
    for (int k = 0; k + 1 < n; ++k) delta[sz(k)] = (w[sz(k + 1)] - w[sz(k)]) / (s[sz(k + 1)] - s[sz(k)]);
    m[0] = delta[0];
    for (int k = 1; k + 1 < n; ++k) m[sz(k)] = (delta[sz(k)] + delta[sz(k - 1)]) * 0.5;
    m[sz(n - 1)] = delta[sz(n - 2)];
    for (int k = 0; k + 1 < n; ++k) {
        const double d = delta[sz(k)];
        if (d == 0.0 || d != d) {
            m[sz(k)] = 0.0;
            m[sz(k + 1)] = 0.0;
            continue;
        }
        const double a = m[sz(k)] / d, b = m[sz(k + 1)] / d;
        const double q = a * a + b * b;
        const double t = q <= 9.0 ? 1.0 : 3.0 / std::sqrt(q);
        m[sz(k)] = (a * t) * d;
        m[sz(k + 1)] = (b * t) * d;
    }

    // h at every grid point: the value weights times w summed over the nodes,
    // then the slope weights times m, each from 0.0 in node order. A node's
    // weights are its left piece (interval k - 1) and right piece (interval k),
    // in local coordinates formed with the reciprocal of the interval length.
    std::vector<double> hg(kGrid);
    for (int i = 0; i < kGrid; ++i) {
        const double x = g[sz(i)];
        double values = 0.0, slopes = 0.0;
        for (int k = 0; k < n; ++k) {
            double v = 0.0, sl = 0.0;
            if (k == 0) {
                const double D = s[1] - s[0], R = 1.0 / D;
                v = h00((x - s[0]) * R);
                sl = D * h10((x - s[0]) * R);
            } else if (k == n - 1) {
                const double D = s[sz(k)] - s[sz(k - 1)], R = 1.0 / D;
                v = h00((s[sz(k)] - x) * R);
                sl = -(D * h10((s[sz(k)] - x) * R));
            } else {
                const double Dl = s[sz(k)] - s[sz(k - 1)], Rl = 1.0 / Dl;
                const double Dr = s[sz(k + 1)] - s[sz(k)], Rr = 1.0 / Dr;
                const double left = (s[sz(k)] - x) * Rl, right = (x - s[sz(k)]) * Rr;
                v = (h00(left) + h00(right)) - (x == s[sz(k)] ? 1.0 : 0.0);
                sl = h10(right) * Dr - h10(left) * Dl;
            }
            values = values + v * w[sz(k)];
            slopes = slopes + sl * m[sz(k)];
        }
        hg[sz(i)] = values + slopes;
    }

    // The lookup: scanning down from the top, the smallest finite value not
    // below x, the lowest index among equal ones; none (x above every value, or
    // a NaN) gives hi.
    for (int j = 0; j < npts; ++j) {
        const double x = pts[j];
        double best = std::numeric_limits<double>::max();
        int found = -1;
        for (int i = kGrid - 1; i >= 0; --i) {
            if (hg[sz(i)] >= x && hg[sz(i)] <= best) {
                best = hg[sz(i)];
                found = i;
            }
        }
        hinv[j] = found < 0 ? hi : g[sz(found)];
    }
    return 0;
}

}  // namespace literal
