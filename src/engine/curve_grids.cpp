#include "engine/curve_grids.h"

#include <algorithm>
#include <cstddef>

namespace warpmc {

void curve_grid_rss(const CurveGrids& g, int block, const double* mu, double* rss)
{
    double s[kLanes] = {};
    const std::size_t e1 = g.entry_at[static_cast<std::size_t>(block) + 1];
    for (std::size_t e = g.entry_at[static_cast<std::size_t>(block)]; e < e1; ++e) {
        const double m = mu[g.entries[e]];
        const double* x = g.entry_values.data() + e * kLanes;
        const double* has = g.entry_mask.data() + e * kLanes;
        // A lane without the point adds 0, which leaves its sum as it is.
        for (int l = 0; l < kLanes; ++l) {
            const double r = has[l] != 0.0 ? x[l] - m : 0.0;
            s[l] = s[l] + r * r;
        }
    }
    std::copy(s, s + kLanes, rss);
}

namespace {

// The terms of one entry of design row B (order values from column `first`):
// the projections of its nf residuals and its cross-products, lanes without
// the point adding 0 (a sum that starts at +0 is unchanged by adding a zero).
// ORD is the order, or 0 for any.
template <int ORD>
void entry_terms(int order_in, const double* B, int first, const double* x, const double* mask, const double* f,
                 std::ptrdiff_t f_step, int nf, int Q, double* proj, double* G)
{
    const int order = ORD > 0 ? ORD : order_in;
    for (int k = 0; k < nf; ++k) {
        const double fk = f[k * f_step];
        double r[kLanes];
        for (int l = 0; l < kLanes; ++l) r[l] = mask[l] != 0.0 ? x[l] - fk : 0.0;
        double* bk = proj + (static_cast<std::ptrdiff_t>(k) * Q + first) * kLanes;
        for (int o = 0; o < order; ++o)
            for (int l = 0; l < kLanes; ++l) bk[o * kLanes + l] = bk[o * kLanes + l] + B[o] * r[l];
    }
    for (int p = 0; p < order; ++p)
        for (int q = p; q < order; ++q) {
            const double t = B[p] * B[q];
            double* c = G + (static_cast<std::ptrdiff_t>(first + p) * order + (q - p)) * kLanes;
            for (int l = 0; l < kLanes; ++l) c[l] = c[l] + (mask[l] != 0.0 ? t : 0.0);
        }
}

template <int ORD>
void block_terms(const CurveGrids& g, int block, const SplineRows& rows, const int* rows_of_kept, const double* f,
                 int nf, int Q, int n_kept, double* proj, double* G)
{
    const std::size_t e1 = g.entry_at[static_cast<std::size_t>(block) + 1];
    for (std::size_t e = g.entry_at[static_cast<std::size_t>(block)]; e < e1; ++e) {
        const int u = g.entries[e];
        const int r = rows_of_kept[u];
        const int first = rows.first[static_cast<std::size_t>(r)];
        if (first < 0) continue;  // a row of zeros adds nothing
        entry_terms<ORD>(rows.order, rows.row(r), first, g.entry_values.data() + e * kLanes,
                         g.entry_mask.data() + e * kLanes, f + u, n_kept, nf, Q, proj, G);
    }
}

}  // namespace

void curve_grid_terms(const CurveGrids& g, int block, const SplineRows& rows, const int* rows_of_kept, const double* f,
                      int nf, int Q, int n_kept, double* proj, double* G)
{
    std::fill(proj, proj + static_cast<std::ptrdiff_t>(nf) * Q * kLanes, 0.0);
    std::fill(G, G + static_cast<std::ptrdiff_t>(Q) * rows.order * kLanes, 0.0);
    switch (rows.order) {
    case 3: block_terms<3>(g, block, rows, rows_of_kept, f, nf, Q, n_kept, proj, G); break;
    case 4: block_terms<4>(g, block, rows, rows_of_kept, f, nf, Q, n_kept, proj, G); break;
    default: block_terms<0>(g, block, rows, rows_of_kept, f, nf, Q, n_kept, proj, G); break;
    }
}

}  // namespace warpmc
