/*
 * Builds one draw of the random effects by scaling column m of the standard normals and shifting
 * it by the mean, with v also depending on w through A.
 */
#include "cores/prior_draws.h"

#include <cstddef>

#include "engine/linalg.h"

namespace warpmc {

void PriorDrawSource::make(int m, std::vector<double>& w, std::vector<double>& v) const
{
    const int pe = static_cast<int>(w.size()), pw = static_cast<int>(v.size());
    const std::vector<double>& muw = setup_.x.mu;
    const std::vector<double>& muv = setup_.y.mu;
    std::vector<double> p(w.size()), e(v.size()), d(w.size()), t(v.size());
    matvec(prior_.sqSw, pe, pe, prior_.Emc0 + static_cast<std::ptrdiff_t>(m) * pe, p.data());
    for (int j = 0; j < pe; ++j) w[j] = muw[j] + p[j];
    matvec(prior_.sqSe, pw, pw, prior_.Wmc0 + static_cast<std::ptrdiff_t>(m) * pw, e.data());
    // Taken back from the rounded w: with muw = 1e16 and p = 1, d is 0.
    for (int j = 0; j < pe; ++j) d[j] = w[j] - muw[j];
    matvec(prior_.A, pw, pe, d.data(), t.data());
    for (int k = 0; k < pw; ++k) v[k] = (t[k] + muv[k]) + e[k];
}

}  // namespace warpmc
