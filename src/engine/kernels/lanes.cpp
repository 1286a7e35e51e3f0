#include "engine/kernels/lanes.h"

#include "engine/kernels/vector.h"

#include <algorithm>

namespace warpmc {
namespace {
const double kZeroLanes[kLanes] = {};
}  // namespace

WARPMC_VECTOR_CLONES
void add_weighted(double* P, const double* a, int n, const double* omega, double invM)
{
    const Lanes w = load_lanes(omega);
    for (int e = 0; e < n; ++e) {
        double* p = P + static_cast<std::ptrdiff_t>(e) * kLanes;
        store_lanes(p, load_lanes(p) + (w * a[e]) * invM);
    }
}

WARPMC_VECTOR_CLONES
void add_weighted_lanes(double* P, const double* a, int n, const double* omega, double invM)
{
    const Lanes w = load_lanes(omega);
    for (int e = 0; e < n; ++e) {
        double* p = P + static_cast<std::ptrdiff_t>(e) * kLanes;
        store_lanes(p, load_lanes(p) + (w * load_lanes(a + static_cast<std::ptrdiff_t>(e) * kLanes)) * invM);
    }
}

WARPMC_VECTOR_CLONES
void add_scaled_weighted_lanes(double* P, double s, const double* a, int n, const double* omega, double invM)
{
    const Lanes w = load_lanes(omega);
    for (int e = 0; e < n; ++e) {
        double* p = P + static_cast<std::ptrdiff_t>(e) * kLanes;
        store_lanes(p, load_lanes(p) + ((s * load_lanes(a + static_cast<std::ptrdiff_t>(e) * kLanes)) * w) * invM);
    }
}

WARPMC_VECTOR_CLONES
void lane_rss(const double* values, const double* mu, int n, double* rss)
{
    Lanes s = load_lanes(kZeroLanes);
    for (int j = 0; j < n; ++j) {
        const Lanes r = load_lanes(values + static_cast<std::ptrdiff_t>(j) * kLanes) - mu[j];
        s = s + r * r;
    }
    store_lanes(rss, s);
}

WARPMC_VECTOR_CLONES
void lane_rss_pair(const double* values, const double* mu_a, const double* mu_b, int n, double* rss_a, double* rss_b)
{
    Lanes sa = load_lanes(kZeroLanes), sb = sa;
    for (int j = 0; j < n; ++j) {
        const Lanes x = load_lanes(values + static_cast<std::ptrdiff_t>(j) * kLanes);
        const Lanes ra = x - mu_a[j];
        const Lanes rb = x - mu_b[j];
        sa = sa + ra * ra;
        sb = sb + rb * rb;
    }
    store_lanes(rss_a, sa);
    store_lanes(rss_b, sb);
}

namespace {

// One run of points for one subtrahend, with the run's ORD accumulator columns
// held in registers. Each column still receives its terms in ascending point order.
template <int ORD>
WARPMC_ALWAYS_INLINE void project_run(const double* values, const double* x, const double* f, int start, int end,
                                      double* bk)
{
    Lanes acc[ORD];
    for (int o = 0; o < ORD; ++o) acc[o] = load_lanes(bk + o * kLanes);
    for (int j = start; j < end; ++j) {
        const double* B = values + static_cast<std::ptrdiff_t>(j) * ORD;
        const Lanes res = load_lanes(x + static_cast<std::ptrdiff_t>(j) * kLanes) - f[j];
        for (int o = 0; o < ORD; ++o) acc[o] = acc[o] + B[o] * res;
    }
    for (int o = 0; o < ORD; ++o) store_lanes(bk + o * kLanes, acc[o]);
}

template <int ORD>
WARPMC_ALWAYS_INLINE void project_fixed(const DesignBand& band, const double* x, const double* f,
                                                         int nf, int Q, double* b)
{
    for (const DesignBand::Run& run : band.runs)
        for (int k = 0; k < nf; ++k)
            project_run<ORD>(band.band.data(), x, f + static_cast<std::ptrdiff_t>(k) * band.n, run.start, run.end,
                             b + (static_cast<std::ptrdiff_t>(k) * Q + run.first) * kLanes);
}

void project_any(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b)
{
    const int order = band.order;
    for (const DesignBand::Run& run : band.runs) {
        for (int k = 0; k < nf; ++k) {
            const double* fk = f + static_cast<std::ptrdiff_t>(k) * band.n;
            double* bk = b + (static_cast<std::ptrdiff_t>(k) * Q + run.first) * kLanes;
            for (int j = run.start; j < run.end; ++j) {
                const double* B = band.values(j);
                const Lanes res = load_lanes(x + static_cast<std::ptrdiff_t>(j) * kLanes) - fk[j];
                for (int o = 0; o < order; ++o)
                    store_lanes(bk + o * kLanes, load_lanes(bk + o * kLanes) + B[o] * res);
            }
        }
    }
}

}  // namespace

WARPMC_VECTOR_CLONES
void project_residuals(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b)
{
    std::fill(b, b + static_cast<std::ptrdiff_t>(nf) * Q * kLanes, 0.0);
    switch (band.order) {
    case 1: project_fixed<1>(band, x, f, nf, Q, b); break;
    case 2: project_fixed<2>(band, x, f, nf, Q, b); break;
    case 3: project_fixed<3>(band, x, f, nf, Q, b); break;
    case 4: project_fixed<4>(band, x, f, nf, Q, b); break;
    case 5: project_fixed<5>(band, x, f, nf, Q, b); break;
    case 6: project_fixed<6>(band, x, f, nf, Q, b); break;
    default: project_any(band, x, f, nf, Q, b); break;
    }
}

}  // namespace warpmc
