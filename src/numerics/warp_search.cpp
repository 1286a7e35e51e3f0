#include "numerics/warp_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "numerics/hermite.h"
#include "numerics/kernels/isa.h"  // WARPMC_ALWAYS_INLINE

namespace warpmc {

WarpNodes::WarpNodes(const WarpTable& table, const double* tauInd) : count_(table.knots() + 2)
{
    if (count_ > kInline) {
        heap_.resize(2 * static_cast<std::size_t>(count_));
        w_ = heap_.data();
        mt_ = heap_.data() + count_;
    } else {
        w_ = w_inline_;
        mt_ = mt_inline_;
    }
    const int nk = table.knots();
    w_[0] = table.lo();
    for (int j = 0; j < nk; ++j) w_[j + 1] = tauInd[j];
    w_[count_ - 1] = table.hi();
    fctangents(table.reference(), w_, table.lo(), table.hi(), mt_, nk);
    finite_ = true;
    for (int k = 0; k < count_; ++k) finite_ = finite_ && std::isfinite(w_[k]) && std::isfinite(mt_[k]);
}

WarpSearch::WarpSearch(const WarpTable& table)
    : table_(&table),
      first_(kWarpGridSize),
      count_(kWarpGridSize),
      at_(kWarpGridSize),
      searchable_(true),
      slack_(0.0),
      step_((table.hi() - table.lo()) * kWarpGridStep),
      inv_step_(1.0 / step_),
      piece_of_(kWarpGridSize)
{
    const int nodes = table.knots() + 2;
    const double* H0 = table.value_weights();
    const double* H1 = table.slope_weights();
    for (int i = 0; i < kWarpGridSize; ++i) {
        int first = nodes, last = -1;
        for (int k = 0; k < nodes; ++k) {
            const double a = H0[static_cast<std::size_t>(k) * kWarpGridSize + i];
            const double b = H1[static_cast<std::size_t>(k) * kWarpGridSize + i];
            if (a != 0.0 || b != 0.0 || std::isnan(a) || std::isnan(b)) {
                first = std::min(first, k);
                last = k;
            }
            searchable_ = searchable_ && std::isfinite(a) && std::isfinite(b);
        }
        if (last < 0) first = 0;  // no nodes: the value is 0
        first_[i] = first;
        count_[i] = last - first + 1;
        at_[i] = static_cast<int>(h0_.size());
        for (int k = first; k <= last; ++k) {
            h0_.push_back(H0[static_cast<std::size_t>(k) * kWarpGridSize + i]);
            h1_.push_back(H1[static_cast<std::size_t>(k) * kWarpGridSize + i]);
        }
    }
    const double* ref = table.reference();
    for (int j = 0; j + 1 < table.knots(); ++j) searchable_ = searchable_ && ref[j] < ref[j + 1];
    // Each tabulated value is a sum of a few products of weights that are
    // themselves rounded (a few roundings each) with node values of size at
    // most max(|lo|, |hi|) and slope terms of size at most hi - lo: it lies
    // within some 50 roundings of that size of the exact interpolant, which is
    // nondecreasing. The slack allows five times as much.
    const double size = std::max(std::fabs(table.lo()), std::fabs(table.hi())) + (table.hi() - table.lo());
    slack_ = 256.0 * std::numeric_limits<double>::epsilon() * size;
    searchable_ = searchable_ && std::isfinite(slack_) && step_ > 0.0 && std::isfinite(inv_step_);
    for (int i = 0, k = 0; i < kWarpGridSize; ++i) {
        while (k < table.knots() && ref[k] < table.grid()[i]) ++k;
        piece_of_[static_cast<std::size_t>(i)] = k;
    }
}

namespace {

// The tabulation's sums at one grid point: the value sum and the slope sum,
// each from 0 in ascending node order, then their sum. Zero weights between
// the nodes add +0 or -0 to a sum that is never -0, which changes no bit.
WARPMC_ALWAYS_INLINE double point_value(const double* a, const double* b, const double* w, const double* mt,
                                        int count)
{
    double value = 0.0, slope = 0.0;
    for (int c = 0; c < count; ++c) {
        value = value + a[c] * w[c];
        slope = slope + b[c] * mt[c];
    }
    return value + slope;
}

}  // namespace

double WarpSearch::value_at(const WarpNodes& nodes, int i) const
{
    const int first = first_[static_cast<std::size_t>(i)];
    const int at = at_[static_cast<std::size_t>(i)];
    return point_value(h0_.data() + at, h1_.data() + at, nodes.values() + first, nodes.slopes() + first,
                       count_[static_cast<std::size_t>(i)]);
}

// A piece k of the warping function, s(k) <= y <= s(k + 1), in its local
// coordinate u = (y - s(k)) / D: h = w(k) + c1 u + c2 u^2 + c3 u^3, the
// Hermite cubic of the node values and slopes in monomial form.
struct WarpSearch::Piece {
    double s0, D, w0, w1, inv_rise, c1, c2, c3;
    // The exact cubic rises by more than four times the slack per grid step
    // everywhere on the piece.
    bool steep;
};

void WarpSearch::pieces(const WarpNodes& nodes, Piece* out) const
{
    const WarpTable& t = *table_;
    const double* ref = t.reference();
    const double* w = nodes.values();
    const double* mt = nodes.slopes();
    const int count = nodes.count() - 1;
    const double eps = std::numeric_limits<double>::epsilon();
    for (int k = 0; k < count; ++k) {
        Piece& P = out[k];
        P.s0 = k == 0 ? t.lo() : ref[k - 1];
        const double s1 = k == count - 1 ? t.hi() : ref[k];
        P.D = s1 - P.s0;
        P.w0 = w[k];
        P.w1 = w[k + 1];
        const double rise = w[k + 1] - w[k];
        P.inv_rise = rise > 0.0 ? 1.0 / rise : 0.0;
        P.c1 = P.D * mt[k];
        P.c2 = 3.0 * rise - P.D * (2.0 * mt[k] + mt[k + 1]);
        P.c3 = P.D * (mt[k] + mt[k + 1]) - 2.0 * rise;
        // The smallest derivative dh/dy on the piece: at an end, or at the
        // vertex of the quadratic p'(u) = c1 + 2 c2 u + 3 c3 u^2 when it opens
        // upwards inside (0, 1).
        double least = std::min(mt[k], mt[k + 1]);
        if (P.c3 > 0.0) {
            const double u = -P.c2 / (3.0 * P.c3);
            if (u > 0.0 && u < 1.0) least = std::min(least, (P.c1 - P.c2 * P.c2 / (3.0 * P.c3)) / P.D);
        }
        // Neighbouring grid points are at least half a step apart; the
        // derivative's own roundings are allowed for.
        const double need = 8.0 * slack_ / (0.5 * step_) +
                            64.0 * eps * (std::fabs(P.c1) + std::fabs(P.c2) + std::fabs(P.c3)) / P.D;
        P.steep = P.D > 0.0 && least > need;
    }
}

WARPMC_ALWAYS_INLINE int WarpSearch::first_estimate(const Piece* piece, int pieces, double x, int& k) const
{
    // The piece where h first reaches x: the first whose right node value is
    // not below x (node values are nondecreasing); from the previous point's.
    while (k < pieces - 1 && piece[k].w1 < x) ++k;
    while (k > 0 && piece[k].w0 >= x) --k;
    const Piece& P = piece[k];
    const double delta = x - P.w0;
    double u = 0.0;
    if (delta > 0.0) {
        // One Newton step on the cubic from the chord: an estimate only (more
        // steps cost more than the walk they save).
        u = std::min(delta * P.inv_rise, 1.0);
        for (int it = 0; it < 1; ++it) {
            const double f = ((P.c3 * u + P.c2) * u + P.c1) * u - delta;
            const double df = (3.0 * P.c3 * u + 2.0 * P.c2) * u + P.c1;
            if (df > 0.0) u = std::min(std::max(u - f / df, 0.0), 1.0);
        }
    }
    const double q = std::ceil((P.s0 + u * P.D - table_->lo()) * inv_step_);
    if (!(q > 0.0)) return 0;
    if (!(q < kWarpGridSize - 1)) return kWarpGridSize - 1;
    return static_cast<int>(q);
}

int WarpSearch::index_of(const WarpNodes& nodes, const Piece* piece, int pieces, double x, int& k) const
{
    if (std::isnan(x)) return kWarpAboveGrid;
    const double minus_inf = -std::numeric_limits<double>::infinity();
    const int* firsts = first_.data();
    const int* counts = count_.data();
    const int* ats = at_.data();
    const double* h0 = h0_.data();
    const double* h1 = h1_.data();
    const double* w = nodes.values();
    const double* mt = nodes.slopes();
    auto at = [&](int i) {
        if (i < 0) return minus_inf;
        const int f = firsts[i], a = ats[i];
        return point_value(h0 + a, h1 + a, w + f, mt + f, counts[i]);
    };

    // 1. p with hg[p - 1] < x <= hg[p] as a monotone table would have it
    // (p = 500: every value below x), walking from the estimate; after a few
    // steps, halving the rest of the way.
    const int q = first_estimate(piece, pieces, x, k);
    if (q > 0 && q < kWarpGridSize - 1) {
        // Most estimates are within a grid step: the three values around it,
        // computed side by side, then a choice without a branch.
        const double v0 = at(q - 1), v1 = at(q), v2 = at(q + 1);
        if (v0 < x && x <= v2) {
            const bool here = v1 >= x;
            const int p = here ? q : q + 1;
            const double below = here ? v0 : v1;
            const int first = piece_of_[static_cast<std::size_t>(std::max(p - 2, 0))];
            const int last = piece_of_[static_cast<std::size_t>(std::min(p + 1, kWarpGridSize - 1))];
            bool steep = piece[first].steep & piece[last].steep;
            for (int j = first + 1; j < last; ++j) steep = steep && piece[j].steep;
            if (steep) return p;
            return window_index(nodes, x, p, below);
        }
    }
    int lo, hi;  // hg[lo] < x <= hg[hi], hg[-1] = -inf and hg[500] = +inf
    double vlo, vhi;
    const double vq = at(q);
    if (vq >= x) {
        hi = q, vhi = vq;
        lo = q - 1, vlo = at(lo);
        for (int s = 0; s < 3 && lo >= 0 && vlo >= x; ++s) {
            hi = lo, vhi = vlo;
            lo = hi - 1, vlo = at(lo);
        }
        if (lo >= 0 && vlo >= x) lo = -1, vlo = minus_inf;
    } else {
        lo = q, vlo = vq;
        hi = q + 1, vhi = hi < kWarpGridSize ? at(hi) : HUGE_VAL;
        for (int s = 0; s < 3 && hi < kWarpGridSize && vhi < x; ++s) {
            lo = hi, vlo = vhi;
            hi = lo + 1, vhi = hi < kWarpGridSize ? at(hi) : HUGE_VAL;
        }
        if (vhi < x) hi = kWarpGridSize, vhi = HUGE_VAL;
    }
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        const double v = at(mid);
        if (v >= x) hi = mid, vhi = v; else lo = mid, vlo = v;
    }
    const int p = hi;

    // 2. Where the exact interpolant is steep around p, rounding cannot reorder
    // the values there: everything before p - 1 lies more than the slack
    // below hg[p - 1], everything after p more than the slack above hg[p].
    const int first = piece_of_[static_cast<std::size_t>(std::max(p - 2, 0))];
    const int last = piece_of_[static_cast<std::size_t>(std::min(p + 1, kWarpGridSize - 1))];
    bool steep = true;
    for (int j = first; j <= last; ++j) steep = steep && piece[j].steep;
    if (steep) return p == kWarpGridSize ? kWarpAboveGrid : p;
    return window_index(nodes, x, p, vlo);
}

int WarpSearch::window_index(const WarpNodes& nodes, double x, int p, double below) const
{
    const double minus_inf = -std::numeric_limits<double>::infinity();
    auto at = [&](int i) { return i < 0 ? minus_inf : value_at(nodes, i); };
    // 3. Every value before L is below x: the exact interpolant is
    // nondecreasing and each value within the slack of it, so a value below
    // x - 2 slack has only values below x before it.
    const double margin = 2.0 * slack_;
    int L = p;
    while (L > 0 && below >= x - margin) {
        --L;
        below = at(L - 1);
    }
    // 4. The first value from L on that is not below x.
    int c = L;
    double vc = c < kWarpGridSize ? at(c) : 0.0;
    while (c < kWarpGridSize && vc < x) {
        ++c;
        if (c < kWarpGridSize) vc = at(c);
    }
    if (c == kWarpGridSize) return kWarpAboveGrid;
    // 5. After it, only values within 2 slack of it can be smaller; the first
    // value above that bound has none smaller after it.
    const double bound = vc + margin;
    int best = c;
    double vbest = vc;
    for (int i = c + 1; i < kWarpGridSize; ++i) {
        const double v = at(i);
        if (v > bound) break;
        if (v >= x && v < vbest) {
            vbest = v;
            best = i;
        }
    }
    return best;
}

void WarpSearch::indices(const WarpNodes& nodes, const double* x, int n, int* D) const
{
    if (!searchable_ || !nodes.finite()) {
        // Tied reference knots or non-finite slopes: tabulate and look up.
        std::vector<double> hg(kWarpGridSize);
        table_->tabulate(nodes.values() + 1, hg.data());
        const WarpLookup lookup(hg.data());
        lookup.indices(x, n, D);
        return;
    }
    constexpr int kStackPieces = 16;
    const int count = nodes.count() - 1;
    Piece small[kStackPieces];
    std::vector<Piece> large(count > kStackPieces ? static_cast<std::size_t>(count) : 0);
    Piece* piece = count > kStackPieces ? large.data() : small;
    pieces(nodes, piece);
    int k = 0;
    for (int j = 0; j < n; ++j) D[j] = index_of(nodes, piece, count, x[j], k);
}

}  // namespace warpmc
