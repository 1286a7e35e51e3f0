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
    first_.reserve(kWarpGridSize + 1);
    for (int i = 0; i < kWarpGridSize; ++i) {
        first_.push_back(static_cast<int>(node_.size()));
        for (int k = 0; k < nodes; ++k) {
            const double a = h0[static_cast<std::size_t>(i) * nodes + k];
            const double b = h1[static_cast<std::size_t>(i) * nodes + k];
            H0_[static_cast<std::size_t>(k) * kWarpGridSize + i] = a;
            H1_[static_cast<std::size_t>(k) * kWarpGridSize + i] = b;
            if (a != 0.0 || b != 0.0 || std::isnan(a) || std::isnan(b)) {
                node_.push_back(k);
                h0_.push_back(a);
                h1_.push_back(b);
            }
        }
    }
    first_.push_back(static_cast<int>(node_.size()));
}

void WarpTable::tabulate(const double* tauInd, double* hg) const
{
    const int nodes = nk_ + 2;
    std::vector<double> w(static_cast<std::size_t>(nodes));
    std::vector<double> mt(w.size());
    w[0] = lo_;
    for (int j = 0; j < nk_; ++j) w[j + 1] = tauInd[j];
    w[nodes - 1] = hi_;
    fctangents(ref_.data(), w.data(), lo_, hi_, mt.data(), nk_);

    // At every grid point: the value sum over the nodes, then the slope sum
    // added to it, each in ascending node order from 0. With finite node values
    // and slopes the nodes of zero weight add zeros, which change no sum, so
    // only the others are visited.
    bool finite = true;
    for (int k = 0; k < nodes; ++k) finite = finite && std::isfinite(w[k]) && std::isfinite(mt[k]);
    if (finite) {
        for (int i = 0; i < kWarpGridSize; ++i) {
            double values = 0.0, slopes = 0.0;
            for (int e = first_[i]; e < first_[i + 1]; ++e) {
                values = values + h0_[e] * w[node_[e]];
                slopes = slopes + h1_[e] * mt[node_[e]];
            }
            hg[i] = values + slopes;
        }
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

WarpLookup::WarpLookup(const double* hg) : hg_(hg), sorted_(true)
{
    // Finite and nondecreasing; a NaN fails the comparison. One pass without
    // early exits, so that it vectorises.
    bool ok = std::isfinite(hg[kWarpGridSize - 1]);
    for (int i = 0; i + 1 < kWarpGridSize; ++i) ok &= (hg[i] <= hg[i + 1]) & (hg[i] > -HUGE_VAL);
    sorted_ = ok;
}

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

void WarpLookup::indices(const double* x, int n, bool ascending, int* D) const
{
    if (!(sorted_ && ascending)) {
        for (int j = 0; j < n; ++j) D[j] = index(x[j]);
        return;
    }
    // Both sorted: the first value not below x moves forward with x.
    int i = 0;
    for (int j = 0; j < n; ++j) {
        while (i < kWarpGridSize && hg_[i] < x[j]) ++i;
        D[j] = (i < kWarpGridSize && x[j] <= hg_[i]) ? i : kWarpAboveGrid;
    }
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
