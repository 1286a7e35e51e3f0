#include "cores/cores.h"

#include "cores/aggregated_sums.h"
#include "cores/given_draws.h"
#include "cores/moments_accumulator.h"
#include "cores/prior_draws.h"
#include "cores/sums_accumulator.h"
#include "engine/engine.h"

namespace warpmc {
namespace {

int run_prior_sums(const CurveModel& model, const PriorDraws& prior, bool quadratic_form, const SumsOutputs& out,
                   const RunOptions& options)
{
    auto draws = [&](const Setup& setup) { return PriorDrawSource(setup, prior); };
    if (options.sums == SumsMode::Aggregated && options.inverse == InverseMode::Table)
        return run_core_aggregated(
            model, options, draws,
            [&](const Setup& setup) { return AggregatedSums(setup, prior.A, quadratic_form, prior.invSw, out); },
            out.diagnostics);
    return run_core(
        model, options, draws,
        [&](const Setup& setup) { return SumsAccumulator(setup, prior.A, quadratic_form, prior.invSw, out); },
        out.diagnostics);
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

int compsums0(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out, const RunOptions& options)
{
    CurveModel base = model;
    base.x.K = base.y.K = 0;
    base.x.comps = base.y.comps = nullptr;
    SumsOutputs sums = out;
    sums.SumQW = sums.SumBBZx = sums.SumBRZx = sums.SumBBZy = sums.SumBRZy = nullptr;
    sums.SumBBWx = sums.SumBBWWx = sums.SumBBWy = sums.SumBBWWy = nullptr;
    return compsums_without_quadratic_form(base, prior, sums, options);
}

int compv(const CurveModel& model, const double* Zmc, const double* Wmc, double* ZZmc, double* WZmc,
          const RunOptions& options, const DiagnosticsOutputs* diagnostics)
{
    return run_core(
        model, options, [&](const Setup&) { return GivenDrawSource(Zmc, Wmc); },
        [&](const Setup& setup) { return MomentsAccumulator(setup, ZZmc, WZmc); }, diagnostics);
}

}  // namespace warpmc
