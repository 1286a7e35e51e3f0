// compsums0: the core of mcsums_base, the model without amplitude components.
// w and v hold warping coordinates only; the sums are those of the full model
// with no components and no quadratic form in invSw.
#pragma once

#include "mcsums_full/compsums.h"

namespace warpmc {

// Fills the 12 outputs (out.SumQW and the component sums are not used; invSw
// is not read). The model must have x.K = y.K = 0. Returns kCoreOk, or
// kCoreFailed after a numerical routine wrote its failure line.
int compsums0(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out, const RunOptions& options);

}  // namespace warpmc
