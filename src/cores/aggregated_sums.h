// The summed outputs of the full and base models in the aggregated mode
// (engine/aggregate.h): each draw's share from the draw's quantities, as the
// exact mode forms them, and the draw's aggregates over the curves a, Xa, Ya:
//   SumWW, SumQW, SumEE, SumVW, SumBBx, SumBBZx:  a times the draw's d d', qf,
//       r.^2, (v - muv) d', B'B, w(k)^2 B'B;
//   SumBRx:   B'(Xa - a B u);   SumBRZx(:, k):  w(k) B'(Xa - a B h_k);
//   where the curves lack some points, a point's B'B and residual take the
//   sum of the weights of the curves that have it in place of a;
//   and the same for Y; with the joint sums, SumBBWx, SumBBWWx:  a times the
//   draw's w(k) B'B and w(k) w(l) B'B ((:, :, k, k) from SumBBZx's sum). The
//   residual sums SumRSSx and SumRSSy are the first pass's, as the exact mode
//   forms them.
//
// A draw's B'B is the sum over its kept points of b b' for the point's design
// row b, and a point's row is one of kCandidates rows fixed for the call. So
// the sums of c(m) B'B over the draws (c = a, a w(k)^2, a w(k), a w(k) w(l))
// are formed as sum over the rows r of H(r) b_r b_r', where H(r) adds up c(m)
// once for every point of every draw whose row is r: a few adds per point
// instead of order^2 products per point and draw. Every term is a product of
// non-negative values, so the reordering costs only rounding. The residual
// projections likewise: sum over the draws and points of b (xa - a b'h_k) is
// sum over the rows r of b_r R_k(r), where R_k(r) adds up the points'
// residuals xa - a b_r'h_k (times w(k) for SumBRZ): the residuals themselves,
// point by point, so that nothing cancels that the exact sums keep.
#pragma once

#include <cstddef>
#include <vector>

#include "cores/cores.h"
#include "cores/sums_accumulator.h"
#include "engine/aggregate.h"

namespace warpmc {

class AggregatedSums {
public:
    // The arguments of SumsAccumulator.
    AggregatedSums(const Setup& setup, const double* A, bool quadratic_form, const double* invSw,
                   const SumsOutputs& out);

    using Stats = SumsAccumulator::Stats;
    void init(Stats& stats, Slab& slab) const { exact_.init(stats, slab); }
    void prepare(const Draw& draw, Stats& stats) const { exact_.prepare_without_design(draw, stats); }

    std::size_t share_size() const { return layout_.total; }
    std::size_t scratch_size() const { return scratch_; }
    // partial += the draw's share.
    void add_share(double* partial, const Draw& draw, const Stats& stats, const DrawShare& share,
                   double* scratch) const;
    // Writes outputs 1 to 14 from the sum of the shares, with work space of
    // finish_bytes() (one axis's bands at a time).
    void finish(const double* total) const;
    std::size_t finish_bytes() const;
    EffectOutputs effects() const { return {out_.Lik, out_.Ew, out_.Ev, out_.SumRSSx, out_.SumRSSy}; }

private:
    struct AxisLayout {
        // The row sums H: row r, weight t at H + r weights + t; and per
        // weight t, Zero + t sums c(m) 0, which is NaN where a c(m) is not a
        // number, as the exact mode's sums of the draws' B'B then are.
        std::size_t H, Zero, weights;
        // The residuals' row sums: row r, subtrahend k = 0..K at R + r (1 + K) + k.
        std::size_t R;
    };
    struct Layout {
        // The sums of cores/sum_table.h, in its order: where each starts, and
        // its elements (0 where it is not formed).
        std::vector<std::size_t> draw_sums, draw_counts;
        std::size_t A, total;
        AxisLayout x, y;
    };

    void add_axis(double* partial, const AxisLayout& at, const AxisSetup& s, const AxisDraw& d,
                  const SumsAccumulator::AxisStats& st, const double* scores, const double* xa, double a,
                  const double* ah, double* scratch) const;
    template <int ORD>
    void add_residuals(double* R, const AxisSetup& s, const AxisDraw& d, const double* h, const double* scores,
                       const double* xa, double a, const double* ah) const;
    void finish_axis(const double* total, bool x) const;

    const Setup& setup_;
    SumsAccumulator exact_;  // forms the draws' quantities
    bool quadratic_;
    bool joint_;  // the joint sums of the mean and the components
    SumsOutputs out_;
    int pe_, pw_;
    Layout layout_;
    std::size_t scratch_ = 0;
};

}  // namespace warpmc
