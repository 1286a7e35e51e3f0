// The lane kernels: the fixed prototypes through which the engine and the cores
// reach every inner loop over a lane block (kLanes curves side by side, one per
// lane). Every curve's sums keep their own order; the lanes only let the
// arithmetic of independent curves run in one vector instruction, so the
// results are the same whatever the vector width the processor offers.
//
// lanes.cpp holds the fast kernels (vector.h: the vector type and the clones);
// reference.h declares, with the same prototypes, plain per-lane loops that
// state what each kernel computes. The fast kernels equal them bit for bit.
#pragma once

#include "engine/design_band.h"

namespace warpmc {

#include "engine/kernels/prototypes.h"

}  // namespace warpmc
