// Piecewise cubic Hermite interpolation: the cubic shape functions, the value
// and slope weight matrices at a list of points, and monotone slopes.
//
// On interval k of the nodes s = (lo, knots, hi), with t = (x - s(k)) / D(k),
//   f(x) = y(k) h00(t) + y(k+1) h00(1 - t) + D(k) m(k) h10(t) - D(k) m(k+1) h10(1 - t).
#pragma once

#include "io/line_sink.h"

namespace warpmc {

// hval[i] = (2u + 1)(1 - u)^2 for u = ucoord[i] in [0, 1], else 0.
void h00(const double* ucoord, int npts, double* hval);
// hval[i] = u (1 - u)^2 for u = ucoord[i] in [0, 1], else 0.
void h10(const double* ucoord, int npts, double* hval);

// Weights of the node values (H0) and node slopes (H1) in the interpolant at
// each point: column i of the (nk + 2) x npts matrices H0 and H1 belongs to
// pts[i], row k to node s(k) of s = (lo, knots[0..nk-1], hi). Points outside
// [lo, hi] get zero columns.
// If a knot lies above hi or, checked second, below lo, writes
// " Knots outside range in HWARPINV/BASIS" once and returns leaving H0 and H1
// unchanged.
void basis(const double* pts, const double* knots, double lo, double hi, double* H0,
           double* H1, int npts, int nk, LineSink& out);

// Slopes mt[0..nk+1] at the nodes s = (lo, xk[0..nk-1], hi) for the node values
// yk[0..nk+1], limited so that nondecreasing data give a nondecreasing
// interpolant.
// Fritsch and Carlson (1980), "Monotone piecewise cubic interpolation", SIAM J.
// Numer. Anal. 17: each pair of scaled slopes is pulled into the circle of radius 3.
void fctangents(const double* xk, const double* yk, double lo, double hi, double* mt, int nk);

}  // namespace warpmc
