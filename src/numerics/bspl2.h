// B-spline basis functions and their derivatives, as a design matrix.
//
// de Boor, A Practical Guide to Splines (1978), ch. X: the triangular recurrence
// for the values, and the differentiation rule
//   d/dx B(c, k) = (k - 1) (B(c, k-1) / (t(c+k-1) - t(c)) - B(c+1, k-1) / (t(c+k) - t(c+1))).
#pragma once

#include "io/line_sink.h"

namespace warpmc {

// Number of B-splines of order `ord` on `nbrk` breakpoints (ends included).
inline int bspline_count(int ord, int nbrk) { return nbrk + ord - 2; }

// The augmented knot sequence of order `ord`: ord - 1 copies of brk[0], the
// nbrk breakpoints, ord - 1 copies of brk[nbrk - 1]; `tt` holds
// nbrk + 2 (ord - 1) doubles.
void bspline_augmented_knots(const double* brk, int nbrk, int ord, double* tt);

// Values at x of the `ord` B-splines that can be nonzero there, on the augmented
// sequence `tt` of length L = nbrk + 2 (ord - 1). Writes them to b[0..ord-1]
// and returns the 0-based column of b[0] in the design matrix. The interval is
// the last one whose left end is <= x (at a breakpoint the interval to its
// right; at or beyond the upper end the last interval). Returns -1, writing
// nothing, when x is below the first breakpoint or is not a number: such a
// point has no interval and its design row is all zero.
// `dr` and `dl` are work arrays of ord - 1 doubles each.
int bspline_row(double x, int ord, const double* tt, int L, double* b, double* dr, double* dl);

// The text of the line that bspl2 writes for derivative order nder.
void bspl2_line(int nder, LineSink& out);

// Design matrix bmat (npts x (nbrk + ord - 2), column-major) of the B-splines
// of order `ord` on the breakpoints brk[0..nbrk-1] (nondecreasing, both range
// ends included), or of their derivative of order nder, at the points pts.
//
// Every call first writes one line holding nder; the derivative path works
// through nested calls of lower order, each writing its own line, so a call
// writes nder + 1 lines (nder, nder - 1, ..., 0).
// Rows of points below brk[0] and of NaN points are zero. Arguments outside the
// routine's domain (ord < 1, nbrk < 2, nder < 0 or nder >= ord) give an all-zero
// matrix of the stated shape (the derivative of order >= ord vanishes between
// breakpoints); the lines are written as for a valid call.
void bspl2(const double* pts, int ord, const double* brk, int nder, double* bmat, int npts,
           int nbrk, LineSink& out);

}  // namespace warpmc
