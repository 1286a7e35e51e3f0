// Everything about one curve family that does not depend on a Monte Carlo draw:
// the mean warping coordinates, the spline knots, the grid points inside the
// range with the curves' values there, and the tables that every draw reuses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/aligned.h"
#include "engine/kernels/lane_layout.h"
#include "engine/model.h"
#include "engine/tuning.h"
#include "engine/workers.h"
#include "numerics/hwarpinv2.h"
#include "io/line_sink.h"

namespace warpmc {

// A warped grid point is one of the 500 warping grid points or hi itself, so
// its B-spline row is one of kCandidates rows computed once per call.
inline constexpr int kCandidates = kWarpGridSize + 1;

// B-spline design rows at the candidate points, stored banded: row r has its
// `order` possibly nonzero values values[r * order ...] from column first[r];
// first[r] < 0 marks a row that is all zero.
struct SplineRows {
    int order = 0;
    std::vector<int> first;
    std::vector<double> values;
    const double* row(int r) const { return values.data() + static_cast<std::ptrdiff_t>(r) * order; }
};

// Grids of each curve's own on one axis, with draws shared by every curve.
// Every draw warps the distinct kept times of all curves once (the axis's
// `kept`, in the order the lane blocks meet them) and so gives each curve's
// points their design rows; the curves' sums are then formed on the entries
// of their lane blocks.
struct CurveGrids {
    std::vector<int> count;  // kept points of curve i
    // Lane block b's entries: the distinct (grid column, time) pairs of its
    // curves' kept points, by column and then time, so that each curve meets
    // its points in its own grid order. Entry e is at entry_at[b] + e, with
    // its time's index in `kept`; lane l's value there at entry_values[(entry_at[b]
    // + e) kLanes + l], and entry_mask there 1 where the curve has that point,
    // 0 (and the value 0) where it has not.
    std::vector<std::size_t> entry_at;  // blocks + 1 offsets, in entries
    std::vector<int> entries;
    // (The mask's 1 is a double with every bit set, which the lane kernels
    // take as it is, and its 0 is +0.)
    AlignedDoubles entry_values, entry_mask;
    // The grid columns that entry_values copies, -1 where it holds 0.
    std::vector<int> entry_column;

    int block_entries(int b) const { return static_cast<int>(entry_at[b + 1] - entry_at[b]); }
};

// (copy_setup_tables copies every field but `lanes`, `grids` and `exact_inverse`.)
struct AxisSetup {
    const CurveAxis* axis = nullptr;
    double lo = 0.0, hi = 0.0;
    std::vector<double> phi0;   // Jupp coordinates of the reference knots
    std::vector<double> mu;     // mean of the random effect: K zeros, then phi0
    std::vector<double> knots;  // nknots + 2 equally spaced spline breakpoints
    std::vector<double> kept;   // grid points inside [lo, hi], in grid order
    std::vector<int> kept_at;   // their positions in the grid (a shared grid only)
    // With a grid per curve (CurveAxis::grid_rows): `kept` holds the distinct
    // kept times of all curves, and `grids` where each curve's points are.
    bool per_curve = false;
    CurveGrids grids;
    // Reference knots strictly inside the range and nondecreasing: only then can a
    // draw's warping pass its checks, and only then do the tables exist.
    bool warpable = false;
    std::shared_ptr<const WarpTable> warp;  // shared with the setups that copy this one's tables
    SplineRows rows;
    // The augmented knots of the spline design (nknots + 2 order breakpoints).
    std::vector<double> augmented;
    // Warped points solved exactly on their Hermite pieces, so that each draw
    // has design rows of its own (AxisDraw::own_rows) rather than rows of the
    // candidates.
    bool exact_inverse = false;
    // Kept curve values by lane block: block b, point j, lane l at
    // (b * n_kept + j) * kLanes + l; lanes past the last curve hold 0.
    // Filled by copy_curves.
    AlignedDoubles lanes;
    // Where the curves lack some kept points (CurveAxis::holes): laid out as
    // `lanes`, 1 where the curve has the point and 0 where it has not (its
    // value in `lanes` is then 0), lanes past the last curve 0; and each
    // curve's number of points. Filled by copy_curves; empty otherwise.
    AlignedDoubles has;
    std::vector<int> points;

    int n_kept() const { return static_cast<int>(kept.size()); }
    bool has_holes() const { return axis != nullptr && axis->holes != nullptr; }
    const double* block_values(int block) const
    {
        return lanes.data() + static_cast<std::ptrdiff_t>(block) * n_kept() * kLanes;
    }
    const double* block_has(int block) const
    {
        return has.data() + static_cast<std::ptrdiff_t>(block) * n_kept() * kLanes;
    }
};

// The log importance ratios of a call (CurveModel::LogR), read by lane block.
struct LogRatios {
    const double* data = nullptr;  // null: no ratios
    int M = 0, N = 0;
    int columns = 0;  // N: one column per curve; 1: one for every curve

    // The ratios of draw m for the kLanes curves of lane block b, in r (0 for
    // lanes past the last curve); null when the call has none.
    const double* lanes(int m, int b, double* r) const
    {
        if (!data) return nullptr;
        for (int l = 0; l < kLanes; ++l) {
            const int i = b * kLanes + l;
            r[l] = i >= N ? 0.0 : data[m + static_cast<std::ptrdiff_t>(columns == 1 ? 0 : i) * M];
        }
        return r;
    }
};

struct Setup {
    AxisSetup x, y;
    int N = 0, M = 0;
    int blocks = 0;  // lane blocks of curves
    LogRatios logr;
};

// Builds the setup of both axes: the Jupp coordinates of the reference knots
// (X first; a failure writes its line and returns kCoreFailed at once), then the
// knots, kept grids and tables. `pe` and `pw` fix the lengths of the means.
// The curves' values are not copied yet: copy_curves does that.
int build_setup(const CurveModel& model, LineSink& out, Setup& setup);

// What build_setup(model) gives, from the tables of `tables`, a setup that
// build_setup built for a model with the same axes but for their curves (and
// N and the ratios, which may differ too): the same values, and the warping
// table shared rather than built again. Writes no line and cannot fail, as
// build_setup did not fail for `tables`.
void copy_setup_tables(const Setup& tables, const CurveModel& model, Setup& setup);

// Copies the curves' kept values of both axes into their lane blocks, the
// lane blocks spread over the pool's threads; where an axis has holes, also
// which points each curve has, and how many.
void copy_curves(Setup& setup, WorkerPool& pool);

// A copy of `values` doubles into new memory, cut into `units`: how many ranges
// of units the pool's threads take, one range per kCopyValues (at least one, at
// most one per thread or unit). A smaller copy stays on the calling thread.
inline int parallel_ranges(std::size_t values, int units, int threads)
{
    const std::size_t most = static_cast<std::size_t>(std::max(1, std::min(units, threads)));
    return static_cast<int>(std::max<std::size_t>(1, std::min(most, values / kCopyValues)));
}

// The breakpoints a, a + (b - a)/(nk + 1), ..., b of nk interior knots.
std::vector<double> equally_spaced_knots(double a, double b, int nk);

}  // namespace warpmc
