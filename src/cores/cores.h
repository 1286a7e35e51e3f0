// The three cores, for every caller (the gateways, the tests, the benchmark):
// their inputs and outputs as plain column-major arrays with their sizes.
//   compsums   (mcsums_full): Monte Carlo sums of the full model, whose draws
//              come from the prior of the random effects:
//              w = muw + sqSw Emc0(:, m),  e = sqSe Wmc0(:, m),  v = (A (w - muw) + muv) + e.
//   compsums0  (mcsums_base): the same sums for the model without amplitude
//              components and without the quadratic form in invSw.
//   compv      (mcpercurve): the draws are the random effects as they stand
//              (w = Zmc(:, m), v = Wmc(:, m)); for each curve the weighted
//              second moment of w - muw and the weighted cross moment of
//              v - muv with it (and, when asked for, the second moment of
//              v - muv).
#pragma once

#include "engine/model.h"
#include "engine/weights.h"

namespace warpmc {

// The prior of the random effects and its standard normal draws.
struct PriorDraws {
    const double* Emc0 = nullptr;   // pe x M
    const double* Wmc0 = nullptr;   // pw x M
    const double* A = nullptr;      // pw x pe
    const double* sqSw = nullptr;   // pe x pe
    const double* invSw = nullptr;  // pe x pe; only for the quadratic form SumQW
    const double* sqSe = nullptr;   // pw x pw
    // Draws of each pair's own: Emc0 is pe x M x N and Wmc0 pw x M x N, pair i
    // using (:, :, i). The call then runs as N one-pair calls in curve order
    // (always in the exact mode), the sums added in curve order.
    bool per_curve = false;
};

// The outputs, column-major, with the shapes of the modules; zero on entry.
// Pointers the model has no use for may be null (SumQW without a quadratic
// form; the component sums when K = 0).
struct SumsOutputs {
    double* SumWW = nullptr;    // pe x pe
    double* SumQW = nullptr;    // 1
    double* SumEE = nullptr;    // pw
    double* SumVW = nullptr;    // pw x pe
    double* SumBBx = nullptr;   // QX x QX
    double* SumBRx = nullptr;   // QX
    double* SumRSSx = nullptr;  // 1
    double* SumBBZx = nullptr;  // QX x QX x KX
    double* SumBRZx = nullptr;  // QX x KX
    double* SumBBy = nullptr;   // QT x QT
    double* SumBRy = nullptr;   // QT
    double* SumRSSy = nullptr;  // 1
    double* SumBBZy = nullptr;  // QT x QT x KY
    double* SumBRZy = nullptr;  // QT x KY
    double* Lik = nullptr;      // N
    double* Ew = nullptr;       // N x pe
    double* Ev = nullptr;       // N x pw

    // Optional, computed when any is given (give all four; full model only;
    // an empty array may have no address):
    // the sums an M-step needs to update the mean coefficients and the
    // amplitude components jointly, with w(k) the k-th amplitude score,
    //   SumBBWx(:, :, k) = sum over curves of Ei[w(k) Bx' Bx],
    //   SumBBWWx(:, :, k, l) = sum over curves of Ei[w(k) w(l) Bx' Bx]
    // ((:, :, k, k) is SumBBZx(:, :, k)), and for Y with v's scores.
    double* SumBBWx = nullptr;   // QX x QX x KX
    double* SumBBWWx = nullptr;  // QX x QX x KX x KX
    double* SumBBWy = nullptr;   // QT x QT x KY
    double* SumBBWWy = nullptr;  // QT x QT x KY x KY
    // Optional: the diagnostics of each curve's weights (N values per field).
    const DiagnosticsOutputs* diagnostics = nullptr;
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

// Fills the 12 outputs of the base model (out.SumQW and the component sums are
// not used; invSw is not read). The model must have x.K = y.K = 0. Returns
// kCoreOk, or kCoreFailed after a numerical routine wrote its failure line.
int compsums0(const CurveModel& model, const PriorDraws& prior, const SumsOutputs& out, const RunOptions& options);

// Zmc (pe x M) and Wmc (pw x M) are the draws; ZZmc (pe x pe x N) and WZmc
// (pw x pe x N) receive the moments. Returns kCoreOk, or kCoreFailed after a
// numerical routine wrote its failure line (the outputs are then incomplete).
// With `diagnostics`, also the diagnostics of each curve's weights.
// `per_curve`: Zmc is pe x M x N and Wmc pw x M x N, pair i using (:, :, i),
// as N one-pair calls in curve order. A non-null VVmc (pw x pw x N) receives
// the second moment of v - muv on the same weights, as ZZmc that of w - muw.
int compv(const CurveModel& model, const double* Zmc, const double* Wmc, double* ZZmc, double* WZmc,
          const RunOptions& options, const DiagnosticsOutputs* diagnostics = nullptr, bool per_curve = false,
          double* VVmc = nullptr);

}  // namespace warpmc
