// Importance weights: the Gaussian likelihood of a curve pair under a draw.
//
// On the linear scale the weight of draw m for curve i is
//   omega = (exp(-(rssY 0.5 (1/S2Y))) (1/cY)) (exp(-(rssX 0.5 (1/S2X))) (1/cX)),
//   cX = (sqrt(S2X 6.283185308))^nSr, cY likewise,
// and it is used as long as its arithmetic stays in the normal range. A curve
// whose factors leave it (an exponential or factor that is subnormal or
// infinite, a likelihood that ends zero or not normal) is weighted on the log
// scale instead, with a shift per curve:
//   lw = -(rssX 0.5 / S2X) - nSr log(sqrt(S2X 6.283185308)) - (the same for Y),
//   weight = exp(lw - max over draws of lw),
// which gives the weighted means exact arithmetic gives, whatever the units of
// the data. A curve whose log-weights are all -inf has no weight at all and is
// left out. NaN in a curve's residual sums propagates on the linear scale.
#pragma once

#include <cmath>
#include <limits>

#include "mcsums_full/setup.h"

namespace warpmc {

// The draw-independent constants of the weights.
struct WeightConstants {
    double inv_s2x = 0, inv_s2y = 0, inv_cx = 0, inv_cy = 0, inv_m = 0;
    double s2x = 0, s2y = 0;
    double log_cx = 0, log_cy = 0;  // nSr log(sqrt(S2X 6.283185308)), and for Y
    bool linear_in_range = false;   // cX, cY and their reciprocals are normal

    WeightConstants(double S2X, double S2Y, int nSr, int nTr, int M);
};

// The weighting state of the kLanes curves of one lane block.
struct LaneWeights {
    double lik[kLanes];    // sum of weight / M over the draws so far
    double lwmax[kLanes];  // largest log-weight so far
    bool out_of_range[kLanes];  // linear arithmetic left the normal range
    bool nan_rss[kLanes];       // a residual sum was not a number

    LaneWeights();
};

// What becomes of one curve after the draws.
enum class CurveFate {
    Linear,    // weights on the linear scale, as accumulated
    Rescaled,  // weights recomputed on the log scale with a shift
    LeftOut,   // no weight at all: no share in any sum
};

struct CurveResult {
    CurveFate fate = CurveFate::Linear;
    double norm = 0;  // the sum of the weights used, over M: divides the curve's sums
    double lik = 0;   // the curve's likelihood as reported
};

// The 2^-52 that stands for a likelihood that is zero or absent.
inline constexpr double kLikFloor = 2.220446049250313e-16;

// Linear-scale weights of one draw for a lane block; updates the lane state.
void linear_weights(const WeightConstants& c, const double* rssx, const double* rssy, double* omega,
                    LaneWeights& state);

// Log-scale weights exp(lw - lwmax) of one draw for a lane block (second pass);
// adds weight / M to `lik`.
void shifted_weights(const WeightConstants& c, const double* rssx, const double* rssy, const double* lwmax,
                     double* omega, double* lik);

// The fate of a curve after the first pass.
CurveFate curve_fate(const WeightConstants& c, const LaneWeights& state, int lane);

// The likelihood reported for a rescaled curve: exp(lwmax + log(norm)), with
// the floor where it underflows to 0.
double rescaled_likelihood(double lwmax, double norm);

}  // namespace warpmc
