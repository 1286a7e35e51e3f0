// Second moments of the random-effect deviations d = w - muw and dv = v - muv
// of one draw: Dww = d d' (symmetric, kept as its upper triangle), Dvw = dv d'
// (pw x pe) and, when asked for, Dvv = dv dv' (as its upper triangle). They
// depend on the draw only.
#pragma once

#include <cstddef>

#include "engine/draw.h"
#include "engine/slab.h"

namespace warpmc {

// Index of (r, c), r <= c, in a packed upper triangle stored by columns.
inline std::ptrdiff_t packed_upper(std::ptrdiff_t r, std::ptrdiff_t c) { return r + c * (c + 1) / 2; }
inline std::ptrdiff_t packed_size(std::ptrdiff_t n) { return n * (n + 1) / 2; }

// Dww into ww (its packed upper triangle) and Dvw into vw.
void draw_moments(const Draw& draw, double* ww, double* vw);
// Dvv into vv (its packed upper triangle).
void draw_moments_v(const Draw& draw, double* vv);

struct DrawMoments {
    SlabArray<double> ww;  // packed upper triangle of d d'
    SlabArray<double> vw;  // dv d', column-major pw x pe
    SlabArray<double> vv;  // packed upper triangle of dv dv' (empty unless asked for)

    // Sizes the moments of pe and pw effects (with Dvv if `with_vv`), in
    // `slab`, unset until compute.
    void init(std::size_t pe, std::size_t pw, Slab& slab, bool with_vv = false);
    void compute(const Draw& draw);
};

// Writes x = scale * packed(r, c) + x into every (r, c) of the full n x n
// matrix out (column-major), mirroring the triangle.
void add_scaled_packed(double* out, int n, const double* packed_lanes, int lane, double scale);

}  // namespace warpmc
