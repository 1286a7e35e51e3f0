// The shape of a generalised Pareto tail fitted to the largest importance
// weights of one curve pair: a reliability diagnostic of a weighted average.
//
// Pareto-smoothed importance sampling (Vehtari, Simpson, Gelman, Yao and
// Gabry 2015/2024) fits a generalised Pareto distribution to the exceedances
// of the largest weights over a threshold; its shape k says how heavy the
// weights' tail is. Above 0.7 the weighted averages are unreliable whatever
// the effective sample size says; above 1 the weights' mean is not finite.
#pragma once

namespace warpmc {

// Below this many exceedances no shape is fitted.
inline constexpr int kParetoMinTail = 5;

// The number of largest weights whose exceedances are fitted among M draws:
// ceil(min(0.2 M, 3 sqrt(M))), computed in integers; 0 for M <= 0.
int pareto_tail_size(int M);

// The shape k-hat of a generalised Pareto fitted to the tail of one pair's
// weights. lw holds the count largest log weights (count = tail + 1, in any
// order, reordered by the call); the smallest finite one is the threshold and
// the exceedances are exp(lw - max lw) - exp(threshold - max lw).
// The fit is the posterior-mean estimator of Zhang and Stephens (2009),
// Technometrics 51, over their grid of 30 + floor(sqrt(n)) values of
// theta = -k / sigma, with the weakly informative adjustment of PSIS:
// k <- (n k + 10 * 0.5) / (n + 10) for n exceedances.
// -Inf entries are draws without weight and are left out. The result is NaN
// when fewer than kParetoMinTail exceedances remain, when any entry is NaN or
// +Inf, or when the tail is degenerate (all exceedances zero, or so many at
// zero that the lower quarter of them is).
double pareto_k_of_tail(double* lw, int count);

}  // namespace warpmc
