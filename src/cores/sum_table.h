// The list of the summed outputs that both summation modes (the exact mode's
// SumsAccumulator, the aggregated mode's AggregatedSums) lay out, add and
// finish from these tables rather than each by name:
//   kDrawSums     sums of a draw's own quantities, the same for every curve;
//   kBandWeights  the weights of the draw's design products B'B in an axis's
//                 weighted design sums, and kBandOutputs, the outputs they fill.
// A new sum of either kind is one entry here, with its output in SumsOutputs
// and in the module table (cores/modules.h).
//
// Each sum is weighted per curve and divided by the curve's likelihood.
#pragma once

#include <cstddef>

#include "cores/cores.h"
#include "cores/sums_accumulator.h"

namespace warpmc {

// How the per-curve sums s (the curve's weighted sums of the values, over its
// likelihood L = 1 / R) reach the output in the exact mode, and the summed
// total t in the aggregated mode.
enum class DrawSumFinish {
    scaled,           // out = R s + out; aggregated: out = t
    over_likelihood,  // out = s / L + out; aggregated: out = t
    packed,           // s and t the packed upper triangle of a symmetric pe x pe output
};

struct DrawSum {
    double* SumsOutputs::*output;
    DrawSumFinish finish;
    bool quadratic_form_only;  // only where the model has the quadratic form
    // The draw's values, and how many (the output has as many, except packed).
    const double* (*values)(const Draw& draw, const SumsAccumulator::Stats& stats);
    std::size_t (*count)(std::size_t pe, std::size_t pw);
};

namespace draw_sums {
using Stats = SumsAccumulator::Stats;
inline const double* dd(const Draw&, const Stats& s) { return s.moments.ww.data(); }
inline const double* qf(const Draw&, const Stats& s) { return &s.qf; }
inline const double* rk2(const Draw&, const Stats& s) { return s.rk2.data(); }
inline const double* vd(const Draw&, const Stats& s) { return s.moments.vw.data(); }
inline std::size_t packed_pe(std::size_t pe, std::size_t) { return pe * (pe + 1) / 2; }
inline std::size_t one(std::size_t, std::size_t) { return 1; }
inline std::size_t pw(std::size_t, std::size_t pw) { return pw; }
inline std::size_t pw_pe(std::size_t pe, std::size_t pw) { return pw * pe; }
}  // namespace draw_sums

inline constexpr DrawSum kDrawSums[] = {
    // SumWW: d d', d = w - muw.
    {&SumsOutputs::SumWW, DrawSumFinish::packed, false, draw_sums::dd, draw_sums::packed_pe},
    // SumQW: d' invSw d.
    {&SumsOutputs::SumQW, DrawSumFinish::over_likelihood, true, draw_sums::qf, draw_sums::one},
    // SumEE: the squared residual effects ((v - muv) - A d).^2.
    {&SumsOutputs::SumEE, DrawSumFinish::scaled, false, draw_sums::rk2, draw_sums::pw},
    // SumVW: (v - muv) d'.
    {&SumsOutputs::SumVW, DrawSumFinish::scaled, false, draw_sums::vd, draw_sums::pw_pe},
};
inline constexpr int kDrawSumCount = static_cast<int>(sizeof kDrawSums / sizeof kDrawSums[0]);

// Whether `sum` is formed: its output asked for (not null), in a model with
// the quadratic form where it needs one.
inline bool formed(const DrawSum& sum, bool quadratic_form, const SumsOutputs& out)
{
    return (quadratic_form || !sum.quadratic_form_only) && out.*sum.output != nullptr;
}

// Elements the output of sum i has (pe x pe for a packed one).
inline std::size_t draw_sum_output_size(const DrawSum& sum, std::size_t pe, std::size_t pw)
{
    return sum.finish == DrawSumFinish::packed ? pe * pe : sum.count(pe, pw);
}

// An axis's weighted design sums. A draw's design products at its kept
// points, the band G = B'B, enter each with a weight from the draw's
// amplitude scores z on that axis: the draw's bands are c(z) G for every
// weight c of every family below, in order (band 0 is G itself). The families
// formed only with the joint sums come last.
struct BandWeights {
    bool joint_only;
    std::size_t (*count)(std::size_t K);  // weights in the family, for K components
    double (*weight)(const double* z, std::size_t i);
};

namespace band_sums {
inline std::size_t one(std::size_t) { return 1; }
inline std::size_t each(std::size_t K) { return K; }
inline std::size_t pairs(std::size_t K) { return K * (K - 1) / 2; }
inline std::size_t squares(std::size_t K) { return K * K; }
// The pair k < l with index i, the pairs ordered by l, then k.
inline void pair_of(std::size_t i, std::size_t& k, std::size_t& l)
{
    for (l = 1; i >= l; ++l) i -= l;
    k = i;
}
inline std::size_t pair_index(std::size_t k, std::size_t l) { return l * (l - 1) / 2 + k; }
inline double unit(const double*, std::size_t) { return 1.0; }
inline double square(const double* z, std::size_t k) { return z[k] * z[k]; }
inline double score(const double* z, std::size_t k) { return z[k]; }
inline double pair_product(const double* z, std::size_t i)
{
    std::size_t k, l;
    pair_of(i, k, l);
    return z[k] * z[l];
}
}  // namespace band_sums

// The families, by name, for the outputs below.
enum BandFamily : int { kDesignBands, kSquaredBands, kScoredBands, kPairBands };

inline constexpr BandWeights kBandWeights[] = {
    {false, band_sums::one, band_sums::unit},          // 1: SumBB
    {false, band_sums::each, band_sums::square},       // z(k)^2: SumBBZ(:, :, k)
    {true, band_sums::each, band_sums::score},         // z(k): SumBBW(:, :, k)
    {true, band_sums::pairs, band_sums::pair_product},  // z(k) z(l), k < l: SumBBWW(:, :, k, l)
};
inline constexpr int kBandWeightFamilies = static_cast<int>(sizeof kBandWeights / sizeof kBandWeights[0]);
static_assert(kBandWeightFamilies == kPairBands + 1, "one entry per family, in the order of BandFamily");

// Whether `family` is formed, with or without the joint sums.
inline bool formed(const BandWeights& family, bool joint) { return joint || !family.joint_only; }

// The bands of a draw on an axis with K components.
inline std::size_t band_count(std::size_t K, bool joint)
{
    std::size_t n = 0;
    for (const BandWeights& f : kBandWeights)
        if (formed(f, joint)) n += f.count(K);
    return n;
}

// The draw's band weights c[0 .. band_count) for its scores z.
inline void band_weights(const double* z, std::size_t K, bool joint, double* c)
{
    for (const BandWeights& f : kBandWeights) {
        if (!formed(f, joint)) continue;
        for (std::size_t i = 0, n = f.count(K); i < n; ++i) *c++ = f.weight(z, i);
    }
}

// The band of weight i of family f.
inline std::size_t band_index(int family, std::size_t i, std::size_t K)
{
    for (int f = 0; f < family; ++f) i += kBandWeights[f].count(K);
    return i;
}

// The outputs filled from the bands: slice j (Q x Q, at j Q Q) of the output
// is band(K, j) in full symmetric form.
struct BandOutput {
    double* SumsOutputs::*x;
    double* SumsOutputs::*y;
    bool joint_only;
    std::size_t (*slices)(std::size_t K);
    std::size_t (*band)(std::size_t K, std::size_t j);
};

namespace band_sums {
inline std::size_t design(std::size_t, std::size_t) { return 0; }
inline std::size_t squared(std::size_t K, std::size_t k) { return band_index(kSquaredBands, k, K); }
inline std::size_t scored(std::size_t K, std::size_t k) { return band_index(kScoredBands, k, K); }
// (:, :, k, l) and (:, :, l, k) from the pair's band, (:, :, k, k) from the
// band of SumBBZ(:, :, k), so that the two agree bit for bit.
inline std::size_t paired(std::size_t K, std::size_t j)
{
    const std::size_t k = j % K, l = j / K;
    if (k == l) return squared(K, k);
    return band_index(kPairBands, k < l ? pair_index(k, l) : pair_index(l, k), K);
}
}  // namespace band_sums

inline constexpr BandOutput kBandOutputs[] = {
    {&SumsOutputs::SumBBx, &SumsOutputs::SumBBy, false, band_sums::one, band_sums::design},
    {&SumsOutputs::SumBBZx, &SumsOutputs::SumBBZy, false, band_sums::each, band_sums::squared},
    {&SumsOutputs::SumBBWx, &SumsOutputs::SumBBWy, true, band_sums::each, band_sums::scored},
    {&SumsOutputs::SumBBWWx, &SumsOutputs::SumBBWWy, true, band_sums::squares, band_sums::paired},
};

inline bool formed(const BandOutput& output, bool joint) { return joint || !output.joint_only; }

}  // namespace warpmc
