// Validation of a gateway's inputs: one-line tests, used the same way by every
// module, that turn a malformed input into an CallError with a clear message.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/mexmain.h"

namespace warpmc::host {

inline void require(bool condition, const char* message)
{
    if (!condition) throw CallError(message);
}

// The inputs of one call, with the names the messages use.
class Inputs {
public:
    Inputs(const mxArray* const* prhs, const char* const* names) : prhs_(prhs), names_(names) {}

    const mxArray* operator[](int k) const { return prhs_[k]; }
    const char* name(int k) const { return names_[k]; }
    std::size_t rows(int k) const { return get_m(prhs_[k]); }
    std::size_t cols(int k) const { return get_n(prhs_[k]); }
    // Extent d of input k (0 rows, 1 columns, 2 pages), and its number of dimensions.
    std::size_t dim(int k, std::size_t d) const { return get_dim(prhs_[k], d); }
    std::size_t ndims(int k) const { return get_ndims(prhs_[k]); }
    // The product of the extents past the columns: 1 for a matrix.
    std::size_t pages(int k) const
    {
        std::size_t n = 1;
        for (std::size_t d = 2; d < ndims(k); ++d) n *= dim(k, d);
        return n;
    }
    bool is_vector(int k) const { return rows(k) <= 1 || cols(k) <= 1; }
    bool is_scalar(int k) const { return rows(k) == 1 && cols(k) == 1; }
    bool has_shape(int k, std::size_t r, std::size_t c) const { return rows(k) == r && cols(k) == c; }
    // The length of a vector whose values are never read: its larger extent.
    std::size_t extent(int k) const { return std::max(rows(k), cols(k)); }
    // The length of a vector whose values are read: its number of elements
    // (an empty array such as 1 x 0 or 0 x 3 has none).
    std::size_t length(int k) const { return get_numel(prhs_[k]) == 0 ? 0 : extent(k); }
    const double* data(int k) const { return get_pr(prhs_[k]); }

    // The module reads this input's values: it must be a real, full double array.
    void require_double(int k) const
    {
        if (!is_real_full_double(prhs_[k]))
            throw CallError(std::string("Input ") + names_[k] + " must be a real double array (not sparse, complex, "
                             "integer, single, logical, char, cell or struct).");
    }

private:
    const mxArray* const* prhs_;
    const char* const* names_;
};

inline void require_vector(const Inputs& in, int k)
{
    if (!in.is_vector(k)) throw CallError(std::string("Input ") + in.name(k) + " must be a vector.");
}

// A size as the cores take it, a 32-bit integer.
inline int size32(std::size_t n, const std::string& what)
{
    if (n > static_cast<std::size_t>(INT32_MAX))
        throw CallError(what + " is too large: sizes must fit in a 32-bit integer.");
    return static_cast<int>(n);
}

// The noise variances enter through their reciprocals: a variance must be a
// positive, normal, finite number.
void require_variance(double s2, const char* name);

// The model's size relations that the cores rely on: a random effect holds the
// amplitude scores (one per column of `comps`; none when comps is null), then
// the warping coordinates (one per reference knot).
void require_effect_length(int rows, const char* draws, int K, const char* comps, int J, const char* tau);
void require_spline_order(int order, const char* name);

struct MemoryLimit;

// Refuses a call whose arrays would need more bytes than the machine has, or
// than the process's limits and its control group's leave it (memory.h).
void require_memory(double bytes);

// The message that refuses a call needing `bytes` under `limit`, which names
// the limit and gives both figures (the need only where it is known: bytes
// >= 0).
std::string memory_refusal(double bytes, const MemoryLimit& limit);

}  // namespace warpmc::host
