// compv: the core of mcpercurve. The draws are the random effects as they
// stand (w = Zmc(:, m), v = Wmc(:, m)); for each curve it returns the weighted
// second moment of w - muw and the weighted cross moment of v - muv with it.
#pragma once

#include "mcsums_full/model.h"

namespace warpmc {

// Zmc (pe x M) and Wmc (pw x M) are the draws; ZZmc (pe x pe x N) and WZmc
// (pw x pe x N) receive the moments. Returns kCoreOk, or kCoreFailed after a
// numerical routine wrote its failure line (the outputs are then incomplete).
int compv(const CurveModel& model, const double* Zmc, const double* Wmc, double* ZZmc, double* WZmc,
          const RunOptions& options);

}  // namespace warpmc
