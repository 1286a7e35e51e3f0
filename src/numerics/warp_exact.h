// The exact inverse of a warping function: for a point x, the first time y at
// which the monotone cubic Hermite warping function h reaches x, solved on its
// Hermite piece to full double precision instead of being rounded up to the
// next of the 500 grid points.
#pragma once

#include "numerics/hwarpinv2.h"
#include "numerics/warp_search.h"

namespace warpmc {

// y[j] for the n points x[j]: the smallest double y in [lo, hi] at which the
// Hermite cubic of the nodes, evaluated in double on the piece where h first
// reaches x[j] (the first piece whose right node value is not below x[j]),
// is not below x[j]; that is the first of two neighbouring doubles between
// which the evaluated cubic crosses x[j]. lo for x[j] <= lo; hi where no
// node value reaches x[j], or x[j] is not a number. D, when given, holds the
// table's index of each point (WarpLookup): the grid points D - 1 and D then
// bracket the solution, which saves a few iterations.
// The nodes must be finite (WarpNodes::finite); deterministic: each point's
// result depends on its own inputs only.
void warp_inverse_exact(const WarpTable& table, const WarpNodes& nodes, const double* x, const int* D, int n,
                        double* y);

}  // namespace warpmc
