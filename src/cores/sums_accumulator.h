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

class SumsAccumulator {
public:
    // A (pw x pe) regresses v on w; with `quadratic_form`, invSw (pe x pe) gives
    // the quadratic form of SumQW, otherwise it is not read and SumQW not written.
    SumsAccumulator(const Setup& setup, const double* A, bool quadratic_form, const double* invSw,
                    const SumsOutputs& out);

    struct AxisStats {
        // The draw's weighted bands c G for the band weights c of
        // cores/sum_table.h, band after band; the first is G = B'B as an
        // upper band: G[a order + o] = G(a, a + o). With a grid per curve
        // only the band weights c, for the lanes' own G.
        SlabArray<double> bands;
        SlabArray<double> h;       // coefficients of the subtrahends: u, then h_k, Q each
        SlabArray<double> f;       // residual subtrahends: B u, then B h_k, n each
        DesignBand band;           // the design rows of the draw, for the projections
    };
    // On cache lines of its own, as the draw it belongs to.
    struct alignas(kCacheLine) Stats {
        DrawMoments moments;
        double qf = 0;             // d' invSw d
        SlabArray<double> rk2;     // squared residual effects ((v - muv) - A d)^2
        SlabArray<double> work;    // room for invSw d, A d and band weights, so that no draw allocates
        AxisStats x, y;
    };

    // Sizes a Stats, its arrays unset: prepare writes each before it is read.
    void init(Stats& stats, Slab& slab) const;
    void prepare(const Draw& draw, Stats& stats) const { prepare(draw, stats, true); }
    // prepare without the draw's design terms (band, bands and f are not
    // written): its moments, qf, rk2 and the subtrahends' coefficients h, for
    // a caller that forms the design's sums itself.
    void prepare_without_design(const Draw& draw, Stats& stats) const { prepare(draw, stats, false); }

    // Doubles of per-curve sums per lane block.
    std::size_t block_size() const { return layout_.total * kLanes; }
    // Per draw and lane block, before the weights: the residual projections of
    // both axes, (1 + KX) QX then (1 + KY) QT elements of kLanes doubles;
    // then for each axis with a grid per curve its lanes' weighted bands.
    std::size_t terms_size() const
    {
        return (projections(setup_.x) + projections(setup_.y) + lane_bands(setup_.x, layout_.x) +
                lane_bands(setup_.y, layout_.y)) *
               kLanes;
    }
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
        std::size_t bands, BR, RSS, BRZ;  // offsets in elements of kLanes doubles
        std::size_t count;                // bands
    };
    struct Layout {
        // The sums of cores/sum_table.h, in its order: where each starts, and
        // its elements (0 where it is not formed).
        std::vector<std::size_t> draw_sums, draw_counts;
        std::size_t Ew, Ev, total;
        AxisLayout x, y;
    };

    // One axis's residual outputs (X: SumBRx, SumRSSx, SumBRZx; Y: the same).
    struct AxisOutputs {
        double* BR;
        double* RSS;
        double* BRZ;
    };
    // One axis of one draw on one lane block: the draw's scores (w or v) and
    // the lanes' residual sums.
    struct AxisTerms {
        const double* scores;
        const double* rss;
    };

    void prepare(const Draw& draw, Stats& stats, bool design) const;
    // weights: room for the axis's band weights.
    void prepare_axis(const AxisSetup& s, const AxisDraw& a, const double* scores, AxisStats& st, bool design,
                      double* weights) const;
    void accumulate_axis(double* sums, const AxisLayout& at, const AxisSetup& s, const AxisStats& st,
                         const AxisTerms& lane_terms, const LaneWeights& weights, const double* projected,
                         const double* bands) const;
    // Elements of an axis's G per lane in the terms (a grid per curve only;
    // its other bands c G are formed as they are added).
    static std::size_t lane_bands(const AxisSetup& s, const AxisLayout&)
    {
        return s.per_curve ? band_size(s) : 0;
    }
    // Where an axis's lanes' G starts in the terms, in doubles.
    std::size_t lane_bands_at(bool x) const
    {
        return (projections(setup_.x) + projections(setup_.y) + (x ? 0 : lane_bands(setup_.x, layout_.x))) * kLanes;
    }
    static std::size_t band_size(const AxisSetup& s) { return static_cast<std::size_t>(s.axis->Q) * s.rows.order; }
    // Elements of the residual projections of one axis: 1 + K subtrahends, Q each.
    static std::size_t projections(const AxisSetup& s)
    {
        return (1 + static_cast<std::size_t>(s.axis->K)) * static_cast<std::size_t>(s.axis->Q);
    }
    AxisOutputs axis_outputs(bool x) const;
    // The parts of one axis's outputs: SumRSS with SumBR; per component k,
    // SumBRZ(:, k); then each slice of each output of the bands.
    int axis_parts(const AxisSetup& s) const;
    // Adds part `part` of curve `lane`'s sums of one axis, times R = 1 / L,
    // into its outputs.
    void finish_axis_part(int part, bool x, const CurveSums& curve, double R, double L) const;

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
