/*
 * Locates a lane block's slice of the grid entries and hands it to the masked kernels; a draw's
 * subtrahends must be filled before curve_grid_terms reads them.
 */
#include "engine/curve_grids.h"

#include <cstddef>

#include "engine/kernels/lanes.h"

namespace warpmc {

void curve_grid_rss(const CurveGrids& g, int block, const double* mu, double* rss)
{
    // Counts entries, while values and masks hold kLanes numbers per entry: a block starting at
    // entry 10 has its values from 10 * kLanes on.
    const std::size_t e0 = g.entry_at[static_cast<std::size_t>(block)];
    masked_rss(g.entries.data() + e0, g.block_entries(block), g.entry_values.data() + e0 * kLanes,
               g.entry_mask.data() + e0 * kLanes, mu, rss);
}

void curve_grid_subtrahends(const SplineRows& rows, const int* rows_of_kept, int n, const double* h, int K, int Q,
                            double* f)
{
    const int order = rows.order;
    for (int u = 0; u < n; ++u) {
        const int r = rows_of_kept[u], first = rows.first[static_cast<std::size_t>(r)];
        const double* B = rows.row(r);
        // K is included, so h must hold (K + 1) * Q doubles and f (K + 1) * n.
        for (int k = 0; k <= K; ++k) {
            double sum = 0.0;
            // A negative first marks a row of zeros; without the test, k = 0 would index before h.
            if (first >= 0)
                for (int o = 0; o < order; ++o) sum = sum + B[o] * h[static_cast<std::ptrdiff_t>(k) * Q + first + o];
            f[static_cast<std::ptrdiff_t>(k) * n + u] = sum;
        }
    }
}

void curve_grid_terms(const CurveGrids& g, int block, const SplineRows& rows, const int* rows_of_kept, const double* f,
                      int nf, int Q, int n_kept, double* proj, double* G)
{
    const std::size_t e0 = g.entry_at[static_cast<std::size_t>(block)];
    // n_kept is the stride of f, so it must equal the n given to curve_grid_subtrahends.
    masked_terms(g.entries.data() + e0, g.block_entries(block), rows_of_kept, rows.first.data(), rows.values.data(),
                 rows.order, g.entry_values.data() + e0 * kLanes, g.entry_mask.data() + e0 * kLanes, f, n_kept, nf, Q,
                 proj, G);
}

}  // namespace warpmc
