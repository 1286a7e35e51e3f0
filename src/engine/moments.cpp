/*
 * Computes one draw's products of deviations into storage that init must have taken first. Each
 * compute overwrites the draw before it, while add_scaled_packed adds to what its output already
 * holds.
 */
#include "engine/moments.h"

#include <cstddef>

#include "engine/aligned.h"
#include "engine/setup.h"

namespace warpmc {

void draw_moments(const Draw& draw, double* ww, double* vw)
{
    const int pe = static_cast<int>(draw.d.size());
    const int pw = static_cast<int>(draw.dv.size());
    for (int c = 0; c < pe; ++c)
        for (int r = 0; r <= c; ++r) ww[packed_upper(r, c)] = draw.d[r] * draw.d[c];
    // Column r of vw is dv scaled by d[r]; with pw = 3, the entry c = 2, r = 1 lands at 2 + 1 * 3
    // = 5.
    for (int r = 0; r < pe; ++r)
        for (int c = 0; c < pw; ++c) vw[c + static_cast<std::ptrdiff_t>(r) * pw] = draw.d[r] * draw.dv[c];
}

void draw_moments_v(const Draw& draw, double* vv)
{
    const int pw = static_cast<int>(draw.dv.size());
    for (int c = 0; c < pw; ++c)
        for (int r = 0; r <= c; ++r) vv[packed_upper(r, c)] = draw.dv[r] * draw.dv[c];
}

void DrawMoments::init(std::size_t pe, std::size_t pw, Slab& slab, bool with_vv)
{
    ww = slab.take<double>(static_cast<std::size_t>(packed_size(static_cast<std::ptrdiff_t>(pe))), Unset{});
    vw = slab.take<double>(pw * pe, Unset{});
    if (with_vv) vv = slab.take<double>(static_cast<std::size_t>(packed_size(static_cast<std::ptrdiff_t>(pw))), Unset{});
}

void DrawMoments::compute(const Draw& draw)
{
    draw_moments(draw, ww.data(), vw.data());
    // The size of vv records init's with_vv choice, so no separate flag is kept.
    if (vv.size() > 0) draw_moments_v(draw, vv.data());
}

void add_scaled_packed(double* out, int n, const double* packed_lanes, int lane, double scale)
{
    for (int c = 0; c < n; ++c) {
        for (int r = 0; r < n; ++r) {
            // Below the diagonal the indices swap: (2, 1) reads packed_upper(1, 2) = 1 + 3 = 4,
            // the same element as (1, 2).
            const std::ptrdiff_t e = r <= c ? packed_upper(r, c) : packed_upper(c, r);
            double& x = out[r + static_cast<std::ptrdiff_t>(c) * n];
            x = scale * packed_lanes[static_cast<std::ptrdiff_t>(e) * kLanes + lane] + x;
        }
    }
}

}  // namespace warpmc
