// The per-curve sums of the full model (and, without amplitude components and
// without the quadratic form, of the base model): weighted second moments of
// the random effects, design cross-products and residual projections of the
// mean curves and of their amplitude components, summed over the curves after
// each curve's sums are divided by its likelihood.
#pragma once

#include <cstddef>
#include <vector>

#include "cores/cores.h"
#include "engine/aligned.h"
#include "engine/contract.h"
#include "engine/design_band.h"
#include "engine/draw.h"
#include "engine/kernels/lanes.h"
#include "engine/moments.h"
#include "engine/weights.h"

namespace warpmc {

// Bands of the joint sums of an axis with K components: z(k) G for each k,
// then (z(k) z(l)) G for each pair k < l.
inline std::size_t joint_bands(std::size_t K) { return K + K * (K - 1) / 2; }
// The pair k < l among them.
inline std::size_t pair_band(std::size_t K, std::size_t k, std::size_t l) { return K + l * (l - 1) / 2 + k; }

class SumsAccumulator {
public:
    // A (pw x pe) regresses v on w; with `quadratic_form`, invSw (pe x pe) gives
    // the quadratic form of SumQW, otherwise it is not read and SumQW not written.
    SumsAccumulator(const Setup& setup, const double* A, bool quadratic_form, const double* invSw,
                    const SumsOutputs& out);

    struct AxisStats {
        SlabArray<double> G;       // B'B as an upper band: G[a order + o] = G(a, a + o)
        SlabArray<double> zG;      // (z(k) z(k)) G for each amplitude score z(k)
        SlabArray<double> wG;      // joint sums only: z(k) G, then (z(k) z(l)) G for k < l
        SlabArray<double> h;       // coefficients of the subtrahends: u, then h_k, Q each
        SlabArray<double> f;       // residual subtrahends: B u, then B h_k, n each
        DesignBand band;           // the design rows of the draw, for the projections
    };
    // On cache lines of its own, as the draw it belongs to.
    struct alignas(kCacheLine) Stats {
        DrawMoments moments;
        double qf = 0;             // d' invSw d
        SlabArray<double> rk2;     // squared residual effects ((v - muv) - A d)^2
        SlabArray<double> work;    // room for invSw d and A d, so that no draw allocates
        AxisStats x, y;
    };

    // Sizes a Stats, its arrays unset: prepare writes each before it is read.
    void init(Stats& stats, Slab& slab) const;
    void prepare(const Draw& draw, Stats& stats) const { prepare(draw, stats, true); }
    // prepare without the draw's design terms (band, G, zG, wG and f are not
    // written): its moments, qf, rk2 and the subtrahends' coefficients h, for
    // a caller that forms the design's sums itself.
    void prepare_without_design(const Draw& draw, Stats& stats) const { prepare(draw, stats, false); }

    // Doubles of per-curve sums per lane block.
    std::size_t block_size() const { return layout_.total * kLanes; }
    // Per draw and lane block, before the weights: the residual projections of
    // both axes, (1 + KX) QX then (1 + KY) QT elements of kLanes doubles.
    std::size_t terms_size() const { return (projections(setup_.x) + projections(setup_.y)) * kLanes; }
    void terms(int block, const Draw& draw, const Stats& stats, double* projected) const;
    void accumulate(const LaneBlock& block, const Draw& draw, const Stats& stats, const double* projected,
                    const LaneWeights& weights);

    void accumulate_draws(const LaneBlock& block, const DrawGroup<Stats>& group) const;
    void prefetch(const Draw& draw, const Stats& stats) const;

    void begin_finish();
    void finish_curve(const CurveSums& curve, const CurveResult& result);
    // The same in parts that write outputs of their own: part p of every
    // curve, in curve order, for each p in [0, finish_parts()), the parts in
    // any order or in parallel. finish_curve runs a curve's parts in turn.
    int finish_parts() const;
    void finish_curve_part(int part, const CurveSums& curve, const CurveResult& result) const;

private:
    struct AxisLayout {
        std::size_t BB, BR, RSS, BBZ, BRZ;  // offsets in elements of kLanes doubles
        std::size_t BBW;                    // joint sums: as wG
    };
    struct Layout {
        std::vector<std::size_t> draw_sums;  // the sums of cores/draw_sums.h, in its order
        std::size_t Ew, Ev, total;
        AxisLayout x, y;
    };

    // One axis's outputs (X: SumBBx ... SumBRZx; Y: SumBBy ... SumBRZy).
    struct AxisOutputs {
        double* BB;
        double* BR;
        double* RSS;
        double* BBZ;
        double* BRZ;
        double* BBW;   // the joint sums (SumBBWx, SumBBWWx), when asked for
        double* BBWW;
    };
    // One axis of one draw on one lane block: the draw's scores (w or v) and
    // the lanes' residual sums.
    struct AxisTerms {
        const double* scores;
        const double* rss;
    };

    void prepare(const Draw& draw, Stats& stats, bool design) const;
    void prepare_axis(const AxisSetup& s, const AxisDraw& a, const double* scores, AxisStats& st,
                      bool design) const;
    void accumulate_axis(double* sums, const AxisLayout& at, const AxisSetup& s, const AxisStats& st,
                         const AxisTerms& lane_terms, const LaneWeights& weights, const double* projected) const;
    // Elements of the residual projections of one axis: 1 + K subtrahends, Q each.
    static std::size_t projections(const AxisSetup& s)
    {
        return (1 + static_cast<std::size_t>(s.axis->K)) * static_cast<std::size_t>(s.axis->Q);
    }
    AxisOutputs axis_outputs(bool x) const;
    // The parts of one axis's outputs: SumBB with SumRSS and SumBR; per
    // component k, SumBBZ(:, :, k) with SumBRZ(:, k); with the joint sums, per
    // component SumBBW(:, :, k), then each SumBBWW(:, :, k, l).
    int axis_parts(const AxisSetup& s) const;
    // Adds part `part` of curve `lane`'s sums of one axis, times R = 1 / L,
    // into its outputs.
    void finish_axis_part(int part, const AxisLayout& at, const AxisSetup& s, const CurveSums& curve, double R,
                          double L, const AxisOutputs& out) const;

    const Setup& setup_;
    const double* A_;
    bool quadratic_;
    bool joint_;  // the sums for a joint update of the mean and the components
    const double* invSw_;
    SumsOutputs out_;
    int pe_, pw_;
    Layout layout_;
};

}  // namespace warpmc
