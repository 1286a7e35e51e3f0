#include "cores/prior_draws.h"

#include <cstddef>

namespace warpmc {
namespace {

// Row r of the column-major rows x cols matrix A times x, summed in ascending
// column order from 0.0 (as matvec sums each entry).
double row_times(const double* A, int rows, int cols, int r, const double* x)
{
    double s = 0.0;
    for (int c = 0; c < cols; ++c) s = s + A[r + static_cast<std::ptrdiff_t>(c) * rows] * x[c];
    return s;
}

// Deviations of this many effects or fewer are kept on the stack: a draw
// allocates nothing.
constexpr int kStackEffects = 32;

}  // namespace

void PriorDrawSource::make(int m, SlabArray<double>& w, SlabArray<double>& v) const
{
    const int pe = static_cast<int>(w.size()), pw = static_cast<int>(v.size());
    const double* muw = setup_.x.mu.data();
    const double* muv = setup_.y.mu.data();
    const double* e0 = prior_.Emc0 + static_cast<std::ptrdiff_t>(m) * pe;
    const double* e1 = prior_.Wmc0 + static_cast<std::ptrdiff_t>(m) * pw;
    double small[kStackEffects];
    std::vector<double> large(pe > kStackEffects ? static_cast<std::size_t>(pe) : 0);
    double* d = pe > kStackEffects ? large.data() : small;
    for (int j = 0; j < pe; ++j) {
        w[j] = muw[j] + row_times(prior_.sqSw, pe, pe, j, e0);
        d[j] = w[j] - muw[j];
    }
    for (int k = 0; k < pw; ++k) {
        const double t = row_times(prior_.A, pw, pe, k, d);
        const double e = row_times(prior_.sqSe, pw, pw, k, e1);
        v[k] = (t + muv[k]) + e;
    }
}

}  // namespace warpmc
