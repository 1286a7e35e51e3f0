// A literal implementation of the three cores, for use as a test oracle.
//
// Dense and sequential: every draw is formed, warped and designed as it
// comes; every product is a plain loop summed in ascending index from 0.0;
// every per-curve statistic is recomputed for each curve and added into dense
// partial sums with the bracketing of the computation it checks. It shares
// only the knot transform and the B-spline basis (jupp2, bspl2) and the
// interface types with the real cores: none of their engine, and not the
// warping inverse, which it has of its own (literal_warp.h). So a test can run
// both on the same data and compare them bit for bit.
//
// Weights leave the linear scale as the real cores' contract says: a curve
// whose linear-scale weight arithmetic leaves the normal range is recomputed
// on the log scale with a shift per curve, in a second, silent pass over the
// draws.
#pragma once

#include "cores/cores.h"
#include "engine/model.h"

namespace literal {

// The full model: the 17 outputs, which must be zero on entry. Returns
// warpmc::kCoreOk, or kCoreFailed after a numerical routine wrote its line.
// options.threads is ignored; options.inverse is followed.
int compsums(const warpmc::CurveModel& model, const warpmc::PriorDraws& prior, const warpmc::SumsOutputs& out,
             const warpmc::RunOptions& options);

// The base model: x.K and y.K are taken as 0; the 12 outputs of the base
// module are written and invSw, SumQW and the component sums are not used.
int compsums0(const warpmc::CurveModel& model, const warpmc::PriorDraws& prior, const warpmc::SumsOutputs& out,
              const warpmc::RunOptions& options);

// The per-curve moments, draws as they stand. ZZmc and WZmc must be zero on
// entry.
int compv(const warpmc::CurveModel& model, const double* Zmc, const double* Wmc, double* ZZmc, double* WZmc,
          const warpmc::RunOptions& options);

}  // namespace literal
