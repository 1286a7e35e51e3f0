// The inputs of a module's call, built from a random case as host arrays of
// the stand-in host (fake_mex.h), in the module's order.
#pragma once

#include <vector>

#include "fake_mex.h"
#include "random_cases.h"

namespace fake_mex {

// module: 0 mcsums_full, 1 mcsums_base, 2 mcpercurve.
std::vector<mxArray*> module_inputs(const warpmc_test::RandomCase& c, int module);

}  // namespace fake_mex
