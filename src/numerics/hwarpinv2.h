// Discrete inverse of a monotone warping function of [lo, hi].
//
// The warping function h sends lo to lo, reference knot j to individual knot j
// and hi to hi; between the nodes it is the cubic Hermite interpolant with
// Fritsch-Carlson slopes (hermite.h). It is tabulated on a fixed grid of 500
// points, and a point x maps back to the grid point at which h first reaches x.
#pragma once

#include <vector>

#include "io/line_sink.h"
#include "numerics/kernels/warp_kernels.h"  // kWarpGridSize, kWarpAboveGrid, the kernels

namespace warpmc {

// The double nearest 1/499, the grid step as a fraction of the range.
inline constexpr double kWarpGridStep = 0.002004008016032064;

// g[i] = ((i (hi - lo)) kWarpGridStep) + lo for i = 0..499, formed in this order;
// a point that rounds above hi is hi, so the grid stays within the range.
void warp_grid(double lo, double hi, double* g);

// The knot checks of the warping inverse, in order: a knot of either sequence on
// or outside (lo, hi); a strict decrease in the individual knots; a strict
// decrease in the reference knots. The first that fails writes its line and
// makes the result 1; otherwise 0.
int warp_check_knots(const double* tauInd, const double* tauRef, double lo, double hi, int nk,
                     LineSink& out);

// The grid and the Hermite weights of one reference knot sequence on one range.
// They do not depend on the individual knots, so one table serves every warping
// function that shares the reference knots. The reference knots must lie within
// [lo, hi] (warp_check_knots ensures more).
class WarpTable {
public:
    WarpTable(const double* tauRef, double lo, double hi, int nk);

    int knots() const { return nk_; }
    double lo() const { return lo_; }
    double hi() const { return hi_; }
    const double* grid() const { return grid_.data(); }
    const double* reference() const { return ref_.data(); }
    // Node k's weights at grid point i, value_weights()[k * 500 + i] and
    // slope_weights()[k * 500 + i], as tabulate applies them.
    const double* value_weights() const { return H0_.data(); }
    const double* slope_weights() const { return H1_.data(); }

    // hg[i] = h(g[i]) for the individual knots tauInd[0..nk-1]: the value sum
    // over the nodes, then the slope sum added to it, each in ascending node
    // order from 0.
    void tabulate(const double* tauInd, double* hg) const;

    // tabulate for node values w (lo, the individual knots, hi) whose
    // Fritsch-Carlson slopes mt are known, every value and slope finite: the
    // same bits as tabulate gives for those knots.
    void tabulate_finite(const double* w, const double* mt, double* hg) const;

private:
    int nk_;
    double lo_, hi_;
    std::vector<double> ref_;
    std::vector<double> grid_;
    std::vector<double> H0_, H1_;  // node-major: H0_[k * 500 + i] weighs node k at grid point i
    // The nodes with a nonzero weight at each grid point, ascending. Where the
    // node values and slopes are finite, the other nodes add only zeros. Runs of
    // grid points with the same nodes form a segment, whose weights are stored
    // node by node so that a segment is tabulated along the grid.
    std::vector<WarpSegment> segments_;
    std::vector<int> node_;
    std::vector<double> h0_, h1_;
};

// Lookup in one table hg[0..499] of tabulated values.
class WarpLookup {
public:
    // Lookups with the kernels given, or the process's own.
    WarpLookup(const double* hg, const WarpKernels& kernels);
    explicit WarpLookup(const double* hg);

    // The index of the smallest tabulated value not below x, the smallest index
    // among equal values; kWarpAboveGrid when there is none (x above every value,
    // x not a number, or only infinite values not below x).
    int index(double x) const;

    // index(x[j]) for j = 0..n-1 into D, the points in any order.
    void indices(const double* x, int n, int* D) const;

private:
    const double* hg_;
    const WarpKernels* kernels_;
    bool sorted_;  // finite and nondecreasing: a search finds the index
};

// Maps the npts points pts through the inverse of the warping function with
// individual knots tauInd and reference knots tauRef (nk each) on
// [rng[0], rng[1]] into hinv. Returns 0, or 1 after a failed knot check, in
// which case hinv holds a copy of pts.
int hwarpinv2(const double* pts, const double* tauInd, const double* tauRef, const double* rng,
              double* hinv, int npts, int nk, LineSink& out);

}  // namespace warpmc
