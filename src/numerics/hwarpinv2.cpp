#include "numerics/hwarpinv2.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "numerics/hermite.h"

namespace warpmc {

void warp_grid(double lo, double hi, double* g)
{
    const double width = hi - lo;
    for (int i = 0; i < kWarpGridSize; ++i) {
        const double p = ((static_cast<double>(i) * width) * kWarpGridStep) + lo;
        g[i] = (p > hi) ? hi : p;
    }
}

int warp_check_knots(const double* tauInd, const double* tauRef, double lo, double hi, int nk,
                     LineSink& out)
{
    bool outside = false;
    for (int j = 0; j < nk; ++j)
        outside = outside || tauInd[j] <= lo || tauInd[j] >= hi || tauRef[j] <= lo || tauRef[j] >= hi;
    if (outside) {
        out.line(" Knots outside range in HWARPINV");
        return 1;
    }
    for (int j = 0; j + 1 < nk; ++j) {
        if (tauInd[j + 1] < tauInd[j]) {
            out.line(" Individual knot sequence not monotone increasing in HWARPINV");
            return 1;
        }
    }
    for (int j = 0; j + 1 < nk; ++j) {
        if (tauRef[j + 1] < tauRef[j]) {
            out.line(" Mean knot sequence not monotone increasing in HWARPINV");
            return 1;
        }
    }
    return 0;
}

WarpTable::WarpTable(const double* tauRef, double lo, double hi, int nk)
    : nk_(std::max(nk, 0)),
      lo_(lo),
      hi_(hi),
      ref_(tauRef, tauRef + nk_),
      grid_(kWarpGridSize),
      H0_(static_cast<std::size_t>(nk_ + 2) * kWarpGridSize),
      H1_(H0_.size())
{
    warp_grid(lo, hi, grid_.data());
    // basis writes one column per point; the table keeps one row per node, so
    // that tabulating runs along the grid. basis only complains about knots
    // outside [lo, hi], which callers exclude.
    const int nodes = nk_ + 2;
    std::vector<double> h0(H0_.size()), h1(H1_.size());
    NullSink quiet;
    basis(grid_.data(), ref_.data(), lo, hi, h0.data(), h1.data(), kWarpGridSize, nk_, quiet);
    // The nonzero nodes of each grid point, then the segments they form.
    std::vector<std::vector<int>> at_point(kWarpGridSize);
    for (int i = 0; i < kWarpGridSize; ++i) {
        for (int k = 0; k < nodes; ++k) {
            const double a = h0[static_cast<std::size_t>(i) * nodes + k];
            const double b = h1[static_cast<std::size_t>(i) * nodes + k];
            H0_[static_cast<std::size_t>(k) * kWarpGridSize + i] = a;
            H1_[static_cast<std::size_t>(k) * kWarpGridSize + i] = b;
            if (a != 0.0 || b != 0.0 || std::isnan(a) || std::isnan(b)) at_point[i].push_back(k);
        }
    }
    for (int start = 0; start < kWarpGridSize;) {
        int end = start + 1;
        while (end < kWarpGridSize && at_point[end] == at_point[start]) ++end;
        const std::vector<int>& list = at_point[start];
        const WarpSegment seg{start, end, static_cast<int>(list.size()), static_cast<int>(node_.size()),
                              static_cast<int>(h0_.size())};
        node_.insert(node_.end(), list.begin(), list.end());
        for (const int k : list) {
            for (int i = start; i < end; ++i) {
                h0_.push_back(H0_[static_cast<std::size_t>(k) * kWarpGridSize + i]);
                h1_.push_back(H1_[static_cast<std::size_t>(k) * kWarpGridSize + i]);
            }
        }
        segments_.push_back(seg);
        start = end;
    }
}

namespace {

// Nodes (knots + 2) up to this many have their values and slopes on the stack.
constexpr int kStackNodes = 64;

}  // namespace

void WarpTable::tabulate(const double* tauInd, double* hg) const
{
    const int nodes = nk_ + 2;
    double w_small[kStackNodes], mt_small[kStackNodes];
    std::vector<double> w_large, mt_large;
    if (nodes > kStackNodes) {
        w_large.resize(static_cast<std::size_t>(nodes));
        mt_large.resize(w_large.size());
    }
    double* w = nodes > kStackNodes ? w_large.data() : w_small;
    double* mt = nodes > kStackNodes ? mt_large.data() : mt_small;
    w[0] = lo_;
    for (int j = 0; j < nk_; ++j) w[j + 1] = tauInd[j];
    w[nodes - 1] = hi_;
    fctangents(ref_.data(), w, lo_, hi_, mt, nk_);

    // At every grid point: the value sum over the nodes, then the slope sum
    // added to it, each in ascending node order from 0.
    bool finite = true;
    for (int k = 0; k < nodes; ++k) finite = finite && std::isfinite(w[k]) && std::isfinite(mt[k]);
    if (finite) {
        // The nodes of zero weight then add zeros, which change no sum, so
        // only each segment's own nodes are visited.
        warp_kernels().tabulate_segments(segments_.data(), static_cast<int>(segments_.size()), node_.data(),
                                         h0_.data(), h1_.data(), w, mt, hg);
        return;
    }
    // Otherwise every node is visited. The value sums build up in hg itself and
    // the slope sums on the heap: this runs on threads whose stacks may be small.
    std::fill(hg, hg + kWarpGridSize, 0.0);
    std::vector<double> slopes(kWarpGridSize, 0.0);
    for (int k = 0; k < nodes; ++k) {
        const double* h0 = H0_.data() + static_cast<std::ptrdiff_t>(k) * kWarpGridSize;
        const double* h1 = H1_.data() + static_cast<std::ptrdiff_t>(k) * kWarpGridSize;
        const double wk = w[k], mk = mt[k];
        for (int i = 0; i < kWarpGridSize; ++i) {
            hg[i] = hg[i] + h0[i] * wk;
            slopes[i] = slopes[i] + h1[i] * mk;
        }
    }
    for (int i = 0; i < kWarpGridSize; ++i) hg[i] = hg[i] + slopes[i];
}

void WarpTable::tabulate_finite(const double* w, const double* mt, double* hg) const
{
    warp_kernels().tabulate_segments(segments_.data(), static_cast<int>(segments_.size()), node_.data(), h0_.data(),
                                     h1_.data(), w, mt, hg);
}

WarpLookup::WarpLookup(const double* hg, const WarpKernels& kernels)
    : hg_(hg), kernels_(&kernels), sorted_(kernels.finite_nondecreasing(hg))
{
}

WarpLookup::WarpLookup(const double* hg) : WarpLookup(hg, warp_kernels()) {}

int WarpLookup::index(double x) const
{
    if (sorted_) {
        if (!(x <= hg_[kWarpGridSize - 1])) return kWarpAboveGrid;  // also x NaN
        return static_cast<int>(std::lower_bound(hg_, hg_ + kWarpGridSize, x) - hg_);
    }
    // General table: scan downwards, keeping the smallest finite value not below
    // x; replacing on equality leaves the smallest index among equal values.
    double best = std::numeric_limits<double>::max();
    int found = kWarpAboveGrid;
    for (int i = kWarpGridSize - 1; i >= 0; --i) {
        if (hg_[i] >= x && hg_[i] <= best) {
            best = hg_[i];
            found = i;
        }
    }
    return found;
}

void WarpLookup::indices(const double* x, int n, int* D) const
{
    if (!sorted_) {
        for (int j = 0; j < n; ++j) D[j] = index(x[j]);
        return;
    }
    kernels_->lower_bounds(hg_, x, n, D);
}

int hwarpinv2(const double* pts, const double* tauInd, const double* tauRef, const double* rng,
              double* hinv, int npts, int nk, LineSink& out)
{
    std::copy(pts, pts + std::max(npts, 0), hinv);
    const double lo = rng[0];
    const double hi = rng[1];
    if (warp_check_knots(tauInd, tauRef, lo, hi, std::max(nk, 0), out) != 0) return 1;

    const WarpTable table(tauRef, lo, hi, nk);
    std::vector<double> hg(kWarpGridSize);
    table.tabulate(tauInd, hg.data());
    const WarpLookup lookup(hg.data());
    for (int j = 0; j < npts; ++j) {
        const int D = lookup.index(pts[j]);
        hinv[j] = (D == kWarpAboveGrid) ? hi : table.grid()[D];
    }
    return 0;
}

}  // namespace warpmc
