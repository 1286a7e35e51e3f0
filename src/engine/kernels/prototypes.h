// The prototypes of the lane kernels, written once and declared twice: in
// namespace warpmc by lanes.h (the fast kernels) and in warpmc::reference by
// reference.h (the reference kernels). Included only inside those namespaces,
// after engine/design_band.h; it has no include guard on purpose.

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

// Projections of residuals on the design: for each of the nf subtrahends f_k
// (f + k n, n values), b_k[c][l] = sum over kept points j, ascending, of
// B(j, c) (x[j][l] - f_k[j]). `b` holds nf x Q x kLanes doubles. Entries of the
// design outside a row's band never multiply.
void project_residuals(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b);
