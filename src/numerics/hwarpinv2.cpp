#include "numerics/hwarpinv2.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "numerics/hermite.h"
#include "numerics/sorted_search.h"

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
      H1_(H0_.size()),
      search_(best_search_kernel())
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
        const Segment seg{start, end, static_cast<int>(list.size()), static_cast<int>(node_.size()),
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
// Grid points whose slope sums are held at once while a segment is tabulated.
constexpr int kChunk = 64;

// The points of a segment with C nodes: at each point the value sum and the
// slope sum, each from 0 over the nodes in turn, then their sum. a and b hold
// the nodes' weights node by node, `length` each; wk and mk the nodes' values
// and slopes.
template <int C>
WARPMC_ALWAYS_INLINE void segment_sums(const double* __restrict a, const double* __restrict b, int length,
                                       const double* wk, const double* mk, double* __restrict hg)
{
    double wc[C], mc[C];
    for (int c = 0; c < C; ++c) {
        wc[c] = wk[c];
        mc[c] = mk[c];
    }
    for (int i = 0; i < length; ++i) {
        double value = 0.0, slope = 0.0;
        for (int c = 0; c < C; ++c) {
            value = value + a[c * length + i] * wc[c];
            slope = slope + b[c * length + i] * mc[c];
        }
        hg[i] = value + slope;
    }
}

}  // namespace

void WarpTable::tabulate_finite(const double* w, const double* mt, double* hg) const
{
    // With finite node values and slopes the nodes of zero weight add zeros,
    // which change no sum, so only a segment's own nodes are visited.
    for (const Segment& seg : segments_) {
        const int length = seg.end - seg.start;
        const double* a = h0_.data() + seg.at;
        const double* b = h1_.data() + seg.at;
        const int* nodes = node_.data() + seg.first_node;
        double* values = hg + seg.start;
        if (seg.nodes <= kSegmentNodes) {
            double wk[kSegmentNodes], mk[kSegmentNodes];
            for (int c = 0; c < seg.nodes; ++c) {
                wk[c] = w[nodes[c]];
                mk[c] = mt[nodes[c]];
            }
            switch (seg.nodes) {
            case 0: std::fill(values, values + length, 0.0); break;
            case 1: segment_sums<1>(a, b, length, wk, mk, values); break;
            case 2: segment_sums<2>(a, b, length, wk, mk, values); break;
            case 3: segment_sums<3>(a, b, length, wk, mk, values); break;
            default: segment_sums<4>(a, b, length, wk, mk, values); break;
            }
            continue;
        }
        // More nodes: the value sums build up in hg, the slope sums in chunks.
        for (int c0 = 0; c0 < length; c0 += kChunk) {
            const int n = std::min(kChunk, length - c0);
            double* v = values + c0;
            double slopes[kChunk];
            for (int i = 0; i < n; ++i) v[i] = slopes[i] = 0.0;
            for (int c = 0; c < seg.nodes; ++c) {
                const double wk = w[nodes[c]], mk = mt[nodes[c]];
                const double* ac = a + static_cast<std::ptrdiff_t>(c) * length + c0;
                const double* bc = b + static_cast<std::ptrdiff_t>(c) * length + c0;
                for (int i = 0; i < n; ++i) {
                    v[i] = v[i] + ac[i] * wk;
                    slopes[i] = slopes[i] + bc[i] * mk;
                }
            }
            for (int i = 0; i < n; ++i) v[i] = v[i] + slopes[i];
        }
    }
}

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
        tabulate_finite(w, mt, hg);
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

namespace {

// hg[0..499] finite and nondecreasing; a NaN fails the comparisons. One pass
// without early exits over whole vectors of comparisons, so that it vectorises.
WARPMC_VECTOR_CLONES bool finite_nondecreasing(const double* hg)
{
    long bad = !std::isfinite(hg[kWarpGridSize - 1]);
    for (int i = 0; i + 1 < kWarpGridSize; ++i) bad |= !(hg[i] <= hg[i + 1]) | !(hg[i] > -HUGE_VAL);
    return bad == 0;
}

}  // namespace

WarpLookup::WarpLookup(const double* hg, SearchKernel kernel)
    : hg_(hg), sorted_(finite_nondecreasing(hg)), kernel_(kernel)
{
}

WarpLookup::WarpLookup(const double* hg) : WarpLookup(hg, best_search_kernel()) {}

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
    sorted_lower_bounds(kernel_, hg_, x, n, D);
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
