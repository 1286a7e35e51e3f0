// The per-curve work of shared draws on grids of each curve's own
// (CurveGrids): each draw gives the distinct kept times of all curves their
// design rows and mean curve once, and each lane block forms its curves'
// residual sums, design cross-products and projections over its entries,
// which every curve meets in its own grid order: each curve's sums get its
// points' terms in the order of a call on its grid alone, and so its bits.
#pragma once

#include <algorithm>
#include <atomic>

#include "engine/draw.h"
#include "engine/setup.h"
#include "engine/slab.h"
#include "engine/workers.h"

namespace warpmc {

// Whether some draw of `source` fails the checks of its warping knots (the
// draws spread over the pool's threads). With draws shared by every curve a
// draw fails for all curves alike, so this tells before any line is written
// whether the call ends at a failed draw.
template <class DrawSource>
bool some_draw_fails(const Setup& setup, const DrawSource& source, WorkerPool& pool)
{
    std::atomic<bool> fails{false};
    const int ranges = std::max(1, std::min(pool.threads(), setup.M));
    pool.run(ranges, [&](int r, int) {
        Slab slab;
        Draw draw;
        init_draw(setup, draw, slab);
        const int m1 = static_cast<int>(static_cast<long long>(setup.M) * (r + 1) / ranges);
        for (int m = static_cast<int>(static_cast<long long>(setup.M) * r / ranges); m < m1; ++m) {
            if (fails.load(std::memory_order_relaxed)) return;
            source.make(m, draw.w, draw.v);
            if (!warping_knots_pass(setup, draw)) fails.store(true, std::memory_order_relaxed);
        }
    });
    return fails.load();
}

// rss[l] = sum over lane l's points in its grid order, from 0, of (x -
// mu)^2, for the mean curve mu at the axis's kept times; lanes past the
// block's curves get 0.
void curve_grid_rss(const CurveGrids& g, int block, const double* mu, double* rss);

// The subtrahends at a draw's kept times: f_k(u) = B(u, :) h_k for k = 0..K
// (h_k at h + k Q, f_k at f + k n), over the band columns in ascending order
// from 0, as the design products of a shared grid form them (0 for a row of
// zeros).
void curve_grid_subtrahends(const SplineRows& rows, const int* rows_of_kept, int n, const double* h, int K, int Q,
                            double* f);

// Lane block b's terms of one draw whose kept times have design rows
// rows_of_kept (rows of `rows`) and subtrahends f (nf of them, f_k at f + k
// n_kept): the projections b_k[c][l] = sum over lane l's entries of B(c)
// (x - f_k) (nf x Q x kLanes doubles, `proj`), and each lane's G = B'B as an
// upper band (Q x order x kLanes doubles, `G`: G[(c order + o) kLanes + l] =
// G_l(c, c + o)), every entry's terms in ascending entry order.
void curve_grid_terms(const CurveGrids& g, int block, const SplineRows& rows, const int* rows_of_kept, const double* f,
                      int nf, int Q, int n_kept, double* proj, double* G);

}  // namespace warpmc
