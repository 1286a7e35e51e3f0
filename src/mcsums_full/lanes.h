// Kernels over a lane block: kLanes curves side by side, one per lane. Every
// curve's sums keep their own order; the lanes only let the arithmetic of
// independent curves run in one vector instruction.
#pragma once

#include <cstddef>

#include "mcsums_full/setup.h"

namespace warpmc {

// P[e][l] = P[e][l] + (omega[l] a[e]) invM, for a draw-constant a[0..n-1].
inline void add_weighted(double* P, const double* a, int n, const double* omega, double invM)
{
    for (int e = 0; e < n; ++e) {
        const double ae = a[e];
        double* p = P + static_cast<std::ptrdiff_t>(e) * kLanes;
        for (int l = 0; l < kLanes; ++l) p[l] = p[l] + (omega[l] * ae) * invM;
    }
}

// P[e][l] = P[e][l] + (omega[l] a[e][l]) invM, for per-curve values a.
inline void add_weighted_lanes(double* P, const double* a, int n, const double* omega, double invM)
{
    for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(n) * kLanes; ++k)
        P[k] = P[k] + (omega[k % kLanes] * a[k]) * invM;
}

// P[e][l] = P[e][l] + ((s a[e][l]) omega[l]) invM.
inline void add_scaled_weighted_lanes(double* P, double s, const double* a, int n, const double* omega,
                                      double invM)
{
    for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(n) * kLanes; ++k)
        P[k] = P[k] + ((s * a[k]) * omega[k % kLanes]) * invM;
}

// Projections of residuals on the design: for each of the nf subtrahends f_k
// (f + k n, n values), b_k[c][l] = sum over kept points j, ascending, of
// B(j, c) (x[j][l] - f_k[j]). `b` holds nf x Q x kLanes doubles. Entries of the
// design outside a row's band never multiply.
void project_residuals(const SplineRows& rows, const int* row_of_point, int n, const double* x,
                       const double* f, int nf, int Q, double* b);

}  // namespace warpmc
