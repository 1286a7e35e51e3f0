// A stand-in for the host's array and error operations, so that the host layer
// (the module entry and a gateway) runs in a plain test program. Arrays are
// owned here; the host's error operation throws FakeHostError, which is how a
// host leaves the module's entry. Each array creation and each error records
// the rounding mode and the trapped exceptions in force at that moment.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"

namespace fake_mex {

enum class Kind { Double, Complex, Sparse, Single, Logical, Struct };

// A new input array of the given dimensions, zero-filled.
mxArray* make(const std::vector<std::size_t>& dims, Kind kind = Kind::Double);
// A new real double input holding `values` as a rows x cols matrix.
mxArray* make(std::size_t rows, std::size_t cols, const std::vector<double>& values);
std::vector<std::size_t> dims(const mxArray* a);
std::vector<double> values(const mxArray* a);
// A created logical array's elements (0 or 1), and a created struct's field
// by name (null if it has none); the names of its fields, in order.
std::vector<unsigned char> logicals(const mxArray* a);
const mxArray* field(const mxArray* s, const std::string& name);
std::vector<std::string> field_names(const mxArray* s);
bool is_logical(const mxArray* a);

// While on, every output creation fails as a host's does when it cannot
// allocate: with the host's own error (a C++ exception, as in Octave).
void refuse_outputs(bool on);
// Lets `count` more arrays be created, then refuses as refuse_outputs(true)
// does (until refuse_outputs(false)).
void refuse_after(int count);

// Frees every array made or created since the last call.
void release_all();
std::size_t live_arrays();

// Leaves an interrupt pending, as the host's handler of Ctrl-C does: the
// module's next check of the host raises HostInterrupt, the host's own
// interrupt, which the module must let through its entry.
void request_interrupt();
class HostInterrupt : public std::exception {};

class FakeHostError : public std::runtime_error {
public:
    explicit FakeHostError(const std::string& message) : std::runtime_error(message) {}
};

// The floating-point state seen by the module's calls of the host.
struct SeenState {
    int round = -1;
    int traps = -1;  // the exceptions that trap (fegetexcept)
};
// At the last array creation and at the last error.
SeenState& seen_at_create();
SeenState& seen_at_error();

}  // namespace fake_mex
