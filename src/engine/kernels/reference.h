// The lane kernels, declared once here as the plain reference kernels that
// define what each computes (reference.cpp: loops over the lanes of plain
// arrays, slow and obvious). The fast kernels of every instruction set
// (lanes.h) have exactly these prototypes and equal them bit for bit; a unit
// test holds each set to them. Nothing in the modules calls them.
#pragma once

#include "engine/design_band.h"
#include "engine/kernels/lane_layout.h"

namespace warpmc::reference {

// P[e][l] = P[e][l] + (omega[l] a[e]) invM, for a draw-constant a[0..n-1].
void add_weighted(double* P, const double* a, int n, const double* omega, double invM);

// P[e][l] = P[e][l] + (omega[l] a[e][l]) invM, for per-curve values a.
void add_weighted_lanes(double* P, const double* a, int n, const double* omega, double invM);

// P[e][l] = P[e][l] + ((s a[e][l]) omega[l]) invM.
void add_scaled_weighted_lanes(double* P, double s, const double* a, int n, const double* omega, double invM);

// The same three for g draws q = 0 .. g - 1 (1 <= g <= kGroupDraws) at once,
// draw q with its own a[q], omega[q] (and s[q]): each element receives the
// draws' terms in order, exactly as g calls of the one-draw kernel give them.
void add_weighted_draws(double* P, const double* const* a, int n, const double* const* omega, int g, double invM);
void add_weighted_lanes_draws(double* P, const double* const* a, int n, const double* const* omega, int g,
                              double invM);
void add_scaled_weighted_lanes_draws(double* P, const double* s, const double* const* a, int n,
                                     const double* const* omega, int g, double invM);

// P[e][l] = P[e][l] scale[l] for n elements.
void scale_lanes(double* P, int n, const double* scale);

// Sum of squares of (values - mu) per lane, over the n kept points in ascending order.
void lane_rss(const double* values, const double* mu, int n, double* rss);
// The same for g mean curves at once (g draws, 1 <= g <= kGroupDraws), mean
// curve q at mu[q] and its sums into rss[q]: g independent chains of additions
// run side by side, each exactly as lane_rss forms it.
void lane_rss_draws(const double* values, const double* const* mu, int g, int n, double* const* rss);
// As lane_rss and lane_rss_draws over only the points a lane's curve has:
// has[j][l] is 1 where curve l has point j and 0 where it has not, and a
// point it has not adds nothing (not even a NaN), so that each sum is the one
// lane_rss forms over the curve's own points.
void lane_rss_present(const double* values, const double* has, const double* mu, int n, double* rss);
void lane_rss_present_draws(const double* values, const double* has, const double* const* mu, int g, int n,
                            double* const* rss);

// Projections of residuals on the design: for each of the nf subtrahends f_k
// (f + k n, n values), b_k[c][l] = sum over kept points j, ascending, of
// B(j, c) (x[j][l] - f_k[j]). `b` holds nf x Q x kLanes doubles. Entries of the
// design outside a row's band never multiply.
void project_residuals(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b);
// The same for a lane block whose only curve is in lane 0: lane 0 as
// project_residuals gives it, the other lanes 0.
void project_residuals_lane0(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b);

// A draw's design products, run by run: G += B'B on the band entries (G holds
// Q rows of `order` entries, row c the columns c .. c + order - 1), each entry
// receiving its points' terms in ascending order, and f_k(j) = B(j, :) h_k for
// k = 0..K (h_k at h + k Q, f_k at f + k n), its band columns in ascending
// order. Points in no run leave f as it was.
void gram_runs(const DesignBand& band, const double* h, int K, int Q, double* G, double* f);

// Lane blocks of curves on grids of their own (engine/curve_grids.h): n
// entries e, each a time of index kept[e] in the draw's kept times, with
// lane l's value x[e][l] and mask[e][l] (every bit set where curve l has the
// point, +0 where it has not). A lane without the point adds +0 to each of
// its sums, which leaves them as they are.
//
// rss[l] = sum over the entries in order, from 0, of r * r, r = x[e][l] -
// mu[kept[e]] where the lane has the point and 0 where not.
void masked_rss(const int* kept, int n, const double* x, const double* mask, const double* mu, double* rss);
// The entries' design products: entry e's design row is R = row_of_kept[kept[e]],
// its `order` band values at values + R order from column first[R] (none where
// first[R] < 0). For each of the nf subtrahends (f_k at kept index u is
// f[k f_step + u]), proj_k[c][l] = sum over the entries in order of B(c)
// (x[e][l] - f_k) (nf x Q x kLanes doubles), and G[c order + o][l] = sum over
// the entries in order of B(c) B(c + o) (Q x order x kLanes doubles), both
// cleared first, and only the lanes with the point taking each term.
void masked_terms(const int* kept, int n, const int* row_of_kept, const int* first, const double* values, int order,
                  const double* x, const double* mask, const double* f, int f_step, int nf, int Q, double* proj,
                  double* G);

// out[r * np + j] = sum over k = 0..nc-1, ascending from 0, of
// wt[weight_at(r, k, nc)] v(k, j) for r < rows (a multiple of 4) and j < np (a
// multiple of kLanes), v in panels of kLanes points: v(k, j) at
// panels[((j / kLanes) nc + k) kLanes + j % kLanes].
void weighted_curve_sums(const double* wt, int rows, int nc, const double* panels, int np, double* out);

}  // namespace warpmc::reference
