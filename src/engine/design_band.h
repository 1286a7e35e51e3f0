// The banded spline rows of one draw at the kept points, as the residual
// projections read them.
#pragma once

#include <cstddef>
#include <vector>

namespace warpmc {

struct AxisSetup;
struct SplineRows;

// The design rows of one draw at the kept points, in the form the projections
// read: the band values of each point side by side, and runs of consecutive
// points whose rows share their first column (all of them, when the grid is
// sorted and the warping monotone). Points with an all-zero row belong to no
// run.
struct DesignBand {
    struct Run {
        int start, end, first;  // points [start, end) have their band at columns first..
    };
    int order = 0, n = 0;
    std::vector<double> band;  // n x order
    std::vector<Run> runs;

    // Room for the rows of every kept point of an axis, so that build never allocates.
    void reserve(const AxisSetup& s);
    void build(const SplineRows& rows, const int* row_of_point, int points);
    const double* values(int j) const { return band.data() + static_cast<std::ptrdiff_t>(j) * order; }
};

}  // namespace warpmc
