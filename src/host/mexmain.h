// The entry of every module and what the gateways share: the gateway hook, the
// error type that carries a message to the host, and the thread setting.
#pragma once

#include <stdexcept>
#include <string>

#include "engine/model.h"
#include "host/mex_api.h"

namespace warpmc {

// The gateway of the module being built; each module defines it once. It checks
// its inputs, creates its outputs and runs its core. It reports every failure by
// throwing (CallError for a message to show as it stands); it never calls the
// host's error operation itself.
void mexfunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// A failure whose message the host shows to the caller as it stands: a
// malformed input, or a core that reported a numerical failure.
class CallError : public std::runtime_error {
public:
    explicit CallError(const std::string& message) : std::runtime_error(message) {}
};

// The number of threads a call uses: the environment variable WARPMC_NUM_THREADS
// when it holds a positive integer, otherwise every hardware thread.
int thread_count();

// How the summed modules form their sums: the environment variable WARPMC_SUMS,
// "exact" (also when unset or empty) or "aggregated"; any other value is a
// CallError that names it.
SumsMode sums_mode();

}  // namespace warpmc
