/*
 * Evaluates the cubic shape functions, fills the weight matrices of the Hermite interpolant and
 * computes the limited node slopes that go with them. The two halves meet only in the caller:
 * basis depends on points and knots, fctangents on knots and node values, and multiplying the
 * weights by values and slopes gives the curve. Both treat lo and hi as extra nodes around the nk
 * knots, so their arrays share one node numbering. No state is kept between calls.
 */
#include "numerics/hermite.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace warpmc {
namespace {

double shape00(double u)
{
    // Negated so that a NaN argument also gives 0.
    if (!(u >= 0.0 && u <= 1.0)) return 0.0;
    const double v = 1.0 - u;
    return (u + u + 1.0) * (v * v);
}

double shape10(double u)
{
    if (!(u >= 0.0 && u <= 1.0)) return 0.0;
    const double v = 1.0 - u;
    return u * (v * v);
}

}  // namespace

void h00(const double* ucoord, int npts, double* hval)
{
    for (int i = 0; i < npts; ++i) hval[i] = shape00(ucoord[i]);
}

void h10(const double* ucoord, int npts, double* hval)
{
    for (int i = 0; i < npts; ++i) hval[i] = shape10(ucoord[i]);
}

void basis(const double* pts, const double* knots, double lo, double hi, double* H0,
           double* H1, int npts, int nk, LineSink& out)
{
    if (npts < 0 || nk < 0) return;
    bool outside = false;
    // Knots equal to lo or hi pass, since both comparisons are strict.
    for (int j = 0; j < nk; ++j) outside = outside || knots[j] > hi;
    for (int j = 0; j < nk && !outside; ++j) outside = knots[j] < lo;
    if (outside) {
        out.line(" Knots outside range in HWARPINV/BASIS");
        return;
    }

    const int nodes = nk + 2;
    std::vector<double> s(static_cast<std::size_t>(nodes));
    s[0] = lo;
    for (int j = 0; j < nk; ++j) s[j + 1] = knots[j];
    s[nodes - 1] = hi;
    // Interval lengths and their reciprocals, each rounded once.
    std::vector<double> D(static_cast<std::size_t>(nodes - 1));
    std::vector<double> R(D.size());
    for (int k = 0; k + 1 < nodes; ++k) {
        D[k] = s[k + 1] - s[k];
        R[k] = 1.0 / D[k];
    }

    // The wide index keeps i * nodes from overflowing int.
    for (std::ptrdiff_t i = 0; i < npts; ++i) {
        const double x = pts[i];
        double* h0 = H0 + i * nodes;
        double* h1 = H1 + i * nodes;
        std::fill(h0, h0 + nodes, 0.0);
        std::fill(h1, h1 + nodes, 0.0);

        h0[0] = shape00((x - s[0]) * R[0]);
        h1[0] = D[0] * shape10((x - s[0]) * R[0]);
        for (int k = 1; k + 1 < nodes; ++k) {
            // Left piece (interval k - 1) plus right piece (interval k); on the
            // node itself both equal 1, hence the correction.
            const double on_node = (x == s[k]) ? 1.0 : 0.0;
            // Both arguments measure the distance away from node k, so the wrong side is negative
            // and adds 0. With nodes 0, 1, 2 and x = 0.5, node 1 has left = 0.5 and right = -0.5,
            // giving h0 = 0.5 and h1 = -0.125.
            const double left = (s[k] - x) * R[k - 1];
            const double right = (x - s[k]) * R[k];
            h0[k] = (shape00(left) + shape00(right)) - on_node;
            h1[k] = shape10(right) * D[k] - shape10(left) * D[k - 1];
        }
        const int last = nodes - 1;
        const double u = (s[last] - x) * R[last - 1];
        h0[last] = shape00(u);
        h1[last] = -(D[last - 1] * shape10(u));
    }
}

void fctangents(const double* xk, const double* yk, double lo, double hi, double* mt, int nk)
{
    if (nk < 0) return;
    const int nodes = nk + 2;
    // The nodes' abscissae: lo, the knots, hi.
    auto node = [&](int k) { return k == 0 ? lo : k == nodes - 1 ? hi : xk[k - 1]; };

    // The secant slopes, on the stack for up to kStackSlopes of them: every
    // draw calls this for each axis, and allocates nothing.
    constexpr int kStackSlopes = 64;
    double small[kStackSlopes];
    std::vector<double> large(nodes - 1 > kStackSlopes ? static_cast<std::size_t>(nodes - 1) : 0);
    double* delta = nodes - 1 > kStackSlopes ? large.data() : small;
    for (int k = 0; k + 1 < nodes; ++k) delta[k] = (yk[k + 1] - yk[k]) / (node(k + 1) - node(k));

    // The end nodes have one neighbouring interval and take its secant slope; inner nodes average
    // two.
    mt[0] = delta[0];
    for (int k = 1; k + 1 < nodes; ++k) mt[k] = (delta[k] + delta[k - 1]) * 0.5;
    mt[nodes - 1] = delta[nodes - 2];

    for (int k = 0; k + 1 < nodes; ++k) {
        // A flat interval needs zero slopes at both ends, and a and b below could not be formed;
        // 0/0 from coinciding nodes with equal values lands here too.
        if (delta[k] == 0.0 || std::isnan(delta[k])) {
            mt[k] = 0.0;
            mt[k + 1] = 0.0;
            continue;
        }
        const double a = mt[k] / delta[k];
        const double b = mt[k + 1] / delta[k];
        const double q = a * a + b * b;
        // For a = 4, b = 3, q is 25 and tau 0.6, leaving 2.4 and 1.8. The next interval starts
        // from the reduced mt[k + 1]; as tau never exceeds 1, its further shrinking keeps this
        // pair inside the circle.
        const double tau = (q <= 9.0) ? 1.0 : 3.0 / std::sqrt(q);
        mt[k] = (a * tau) * delta[k];
        mt[k + 1] = (b * tau) * delta[k];
    }
}

}  // namespace warpmc
