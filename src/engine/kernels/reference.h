// The reference lane kernels: the prototypes of lanes.h written as plain loops
// over the lanes of plain arrays, slow and obvious. They define what the fast
// kernels compute; a unit test holds the fast ones to them bit for bit. Nothing
// in the modules calls them.
#pragma once

#include "engine/design_band.h"

namespace warpmc::reference {

void add_weighted(double* P, const double* a, int n, const double* omega, double invM);
void add_weighted_lanes(double* P, const double* a, int n, const double* omega, double invM);
void add_scaled_weighted_lanes(double* P, double s, const double* a, int n, const double* omega, double invM);
void lane_rss(const double* values, const double* mu, int n, double* rss);
void lane_rss_pair(const double* values, const double* mu_a, const double* mu_b, int n, double* rss_a, double* rss_b);
void project_residuals(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b);

}  // namespace warpmc::reference
