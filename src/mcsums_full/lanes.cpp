/*
 * Projects the residuals of kLanes curves at once on a banded spline design, adding each one only
 * to the order columns its row covers.
 */
#include "mcsums_full/lanes.h"

#include <algorithm>

namespace warpmc {

void project_residuals(const SplineRows& rows, const int* row_of_point, int n, const double* x,
                       const double* f, int nf, int Q, double* b)
{
    const int order = rows.order;
    std::fill(b, b + static_cast<std::ptrdiff_t>(nf) * Q * kLanes, 0.0);
    for (int j = 0; j < n; ++j) {
        const int r = row_of_point[j];
        const int first = rows.first[r];
        // A negative first column means the row contributes nothing; it must be skipped before it
        // serves as an offset.
        if (first < 0) continue;
        const double* B = rows.row(r);
        const double* xj = x + static_cast<std::ptrdiff_t>(j) * kLanes;
        for (int k = 0; k < nf; ++k) {
            const double fk = f[static_cast<std::ptrdiff_t>(k) * n + j];
            double res[kLanes];
            for (int l = 0; l < kLanes; ++l) res[l] = xj[l] - fk;
            // Lanes vary fastest, then columns, then subtrahends: with Q = 10, k = 1 and first = 3
            // the band starts at b + 13 * kLanes.
            double* bk = b + (static_cast<std::ptrdiff_t>(k) * Q + first) * kLanes;
            for (int o = 0; o < order; ++o) {
                const double Bo = B[o];
                double* bc = bk + static_cast<std::ptrdiff_t>(o) * kLanes;
                for (int l = 0; l < kLanes; ++l) bc[l] = bc[l] + Bo * res[l];
            }
        }
    }
}

}  // namespace warpmc
