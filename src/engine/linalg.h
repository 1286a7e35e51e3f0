// Small dense products with a fixed order of summation: every entry is summed in
// ascending index starting from 0.0, so that results do not depend on a
// library's blocking or on fused multiply-adds.
#pragma once

#include <cstddef>

namespace warpmc {

// y = A x for the column-major rows x cols matrix A.
inline void matvec(const double* A, int rows, int cols, const double* x, double* y)
{
    for (int r = 0; r < rows; ++r) {
        double s = 0.0;
        for (int c = 0; c < cols; ++c) s = s + A[r + static_cast<std::ptrdiff_t>(c) * rows] * x[c];
        y[r] = s;
    }
}

}  // namespace warpmc
