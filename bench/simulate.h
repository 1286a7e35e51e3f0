// Curve pairs simulated from the model the modules assume, for benchmarks:
// warped B-spline means with amplitude components, the Y random effect
// regressed on the X random effect, Gaussian noise; and standard normal draws.
#pragma once

#include <cstdint>
#include <vector>

#include "cores/cores.h"

namespace warpmc::bench {

struct Workload {
    const char* name;
    int N, nS, nT, M, NKS, NKT, ORS, ORT, KX, KY, JX, JY;
    double noise;  // noise standard deviation of both curve families
};

// Every array of one call; the model and prior views point into it.
struct Problem {
    Workload w;
    std::vector<double> S, T, X, Y, RNGS, RNGT, MX, MY, Cx, Cy, TAUX0, TAUY0;
    std::vector<double> Emc0, Wmc0, A, Sw, sqSw, invSw, Se, sqSe;
    std::vector<double> Zmc, Wmc;  // draws of the effects themselves, for the per-curve moments
    double S2X = 0, S2Y = 0;
    int nSr = 0, nTr = 0;

    CurveModel model(bool components = true) const;
    PriorDraws prior() const;
};

Problem simulate(const Workload& w, std::uint64_t seed);

}  // namespace warpmc::bench
