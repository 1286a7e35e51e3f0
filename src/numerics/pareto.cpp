#include "numerics/pareto.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace warpmc {

int pareto_tail_size(int M)
{
    if (M <= 0) return 0;
    const long long m = M;
    const long long fifth = (m + 4) / 5;  // ceil(M / 5)
    // ceil(3 sqrt(M)): the smallest c with c^2 >= 9 M, from the rounded root.
    long long c = static_cast<long long>(std::ceil(3.0 * std::sqrt(static_cast<double>(m))));
    while (c > 0 && (c - 1) * (c - 1) >= 9 * m) --c;
    while (c * c < 9 * m) ++c;
    return static_cast<int>(std::min(fifth, c));
}

namespace {

// Exceedances held on the stack up to this many; beyond, on the heap.
constexpr int kStackTail = 512;

// k(theta) = mean(log1p(-theta x)), in the shape's sign of PSIS (positive for
// heavy tails), over the n ascending exceedances x.
double mean_log1p(double theta, const double* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += std::log1p(-theta * x[i]);
    return s / n;
}

// The Zhang-Stephens estimate over n >= 1 ascending exceedances, x[n-1] > 0
// and x[q] > 0 at the lower quartile q.
double zhang_stephens_shape(const double* x, int n)
{
    const int m = 30 + static_cast<int>(std::floor(std::sqrt(static_cast<double>(n))));
    const double xq = x[static_cast<int>(std::floor(n / 4.0 + 0.5)) - 1];
    const double xmax = x[n - 1];
    // The profile log likelihood of theta is n (log(theta / k) - k - 1) with
    // k = mean(log1p(-theta x)) (their profile, with k's sign turned); its
    // posterior mean over the grid is the weighted mean of the grid with
    // weights exp(l_j), accumulated here with a running maximum.
    double lmax = -std::numeric_limits<double>::infinity();
    double wsum = 0.0, tsum = 0.0;
    for (int j = 1; j <= m; ++j) {
        const double theta = 1.0 / xmax + (1.0 - std::sqrt(m / (j - 0.5))) / (3.0 * xq);
        double l;
        if (theta == 0.0) {
            // The limit theta -> 0, where theta / k -> -1 / mean(x): the exponential.
            double mean = 0.0;
            for (int i = 0; i < n; ++i) mean += x[i];
            mean /= n;
            l = n * (-std::log(mean) - 1.0);
        } else {
            const double k = mean_log1p(theta, x, n);
            l = n * (std::log(-theta / k) - k - 1.0);
        }
        if (!(l > -std::numeric_limits<double>::infinity())) continue;  // no weight (or NaN)
        if (l > lmax) {
            const double scale = std::exp(lmax - l);
            wsum *= scale;
            tsum *= scale;
            lmax = l;
        }
        const double w = std::exp(l - lmax);
        wsum += w;
        tsum += w * theta;
    }
    if (!(wsum > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    const double theta_hat = tsum / wsum;
    return mean_log1p(theta_hat, x, n);
}

}  // namespace

double pareto_k_of_tail(double* lw, int count)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (count <= 0) return nan;
    // Draws without weight go to the front; any NaN or +Inf makes the fit void.
    double* first = std::partition(lw, lw + count, [](double v) { return v == -HUGE_VAL; });
    const int finite = static_cast<int>(lw + count - first);
    for (const double* p = first; p != lw + count; ++p)
        if (!std::isfinite(*p)) return nan;
    const int n = finite - 1;  // exceedances over the smallest
    if (n < kParetoMinTail) return nan;
    const double top = *std::max_element(first, lw + count);
    double* low = std::min_element(first, lw + count);
    std::iter_swap(first, low);  // the threshold first, the exceedances after it
    const double base = std::exp(first[0] - top);

    double small[kStackTail];
    std::vector<double> large;
    if (n > kStackTail) large.resize(static_cast<std::size_t>(n));
    double* x = n > kStackTail ? large.data() : small;
    for (int i = 0; i < n; ++i) x[i] = std::exp(first[i + 1] - top) - base;
    std::sort(x, x + n);
    const int q = static_cast<int>(std::floor(n / 4.0 + 0.5)) - 1;
    if (!(x[n - 1] > 0.0) || !(x[q] > 0.0)) return nan;

    const double k = zhang_stephens_shape(x, n);
    // The weakly informative prior of PSIS: n pseudo-observations at 0.5.
    return (n * k + 10.0 * 0.5) / (n + 10.0);
}

}  // namespace warpmc
