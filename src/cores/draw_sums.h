// The sums over the draws of the draw's own quantities: arrays that are the
// same for every curve (the effects' second moments, the quadratic form, the
// squared residual effects), each weighted per curve and divided by the
// curve's likelihood. Both summation modes lay out, add and finish every
// such sum from this one table: a new sum of this kind is one entry (its
// output, its values in a draw's stats, its size and how it is finished).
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
    const double* (*values)(const SumsAccumulator::Stats& stats);
    std::size_t (*count)(std::size_t pe, std::size_t pw);
};

namespace draw_sums {
using Stats = SumsAccumulator::Stats;
inline const double* dd(const Stats& s) { return s.moments.ww.data(); }
inline const double* qf(const Stats& s) { return &s.qf; }
inline const double* rk2(const Stats& s) { return s.rk2.data(); }
inline const double* vd(const Stats& s) { return s.moments.vw.data(); }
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

// Whether `sum` is formed in a model with or without the quadratic form.
inline bool formed(const DrawSum& sum, bool quadratic_form) { return quadratic_form || !sum.quadratic_form_only; }

// Elements the output of sum i has (pe x pe for a packed one).
inline std::size_t draw_sum_output_size(const DrawSum& sum, std::size_t pe, std::size_t pw)
{
    return sum.finish == DrawSumFinish::packed ? pe * pe : sum.count(pe, pw);
}

}  // namespace warpmc
