// The inner loops of the discrete warping inverse: tabulating a warping
// function on the grid, checking the tabulation, and finding the lower bounds
// of points in it. Each is compiled once per instruction set of isa.h into one
// table per set; plain reference twins (namespace reference) define what each
// computes, and every set gives their results exactly.
#pragma once

#include "numerics/kernels/isa.h"

namespace warpmc {

inline constexpr int kWarpGridSize = 500;
// Index that warp_lookup returns for "above every tabulated value": the point
// maps to hi itself.
inline constexpr int kWarpAboveGrid = kWarpGridSize;

// A run of grid points [start, end) whose nonzero Hermite weights come from the
// same `nodes` nodes, listed at node[first_node ...]; node c's value weight at
// point i is h0[at + c (end - start) + i - start] (its slope weight the same
// entry of h1).
struct WarpSegment {
    int start, end;
    int nodes;
    int first_node;
    int at;
};

// The warping functions of this many draws of one curve family side by side,
// one per lane: the lane kernels below hold node k of lane l at k
// kWarpLanes + l.
inline constexpr int kWarpLanes = 8;

namespace reference {

// hg[i] = (sum over the segment's nodes c, in order, of h0 w[node c]) +
// (the same sum of h1 mt[node c]) at every point of the n segments, each sum
// from 0; a point of a segment without nodes gets 0.
void tabulate_segments(const WarpSegment* seg, int n, const int* node, const double* h0, const double* h1,
                       const double* w, const double* mt, double* hg);

// hg[0..kWarpGridSize-1] finite and nondecreasing (no NaN).
bool finite_nondecreasing(const double* hg);

// D[j] for the n points x[j], in any order, in the finite nondecreasing table
// t of kWarpGridSize values: the number of values below x[j], or
// kWarpAboveGrid where x[j] is above the last value or not a number. Only
// comparisons are made, so every set gives the same integers.
void lower_bounds(const double* t, const double* x, int n, int* D);

// The Fritsch-Carlson slopes mt of kWarpLanes warping functions through the
// nodes (x[k], y of lane l at node k), k = 0 .. nodes - 1 (nodes >= 2), the
// abscissae x shared: each lane what fctangents gives for its values.
void fc_slopes_lanes(const double* x, int nodes, const double* y, double* mt);

}  // namespace reference

// One instruction set's kernels, with the reference prototypes.
struct WarpKernels {
    decltype(&reference::tabulate_segments) tabulate_segments;
    decltype(&reference::finite_nondecreasing) finite_nondecreasing;
    decltype(&reference::lower_bounds) lower_bounds;
    decltype(&reference::fc_slopes_lanes) fc_slopes_lanes;
};

// The kernels of `isa`, or nullptr where that set does not run here.
const WarpKernels* warp_kernels_for(Isa isa);

// The kernels of the process's instruction set, chosen when the library is
// loaded (a constant from then on, so that a call reads it without a check).
extern const WarpKernels* const process_warp_kernels;
inline const WarpKernels& warp_kernels() { return *process_warp_kernels; }

}  // namespace warpmc
