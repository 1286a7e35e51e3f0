/*
 * Runs the base model on copies with components and their outputs removed, so the caller's structs
 * stay unchanged.
 */
#include "cores/cores.h"

namespace warpmc {

int compsums0(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out, const RunOptions& options)
{
    CurveModel base = model;
    base.x.K = base.y.K = 0;
    base.x.comps = base.y.comps = nullptr;
    // Null joint pointers also keep the joint sums switched off.
    SumsOutputs sums = out;
    sums.SumQW = sums.SumBBZx = sums.SumBRZx = sums.SumBBZy = sums.SumBRZy = nullptr;
    sums.SumBBWx = sums.SumBBWWx = sums.SumBBWy = sums.SumBBWWy = nullptr;
    return compsums_without_quadratic_form(base, prior, sums, options);
}

}  // namespace warpmc
