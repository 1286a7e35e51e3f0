// The lane kernels: the fixed prototypes through which the engine and the cores
// reach every inner loop over a lane block (kLanes curves side by side, one per
// lane). Every curve's sums keep their own order; the lanes only let the
// arithmetic of independent curves run in one vector instruction, so the
// results are the same whatever the vector width the processor offers.
//
// lanes.cpp holds the fast kernels (vector.h: the vector type and the clones);
// reference.h declares, with the same prototypes, plain per-lane loops that
// state what each kernel computes. The fast kernels equal them bit for bit.
#pragma once

#include "engine/design_band.h"

namespace warpmc {

// P[e][l] = P[e][l] + (omega[l] a[e]) invM, for a draw-constant a[0..n-1].
void add_weighted(double* P, const double* a, int n, const double* omega, double invM);

// P[e][l] = P[e][l] + (omega[l] a[e][l]) invM, for per-curve values a.
void add_weighted_lanes(double* P, const double* a, int n, const double* omega, double invM);

// P[e][l] = P[e][l] + ((s a[e][l]) omega[l]) invM.
void add_scaled_weighted_lanes(double* P, double s, const double* a, int n, const double* omega, double invM);

// Sum of squares of (values - mu) per lane, over the n kept points in ascending order.
void lane_rss(const double* values, const double* mu, int n, double* rss);
// The same for two mean curves at once (two draws): two independent chains of
// additions run side by side.
void lane_rss_pair(const double* values, const double* mu_a, const double* mu_b, int n, double* rss_a, double* rss_b);

// Projections of residuals on the design: for each of the nf subtrahends f_k
// (f + k n, n values), b_k[c][l] = sum over kept points j, ascending, of
// B(j, c) (x[j][l] - f_k[j]). `b` holds nf x Q x kLanes doubles. Entries of the
// design outside a row's band never multiply.
void project_residuals(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b);

}  // namespace warpmc
