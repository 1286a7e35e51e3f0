// The warping inverse of the literal cores, written out plainly from its
// definition and sharing no code with the numerics (src/numerics/hermite.*,
// hwarpinv2.*), so that a fault there shows up as a difference between the
// real and the literal cores.
//
// The warping function h of [lo, hi] is the cubic Hermite interpolant through
// (lo, lo), (tauRef[j], tauInd[j]) and (hi, hi) with Fritsch-Carlson slopes
// (Fritsch and Carlson, SIAM J. Numer. Anal. 17 (1980) 238-246), tabulated on
// 500 equally spaced grid points; a point x maps back to the grid point where
// h first reaches x, or to hi when h stays below x.
#pragma once

#include "io/line_sink.h"

namespace literal {

// hinv[j] = the inverse of h at pts[j], j = 0..npts-1. Returns 0, or 1 after
// writing the line of the first failed knot check (hinv then holds pts).
int hwarpinv(const double* pts, const double* tauInd, const double* tauRef, const double* rng, double* hinv,
             int npts, int nk, warpmc::LineSink& out);

}  // namespace literal
