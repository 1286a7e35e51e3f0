// The per-draw stage shared by every core: from a draw's random effects w and v
// to its warping knots, warped grids, spline design rows and mean curves.
#pragma once

#include <vector>

#include "engine/aligned.h"
#include "engine/setup.h"
#include "engine/slab.h"
#include "io/line_sink.h"

namespace warpmc {

// One curve family in one draw.
struct AxisDraw {
    SlabArray<double> phi, tau;  // warping coordinates and the knots they give
    SlabArray<int> rows;         // per kept point: its candidate design row
    SlabArray<double> u;         // C w(1..K): the amplitude part of the coefficients
    SlabArray<double> coef;      // u + mean coefficients
    SlabArray<double> mu;        // the mean curve on the warped kept grid
    // With the exact inverse only: the warped kept points, and their design
    // rows, one per point (rows[j] = j then indexes them).
    SlabArray<double> warped;
    SplineRows own_rows;
};

// The design rows that a draw's `rows` index: the setup's candidate rows, or
// with the exact inverse the draw's own.
inline const SplineRows& rows_of(const AxisSetup& s, const AxisDraw& a) { return s.exact_inverse ? a.own_rows : s.rows; }

// On cache lines of its own: a draw's fields are written by the thread that
// stages it while other threads read the draws beside it.
struct alignas(kCacheLine) Draw {
    int m = -1;                  // the draw's index, set by the engine
    SlabArray<double> w, v;      // the random effects, set by the draw model
    SlabArray<double> d, dv;     // w - muw and v - muv
    AxisDraw x, y;
    BufferSink lines;            // what this draw writes, in order
    int status = kCoreOk;
};

// Sizes the work arrays of a draw for this setup, in `slab`, their values
// unset: the draw source and the stage write each before it is read. Without
// `axes`, draw.x and draw.y are left empty, for a draw that borrows them
// (init_axes) while it is staged.
void init_draw(const Setup& setup, Draw& draw, Slab& slab, bool axes = true);
// Sizes the arrays of both curve families of one draw.
void init_axes(const Setup& setup, AxisDraw& x, AxisDraw& y, Slab& slab);

// Runs the stage on draw.w and draw.v: the inverse Jupp transforms, the warping
// inverses (a failed knot check writes its line and returns kCoreFailed), then
// the spline design lines (two per draw) and the mean curves. Lines go to
// draw.lines when `write_lines` is set.
int run_draw_stage(const Setup& setup, Draw& draw, bool write_lines);

// The work space of run_draw_stages, one per thread that runs it: the nodes
// and slopes of kWarpLanes draws' warping functions (lane by lane), one
// draw's nodes, slopes and table, sized by reserve so that the stage
// allocates nothing.
struct LaneStageWork {
    std::vector<double> x, w, mt;
    std::vector<double> lane_w, lane_mt, table;
    void reserve(const Setup& setup);
};

// run_draw_stage for `count` draws (1 <= count <= kWarpLanes) side by side:
// each curve family's warping functions of the draws that pass their knot
// checks get their slopes together, one draw per vector lane, and every draw
// the bits, lines and status run_draw_stage gives it.
// kCoreOk when every draw passed its checks, otherwise kCoreFailed.
int run_draw_stages(const Setup& setup, Draw* const* draws, int count, bool write_lines, LaneStageWork& work);

// Whether the warping knots of draw.w and draw.v pass both axes' checks, as
// the stage checks them (into draw.x.phi, tau and draw.y's), writing nothing.
bool warping_knots_pass(const Setup& setup, Draw& draw);

// The rest of the stage for a draw whose w, v and design rows (x.rows, y.rows)
// are already known, as a run of the stage left them: the deviations, the
// coefficients and, with `mean_curves`, the mean curves; the same bits as the
// stage gives.
void draw_from_rows(const Setup& setup, Draw& draw, bool mean_curves);

}  // namespace warpmc
