/*
 * Turns pairs of residual sums into Gaussian importance weights, kLanes curves at a time. In the
 * first pass linear_weights also gathers each lane's likelihood, largest log-weight and range
 * flags; curve_fate reads them after the last draw. For a rescaled curve, shifted_weights needs
 * that final maximum over the same draws, and rescaled_likelihood takes the shift out again.
 */
#include "mcsums_full/weights.h"

#include <algorithm>
#include <cfloat>

namespace warpmc {
namespace {

// The constant 2 pi as the likelihood writes it, to ten digits.
constexpr double kTwoPi10 = 6.283185308;

// Zero passes because a single draw may add nothing; curve_fate catches a curve whose weights are
// all zero. NaN fails both comparisons.
bool zero_or_normal(double x)
{
    const double a = std::fabs(x);
    return a == 0.0 || (a >= DBL_MIN && a <= DBL_MAX);
}

bool normal(double x)
{
    const double a = std::fabs(x);
    return a >= DBL_MIN && a <= DBL_MAX;
}

// Stays finite where the linear weight vanishes: rssx = 4000 with s2x = 1 contributes -2000, while
// exp(-2000) is 0 in double.
double log_weight(const WeightConstants& c, double rssx, double rssy)
{
    return ((-(rssx * 0.5 / c.s2x) - c.log_cx) - (rssy * 0.5 / c.s2y)) - c.log_cy;
}

}  // namespace

WeightConstants::WeightConstants(double S2X, double S2Y, int nSr, int nTr, int M)
    : s2x(S2X), s2y(S2Y)
{
    // An integer power of the root; std::pow is exact for it to within rounding.
    const double rx = std::sqrt(S2X * kTwoPi10);
    const double ry = std::sqrt(S2Y * kTwoPi10);
    const double cx = std::pow(rx, static_cast<double>(nSr));
    const double cy = std::pow(ry, static_cast<double>(nTr));
    inv_s2x = 1.0 / S2X;
    inv_s2y = 1.0 / S2Y;
    inv_cx = 1.0 / cx;
    inv_cy = 1.0 / cy;
    inv_m = 1.0 / static_cast<double>(M);
    // Taken from the root, not from cx, which may overflow: a root of 10 with nSr = 1000 makes cx
    // infinite but log_cx about 2302.6.
    log_cx = static_cast<double>(nSr) * std::log(rx);
    log_cy = static_cast<double>(nTr) * std::log(ry);
    // The reciprocals need their own test: 1e308 is normal, but 1e-308 lies below DBL_MIN.
    linear_in_range = normal(cx) && normal(cy) && normal(inv_cx) && normal(inv_cy);
}

LaneWeights::LaneWeights()
{
    std::fill(lik, lik + kLanes, 0.0);
    std::fill(lwmax, lwmax + kLanes, -std::numeric_limits<double>::infinity());
    std::fill(out_of_range, out_of_range + kLanes, false);
    std::fill(nan_rss, nan_rss + kLanes, false);
}

void linear_weights(const WeightConstants& c, const double* rssx, const double* rssy, double* omega,
                    LaneWeights& state)
{
    for (int l = 0; l < kLanes; ++l) {
        const double ex = std::exp(-(rssx[l] * 0.5 * c.inv_s2x));
        const double ey = std::exp(-(rssy[l] * 0.5 * c.inv_s2y));
        const double lx = ex * c.inv_cx;
        const double ly = ey * c.inv_cy;
        const double w = ly * lx;
        omega[l] = w;
        state.lik[l] = w * c.inv_m + state.lik[l];
        const bool in_range = zero_or_normal(ex) && zero_or_normal(ey) && zero_or_normal(lx) &&
                              zero_or_normal(ly) && zero_or_normal(w);
        state.out_of_range[l] = state.out_of_range[l] || !in_range;
        state.nan_rss[l] = state.nan_rss[l] || std::isnan(rssx[l]) || std::isnan(rssy[l]);
        // std::max keeps its first argument when the comparison is false, so a NaN log-weight
        // never replaces the maximum.
        state.lwmax[l] = std::max(state.lwmax[l], log_weight(c, rssx[l], rssy[l]));
    }
}

void shifted_weights(const WeightConstants& c, const double* rssx, const double* rssy, const double* lwmax,
                     double* omega, double* lik)
{
    for (int l = 0; l < kLanes; ++l) {
        // The draw that attains a finite lwmax gets weight 1, so the sum cannot underflow as a
        // whole.
        const double w = std::exp(log_weight(c, rssx[l], rssy[l]) - lwmax[l]);
        omega[l] = w;
        lik[l] = w * c.inv_m + lik[l];
    }
}

CurveFate curve_fate(const WeightConstants& c, const LaneWeights& state, int lane)
{
    // Must come first: a NaN likelihood would fail the range test below and send the curve to the
    // second pass.
    if (state.nan_rss[lane]) return CurveFate::Linear;
    const double lik = state.lik[lane];
    const bool linear = c.linear_in_range && !state.out_of_range[lane] && lik > 0.0 && normal(lik);
    if (linear) return CurveFate::Linear;
    if (state.lwmax[lane] == -std::numeric_limits<double>::infinity()) return CurveFate::LeftOut;
    return CurveFate::Rescaled;
}

double rescaled_likelihood(double lwmax, double norm)
{
    const double lik = std::exp(lwmax + std::log(norm));
    return lik == 0.0 ? kLikFloor : lik;
}

}  // namespace warpmc
