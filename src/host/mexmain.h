// The entry of every module and what the gateways share: the gateway hook, the
// error type that carries a message to the host, and the one that carries an
// interrupt.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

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

// The host asked the call to stop (host::interrupt_pending). The entry raises
// the host's own interrupt once every object of the call is gone: `raised`,
// what the host's check raised, when it raised something.
class Interrupted : public std::exception {
public:
    explicit Interrupted(std::exception_ptr raised) : raised_(std::move(raised)) {}
    const char* what() const noexcept override { return "Interrupted."; }
    const std::exception_ptr& raised() const { return raised_; }

private:
    std::exception_ptr raised_;
};

}  // namespace warpmc
