// Random, well-conditioned inputs for the three cores, and storage for their
// outputs. Host-free, so that a plain driver (sanitizers, fuzzing) can use it
// as well as the unit tests.
//
// A case is drawn so that its draws rarely fail and its weights stay on the
// linear scale: the reference warping knots sit well inside the range, the
// warping coordinates of a draw are small, the data are of order 1 and the
// noise variances are near 1. Grids are partly outside their range, may be
// unsorted and may hold a NaN point; the curve values at points outside the
// range are NaN, since no core may read them.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "cores/cores.h"
#include "cores/modules.h"
#include "engine/model.h"

namespace warpmc_test {

// The sizes of a case.
struct CaseShape {
    int N = 0, M = 0;    // curve pairs, draws
    int KX = 0, KY = 0;  // amplitude components
    int JX = 0, JY = 0;  // warping knots
    int NKS = 0, NKT = 0;  // interior spline knots
    int ORS = 1, ORT = 1;  // spline orders
    int nS = 0, nT = 0;    // grid lengths (points inside and outside the range)

    int pe() const { return KX + JX; }
    int pw() const { return KY + JY; }
    int QX() const { return NKS + ORS; }
    int QT() const { return NKT + ORT; }
};

// Sizes drawn uniformly: N 0..20, M 0..40, K 0..3, J 0..4, interior knots
// 0..6, orders min_order..max_order (1..5 by default), grid lengths 0..30.
CaseShape random_shape(std::mt19937_64& rng, int min_order = 1, int max_order = 5);

// All inputs of one case, owned. The same data serve the prior-draw cores
// (Emc0, Wmc0 through sqSw, sqSe and A) and the per-curve core (Zmc, Wmc as
// they stand).
struct RandomCase {
    CaseShape shape;
    std::vector<double> S, T;        // nS, nT
    std::vector<double> X, Y;        // N x nS, N x nT
    std::vector<double> RNGS, RNGT;  // 2 each
    std::vector<double> MX, MY;      // QX, QT
    std::vector<double> Cx, Cy;      // QX x KX, QT x KY
    double S2X = 1.0, S2Y = 1.0;
    std::vector<double> TAUX0, TAUY0;  // JX, JY
    std::vector<double> Emc0, Wmc0;    // pe x M, pw x M
    std::vector<double> A;             // pw x pe
    std::vector<double> sqSw, invSw;   // pe x pe
    std::vector<double> sqSe;          // pw x pw
    std::vector<double> Zmc, Wmc;      // pe x M, pw x M

    warpmc::CurveModel model() const;
    warpmc::PriorDraws prior() const;
};

// A case of the given shape; the same shape and seed give the same case.
RandomCase make_case(const CaseShape& shape, std::uint64_t seed);

// Changes the units of the data: curves, mean coefficients and amplitude
// components are multiplied by `factor` and the noise variances by its square.
// With a power of two as factor every residual sum scales exactly, so the
// weights change only by a constant factor per curve.
void scale_units(RandomCase& c, double factor);

// Output storage of compsums and compsums0 (the outputs of mcsums_full in its
// order; the base model uses some of them), zero-filled.
struct SumsBuffers {
    explicit SumsBuffers(const CaseShape& shape);

    std::vector<double> SumWW, SumQW, SumEE, SumVW;
    std::vector<double> SumBBx, SumBRx, SumRSSx, SumBBZx, SumBRZx;
    std::vector<double> SumBBy, SumBRy, SumRSSy, SumBBZy, SumBRZy;
    std::vector<double> Lik, Ew, Ev;

    warpmc::SumsOutputs view();
    // Every output in the order of the module (kMcsumsFull), for comparisons by index.
    std::vector<std::vector<double>*> all();
    static const char* name(int index);
};

// Storage of the diagnostics (and of the joint sums of the full model),
// zero-filled.
struct DiagnosticBuffers {
    explicit DiagnosticBuffers(const CaseShape& shape);

    std::vector<double> loglik, ess, max_weight, loglik_se, pareto_k, totals;
    std::vector<unsigned char> counted, exact;
    std::vector<double> SumBBWx, SumBBWWx, SumBBWy, SumBBWWy;

    warpmc::DiagnosticsOutputs view();
    // Into the sums of `out`: the joint sums.
    void attach_joint(warpmc::SumsOutputs& out);
    // Every field, the logical ones as 0 and 1, in the order of the module.
    std::vector<double> values() const;
};

// Output storage of compv, zero-filled.
struct MomentBuffers {
    explicit MomentBuffers(const CaseShape& shape);

    std::vector<double> ZZmc, WZmc;  // pe x pe x N, pw x pe x N
};

}  // namespace warpmc_test
