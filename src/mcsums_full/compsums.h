// compsums: the core of mcsums_full. Monte Carlo sums of the full model, whose
// draws come from the prior of the random effects:
//   w = muw + sqSw Emc0(:, m),  e = sqSe Wmc0(:, m),  v = (A (w - muw) + muv) + e.
#pragma once

#include "mcsums_full/model.h"
#include "mcsums_full/sums.h"

namespace warpmc {

// The prior of the random effects and its standard normal draws.
struct PriorDraws {
    const double* Emc0 = nullptr;   // pe x M
    const double* Wmc0 = nullptr;   // pw x M
    const double* A = nullptr;      // pw x pe
    const double* sqSw = nullptr;   // pe x pe
    const double* invSw = nullptr;  // pe x pe; only for the quadratic form SumQW
    const double* sqSe = nullptr;   // pw x pw
};

// Fills the 17 outputs (zero on entry). The sizes must be consistent:
// Q = nknots + order and order >= 1 on each axis, pe = x.K + x.J, pw = y.K + y.J.
// Returns kCoreOk, or kCoreFailed after a numerical routine wrote its failure
// line (the outputs are then incomplete).
int compsums(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out, const RunOptions& options);

// The same sums without the quadratic form (invSw is not read; out.SumQW is
// ignored); the base model calls it with no amplitude components.
int compsums_without_quadratic_form(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out,
                                    const RunOptions& options);

}  // namespace warpmc
