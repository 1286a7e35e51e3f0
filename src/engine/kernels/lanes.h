// The lane kernels: the fixed prototypes through which the engine and the cores
// reach every inner loop over a lane block (kLanes curves side by side, one per
// lane). Every curve's sums keep their own order; the lanes only let the
// arithmetic of independent curves run in one vector instruction, so the
// results are the same whatever the instruction set.
//
// reference.h declares and documents each kernel as a plain loop. lanes.cpp
// compiles the fast form of every kernel once per instruction set of
// numerics/kernels/isa.h (vector.h: the lane forms) into one table per set;
// the table of the process's set is looked up once, and the entries below
// call through it.
#pragma once

#include "engine/kernels/reference.h"
#include "numerics/kernels/isa.h"

namespace warpmc {

// Every lane kernel, by name: the table's fields, the sets' entries and the
// entry points below are all written from this one list.
#define WARPMC_LANE_KERNELS(X, ...)                                                                      \
    X(add_weighted, __VA_ARGS__) X(add_weighted_lanes, __VA_ARGS__) X(add_scaled_weighted_lanes, __VA_ARGS__) \
    X(add_weighted_draws, __VA_ARGS__) X(add_weighted_lanes_draws, __VA_ARGS__)                           \
    X(add_scaled_weighted_lanes_draws, __VA_ARGS__) X(scale_lanes, __VA_ARGS__) X(lane_rss, __VA_ARGS__)  \
    X(lane_rss_draws, __VA_ARGS__) X(project_residuals, __VA_ARGS__) X(project_residuals_lane0, __VA_ARGS__)   \
    X(gram_runs, __VA_ARGS__) X(weighted_curve_sums, __VA_ARGS__) X(lane_rss_present, __VA_ARGS__)            \
    X(lane_rss_present_draws, __VA_ARGS__) X(masked_rss, __VA_ARGS__) X(masked_terms, __VA_ARGS__)

// One instruction set's kernels, each with its reference twin's prototype.
struct LaneKernels {
#define WARPMC_LANE_FIELD(name, ...) decltype(&reference::name) name;
    WARPMC_LANE_KERNELS(WARPMC_LANE_FIELD, )
#undef WARPMC_LANE_FIELD
};

// The kernels of `isa`, or nullptr where that set does not run here.
const LaneKernels* lane_kernels_for(Isa isa);

// The kernels of the process's instruction set, chosen when the library is
// loaded (a constant from then on, so that a call reads it without a check).
extern const LaneKernels* const process_lane_kernels;
inline const LaneKernels& lane_kernels() { return *process_lane_kernels; }

// The entry points: add_weighted(P, a, n, omega, invM) and the others, with
// the reference prototypes, run the process's kernels.
#define WARPMC_LANE_ENTRY(name, ...)                                   \
    template <class... Args>                                           \
    WARPMC_ALWAYS_INLINE void name(Args&&... args)                     \
    {                                                                  \
        lane_kernels().name(static_cast<Args&&>(args)...);             \
    }
WARPMC_LANE_KERNELS(WARPMC_LANE_ENTRY, )
#undef WARPMC_LANE_ENTRY

}  // namespace warpmc
