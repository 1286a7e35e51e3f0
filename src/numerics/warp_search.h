// The discrete warping inverse of a table, found by evaluating the tabulated
// warping function at a few grid points per point instead of at all 500.
//
// The tabulated values hg[i] = h(g[i]) of a table (WarpTable::tabulate) are a
// monotone function up to the roundings of their sums. The index a lookup
// gives for x (the smallest value not below x, the smallest index among equal
// values) is therefore near the index where h first reaches x. WarpSearch
// starts from an estimate of that index (the Hermite piece of x solved
// approximately), walks to where the evaluated values cross x, and then
// evaluates every grid point whose value could differ from its neighbours'
// order by rounding, so that it returns the lookup's index in every case.
// Each value is computed with exactly the tabulation's arithmetic, so every
// comparison is the lookup's.
//
// Cost (one thread, AVX-512 machine, bench_warp_inverse): about 21-26 ns per
// point, against 250-300 ns per draw for tabulating and looking up 30 points
// (8-10 ns per point) and 540-600 ns for 150 (4 ns per point). The tabulation
// is vectorised and cheap, so the search pays only for a handful of points.
#pragma once

#include <vector>

#include "numerics/hwarpinv2.h"

namespace warpmc {

// One warping function on a table's reference knots: the node values
// (lo, tauInd, hi) and their Fritsch-Carlson slopes, formed as the
// tabulation forms them.
class WarpNodes {
public:
    WarpNodes(const WarpTable& table, const double* tauInd);
    // It points into itself.
    WarpNodes(const WarpNodes&) = delete;
    WarpNodes& operator=(const WarpNodes&) = delete;

    int count() const { return count_; }  // knots + 2
    const double* values() const { return w_; }
    const double* slopes() const { return mt_; }
    // Every value and slope finite.
    bool finite() const { return finite_; }

private:
    // Nodes up to this many on the object itself, no allocation.
    static constexpr int kInline = 16;
    int count_;
    double w_inline_[kInline], mt_inline_[kInline];
    std::vector<double> heap_;
    double* w_;
    double* mt_;
    bool finite_;
};

// The search over one table. Built once per table (it copies the weights of
// each grid point's nodes), then used for any number of warping functions,
// from any number of threads at once.
class WarpSearch {
public:
    explicit WarpSearch(const WarpTable& table);

    const WarpTable& table() const { return *table_; }

    // D[j] for the n points x[j], in any order: the index that
    // WarpLookup(hg).index(x[j]) gives for the tabulation hg of these nodes,
    // kWarpAboveGrid included. Ascending points reuse the previous point's
    // Hermite piece.
    void indices(const WarpNodes& nodes, const double* x, int n, int* D) const;

    // The tabulated value at grid point i, the same bits as tabulate gives
    // there (finite nodes only).
    double value_at(const WarpNodes& nodes, int i) const;

private:
    // One Hermite piece of one warping function (defined in the source).
    struct Piece;
    void pieces(const WarpNodes& nodes, Piece* out) const;
    int first_estimate(const Piece* piece, int pieces, double x, int& k) const;
    int index_of(const WarpNodes& nodes, const Piece* piece, int pieces, double x, int& k) const;
    int window_index(const WarpNodes& nodes, double x, int p, double below) const;

    const WarpTable* table_;
    // Grid point i's nodes are first_[i] .. first_[i] + count_[i] - 1, every
    // node of nonzero (or NaN) weight there and any zero-weight nodes between
    // them; their weights at at_[i] ... in h0_ and h1_.
    std::vector<int> first_, count_, at_;
    std::vector<double> h0_, h1_;
    // Whether the search applies: reference knots strictly increasing and every
    // weight finite. Otherwise indices tabulates and looks up.
    bool searchable_;
    // A bound on how far a tabulated value can lie from a nondecreasing
    // function of the grid index (the roundings of the weights and sums).
    double slack_;
    double step_;       // the grid step, (hi - lo) * kWarpGridStep
    double inv_step_;   // its reciprocal
    // The piece of each grid point: k with s(k) <= g[i] <= s(k + 1) for the
    // nodes s = (lo, reference knots, hi), the first such k.
    std::vector<int> piece_of_;
};

}  // namespace warpmc
