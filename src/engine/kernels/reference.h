// The reference lane kernels: the prototypes of lanes.h written as plain loops
// over the lanes of plain arrays, slow and obvious. They define what the fast
// kernels compute; a unit test holds the fast ones to them bit for bit. Nothing
// in the modules calls them.
#pragma once

#include "engine/design_band.h"

namespace warpmc::reference {

#include "engine/kernels/prototypes.h"

}  // namespace warpmc::reference
