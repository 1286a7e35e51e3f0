/*
 * Turns standard normal prior draws into model effects and runs the summed-output core over them.
 * Both entry points go through run_prior_sums, which picks the exact or aggregated mode and gives
 * the engine two factories, one for the draws and one for the accumulator, each built from the
 * engine's Setup.
 */
#include "cores/cores.h"

#include <cstddef>

#include "cores/aggregated_sums.h"
#include "cores/prior_draws.h"
#include "cores/sums_accumulator.h"
#include "engine/engine.h"
#include "engine/linalg.h"

namespace warpmc {

// Computes w = muw + sqSw z and v = A (w - muw) + muv + sqSe e, with z and e column m of Emc0 and
// Wmc0. The caller sizes w and v, which set the dimensions used here.
void PriorDrawModel::make(int m, std::vector<double>& w, std::vector<double>& v) const
{
    const int pe = static_cast<int>(w.size()), pw = static_cast<int>(v.size());
    const std::vector<double>& muw = setup_.x.mu;
    const std::vector<double>& muv = setup_.y.mu;
    std::vector<double> p(w.size()), e(v.size()), d(w.size()), t(v.size());
    matvec(prior_.sqSw, pe, pe, prior_.Emc0 + static_cast<std::ptrdiff_t>(m) * pe, p.data());
    for (int j = 0; j < pe; ++j) w[j] = muw[j] + p[j];
    matvec(prior_.sqSe, pw, pw, prior_.Wmc0 + static_cast<std::ptrdiff_t>(m) * pw, e.data());
    // Recomputed from the rounded w rather than copied from p; the two can differ in the last
    // bits, so swapping them may change results.
    for (int j = 0; j < pe; ++j) d[j] = w[j] - muw[j];
    matvec(prior_.A, pw, pe, d.data(), t.data());
    for (int k = 0; k < pw; ++k) v[k] = (t[k] + muv[k]) + e[k];
}

namespace {

int run_prior_sums(const CurveModel& model, const PriorDraws& prior, bool quadratic_form, const SumsOutputs& out,
                   const RunOptions& options)
{
    auto draws = [&](const Setup& setup) { return PriorDrawModel(setup, prior); };
    if (options.sums == SumsMode::Aggregated)
        return run_core_aggregated(model, options, draws, [&](const Setup& setup, int threads) {
            return AggregatedSums(setup, prior.A, quadratic_form, prior.invSw, out, threads);
        });
    return run_core(model, options, draws, [&](const Setup& setup, int threads) {
        return SumsAccumulator(setup, prior.A, quadratic_form, prior.invSw, out, threads);
    });
}

}  // namespace

int compsums(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out, const RunOptions& options)
{
    return run_prior_sums(model, prior, true, out, options);
}

int compsums_without_quadratic_form(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out,
                                    const RunOptions& options)
{
    return run_prior_sums(model, prior, false, out, options);
}

}  // namespace warpmc
