#include "engine/kernels/lanes.h"

#include "engine/kernels/vector.h"

#include <algorithm>

#if defined(WARPMC_HAVE_CLONES)
#include <immintrin.h>
#endif

namespace warpmc {
namespace {
const double kZeroLanes[kLanes] = {};
}  // namespace

template <class Lanes>
WARPMC_ALWAYS_INLINE void add_weighted_on(double* P, const double* a, int n, const double* omega, double invM)
{
    const Lanes w = load_lanes<Lanes>(omega);
    for (int e = 0; e < n; ++e) {
        double* p = P + static_cast<std::ptrdiff_t>(e) * kLanes;
        store_lanes(p, load_lanes<Lanes>(p) + (w * a[e]) * invM);
    }
}

WARPMC_VECTOR_CLONES
void add_weighted(double* P, const double* a, int n, const double* omega, double invM)
{
    WARPMC_ON_LANES(add_weighted_on, P, a, n, omega, invM);
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void add_weighted_lanes_on(double* P, const double* a, int n, const double* omega, double invM)
{
    const Lanes w = load_lanes<Lanes>(omega);
    for (int e = 0; e < n; ++e) {
        double* p = P + static_cast<std::ptrdiff_t>(e) * kLanes;
        const Lanes x = load_lanes<Lanes>(a + static_cast<std::ptrdiff_t>(e) * kLanes);
        store_lanes(p, load_lanes<Lanes>(p) + (w * x) * invM);
    }
}

WARPMC_VECTOR_CLONES
void add_weighted_lanes(double* P, const double* a, int n, const double* omega, double invM)
{
    WARPMC_ON_LANES(add_weighted_lanes_on, P, a, n, omega, invM);
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void add_scaled_weighted_lanes_on(double* P, double s, const double* a, int n, const double* omega,
                                                      double invM)
{
    const Lanes w = load_lanes<Lanes>(omega);
    for (int e = 0; e < n; ++e) {
        double* p = P + static_cast<std::ptrdiff_t>(e) * kLanes;
        const Lanes x = load_lanes<Lanes>(a + static_cast<std::ptrdiff_t>(e) * kLanes);
        store_lanes(p, load_lanes<Lanes>(p) + ((s * x) * w) * invM);
    }
}

WARPMC_VECTOR_CLONES
void add_scaled_weighted_lanes(double* P, double s, const double* a, int n, const double* omega, double invM)
{
    WARPMC_ON_LANES(add_scaled_weighted_lanes_on, P, s, a, n, omega, invM);
}

namespace {

// G draws' terms per element, the element loaded and stored once. KIND 0: a
// draw-constant a (stride 1); 1: per-lane a; 2: per-lane a scaled by s[q].
template <class Lanes, int G, int KIND>
WARPMC_ALWAYS_INLINE void add_draws(double* P, const double* s, const double* const* a, int n,
                                    const double* const* omega, double invM)
{
    Lanes w[G];
    const double* src[G];
    double sq[G];
    for (int q = 0; q < G; ++q) {
        w[q] = load_lanes<Lanes>(omega[q]);
        src[q] = a[q];
        sq[q] = KIND == 2 ? s[q] : 0.0;
    }
    for (int e = 0; e < n; ++e) {
        double* p = P + static_cast<std::ptrdiff_t>(e) * kLanes;
        Lanes v = load_lanes<Lanes>(p);
        for (int q = 0; q < G; ++q) {
            if (KIND == 0) {
                v = v + (w[q] * src[q][e]) * invM;
            } else {
                const Lanes x = load_lanes<Lanes>(src[q] + static_cast<std::ptrdiff_t>(e) * kLanes);
                if (KIND == 1) v = v + (w[q] * x) * invM;
                else v = v + ((sq[q] * x) * w[q]) * invM;
            }
        }
        store_lanes(p, v);
    }
}

template <class Lanes, int KIND>
WARPMC_ALWAYS_INLINE void add_group(double* P, const double* s, const double* const* a, int n,
                                    const double* const* omega, int g, double invM)
{
    static_assert(kGroupDraws == 4, "the groups below go up to four draws");
    switch (g) {
    case 1: add_draws<Lanes, 1, KIND>(P, s, a, n, omega, invM); break;
    case 2: add_draws<Lanes, 2, KIND>(P, s, a, n, omega, invM); break;
    case 3: add_draws<Lanes, 3, KIND>(P, s, a, n, omega, invM); break;
    default: add_draws<Lanes, 4, KIND>(P, s, a, n, omega, invM); break;
    }
}

}  // namespace

template <class Lanes>
WARPMC_ALWAYS_INLINE void add_weighted_draws_on(double* P, const double* const* a, int n, const double* const* omega,
                                               int g, double invM)
{
    add_group<Lanes, 0>(P, nullptr, a, n, omega, g, invM);
}

WARPMC_VECTOR_CLONES
void add_weighted_draws(double* P, const double* const* a, int n, const double* const* omega, int g, double invM)
{
    WARPMC_ON_LANES(add_weighted_draws_on, P, a, n, omega, g, invM);
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void add_weighted_lanes_draws_on(double* P, const double* const* a, int n,
                                                     const double* const* omega, int g, double invM)
{
    add_group<Lanes, 1>(P, nullptr, a, n, omega, g, invM);
}

WARPMC_VECTOR_CLONES
void add_weighted_lanes_draws(double* P, const double* const* a, int n, const double* const* omega, int g,
                              double invM)
{
    WARPMC_ON_LANES(add_weighted_lanes_draws_on, P, a, n, omega, g, invM);
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void add_scaled_weighted_lanes_draws_on(double* P, const double* s, const double* const* a, int n,
                                                            const double* const* omega, int g, double invM)
{
    add_group<Lanes, 2>(P, s, a, n, omega, g, invM);
}

WARPMC_VECTOR_CLONES
void add_scaled_weighted_lanes_draws(double* P, const double* s, const double* const* a, int n,
                                     const double* const* omega, int g, double invM)
{
    WARPMC_ON_LANES(add_scaled_weighted_lanes_draws_on, P, s, a, n, omega, g, invM);
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void scale_lanes_on(double* P, int n, const double* scale)
{
    const Lanes f = load_lanes<Lanes>(scale);
    for (int e = 0; e < n; ++e) {
        double* p = P + static_cast<std::ptrdiff_t>(e) * kLanes;
        store_lanes(p, load_lanes<Lanes>(p) * f);
    }
}

WARPMC_VECTOR_CLONES
void scale_lanes(double* P, int n, const double* scale)
{
    WARPMC_ON_LANES(scale_lanes_on, P, n, scale);
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void lane_rss_on(const double* values, const double* mu, int n, double* rss)
{
    Lanes s = load_lanes<Lanes>(kZeroLanes);
    for (int j = 0; j < n; ++j) {
        const Lanes r = load_lanes<Lanes>(values + static_cast<std::ptrdiff_t>(j) * kLanes) - mu[j];
        s = s + r * r;
    }
    store_lanes(rss, s);
}

WARPMC_VECTOR_CLONES
void lane_rss(const double* values, const double* mu, int n, double* rss)
{
    WARPMC_ON_LANES(lane_rss_on, values, mu, n, rss);
}

template <class Lanes, int G>
WARPMC_ALWAYS_INLINE void lane_rss_draws_fixed(const double* values, const double* const* mu, int n,
                                              double* const* rss)
{
    Lanes s[G];
    const double* m[G];
    for (int q = 0; q < G; ++q) {
        s[q] = load_lanes<Lanes>(kZeroLanes);
        m[q] = mu[q];
    }
    for (int j = 0; j < n; ++j) {
        const Lanes x = load_lanes<Lanes>(values + static_cast<std::ptrdiff_t>(j) * kLanes);
        for (int q = 0; q < G; ++q) {
            const Lanes r = x - m[q][j];
            s[q] = s[q] + r * r;
        }
    }
    for (int q = 0; q < G; ++q) store_lanes(rss[q], s[q]);
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void lane_rss_draws_on(const double* values, const double* const* mu, int g, int n,
                                           double* const* rss)
{
    static_assert(kGroupDraws == 4, "up to four chains side by side");
    switch (g) {
    case 1: lane_rss_draws_fixed<Lanes, 1>(values, mu, n, rss); break;
    case 2: lane_rss_draws_fixed<Lanes, 2>(values, mu, n, rss); break;
    case 3: lane_rss_draws_fixed<Lanes, 3>(values, mu, n, rss); break;
    default: lane_rss_draws_fixed<Lanes, 4>(values, mu, n, rss); break;
    }
}

#if defined(WARPMC_HAVE_CLONES)
namespace {

// Helpers for code compiled for AVX-512 only: the kernels below that form
// fused differences, which no other instruction set can run.
#define WARPMC_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline

// x - mu as the fused x + (-1) mu. It is the same number (the product is
// exact, the sum rounded once), and it runs on the multipliers: where the
// processor's adders and multipliers are separate pipes (AMD's Zen cores),
// kernels whose differences and sums outnumber their products move some of
// their differences there. Where x and mu are both NaN it is not the same
// NaN: the fused form keeps mu's, x - mu keeps x's (sign and payload).
WARPMC_AVX512_INLINE WideLanes fused_difference(WideLanes x, double mu)
{
    WideLanes r;
    r.v = _mm512_fmadd_pd(_mm512_set1_pd(mu), _mm512_set1_pd(-1.0), x.v);
    return r;
}

// Whether some lane holds a NaN.
WARPMC_AVX512_INLINE bool any_nan(WideLanes a) { return _mm512_cmp_pd_mask(a.v, a.v, _CMP_UNORD_Q) != 0; }

// The residual sums of G draws, as lane_rss_draws_fixed, every other draw's
// differences fused: a point's difference, square and sum give the adders two
// operations to the multipliers' one. Each sum still takes the same squares in
// the same order. A fused draw whose sums came out NaN has them formed again
// by lane_rss, so that they are its bits, NaN included, whatever the draw's
// place in a group: the aggregated mode computes again with lane_rss the
// weights that it does not keep, and they must be the first pass's.
template <int G>
__attribute__((target("avx512f"))) void avx512_rss_draws(const double* values, const double* const* mu, int n,
                                                         double* const* rss)
{
    WideLanes s[G];
    const double* m[G];
    for (int q = 0; q < G; ++q) {
        s[q] = load_lanes<WideLanes>(kZeroLanes);
        m[q] = mu[q];
    }
    for (int j = 0; j < n; ++j) {
        const WideLanes x = load_lanes<WideLanes>(values + static_cast<std::ptrdiff_t>(j) * kLanes);
        for (int q = 0; q < G; ++q) {
            const WideLanes r = G > 1 && q % 2 == 0 ? fused_difference(x, m[q][j]) : x - m[q][j];
            s[q] = s[q] + r * r;
        }
    }
    for (int q = 0; q < G; ++q) {
        if (G > 1 && q % 2 == 0 && any_nan(s[q])) lane_rss(values, mu[q], n, rss[q]);
        else store_lanes(rss[q], s[q]);
    }
}

}  // namespace
#endif

WARPMC_VECTOR_CLONES
void lane_rss_draws(const double* values, const double* const* mu, int g, int n, double* const* rss)
{
#if defined(WARPMC_HAVE_CLONES)
    if (wide_lanes()) {
        switch (g) {
        case 1: avx512_rss_draws<1>(values, mu, n, rss); break;
        case 2: avx512_rss_draws<2>(values, mu, n, rss); break;
        case 3: avx512_rss_draws<3>(values, mu, n, rss); break;
        default: avx512_rss_draws<4>(values, mu, n, rss); break;
        }
        return;
    }
#endif
    WARPMC_ON_LANES(lane_rss_draws_on, values, mu, g, n, rss);
}

namespace {

// One run of points for NF subtrahends side by side (f_k at f + k n, their
// columns Q apart in bk), the run's NF x ORD accumulator columns held in
// registers as independent chains of additions. Each column still receives its
// terms in ascending point order.
template <class Lanes, int ORD, int NF>
WARPMC_ALWAYS_INLINE void project_run(const double* values, const double* x, const double* f, int n, int start,
                                      int end, double* bk, int Q)
{
    Lanes acc[NF][ORD];
    for (int k = 0; k < NF; ++k)
        for (int o = 0; o < ORD; ++o)
            acc[k][o] = load_lanes<Lanes>(bk + (static_cast<std::ptrdiff_t>(k) * Q + o) * kLanes);
    for (int j = start; j < end; ++j) {
        const double* B = values + static_cast<std::ptrdiff_t>(j) * ORD;
        const Lanes xj = load_lanes<Lanes>(x + static_cast<std::ptrdiff_t>(j) * kLanes);
        for (int k = 0; k < NF; ++k) {
            const Lanes res = xj - f[static_cast<std::ptrdiff_t>(k) * n + j];
            for (int o = 0; o < ORD; ++o) acc[k][o] = acc[k][o] + B[o] * res;
        }
    }
    for (int k = 0; k < NF; ++k)
        for (int o = 0; o < ORD; ++o)
            store_lanes(bk + (static_cast<std::ptrdiff_t>(k) * Q + o) * kLanes, acc[k][o]);
}

// With the lanes in one register there is room for two subtrahends' columns at
// a time, whose chains then overlap; two registers per vector hold one.
template <class Lanes, int ORD>
WARPMC_ALWAYS_INLINE void project_fixed(const DesignBand& band, const double* x, const double* f, int nf, int Q,
                                        double* b)
{
    constexpr int kTogether = Lanes::registers == 1 ? 2 : 1;
    const int n = band.n;
    for (const DesignBand::Run& run : band.runs) {
        int k = 0;
        for (; k + kTogether <= nf; k += kTogether)
            project_run<Lanes, ORD, kTogether>(band.band.data(), x, f + static_cast<std::ptrdiff_t>(k) * n, n,
                                               run.start, run.end,
                                               b + (static_cast<std::ptrdiff_t>(k) * Q + run.first) * kLanes, Q);
        for (; k < nf; ++k)
            project_run<Lanes, ORD, 1>(band.band.data(), x, f + static_cast<std::ptrdiff_t>(k) * n, n, run.start,
                                       run.end, b + (static_cast<std::ptrdiff_t>(k) * Q + run.first) * kLanes, Q);
    }
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void project_any(const DesignBand& band, const double* x, const double* f, int nf, int Q,
                                      double* b)
{
    const int order = band.order;
    for (const DesignBand::Run& run : band.runs) {
        for (int k = 0; k < nf; ++k) {
            const double* fk = f + static_cast<std::ptrdiff_t>(k) * band.n;
            double* bk = b + (static_cast<std::ptrdiff_t>(k) * Q + run.first) * kLanes;
            for (int j = run.start; j < run.end; ++j) {
                const double* B = band.values(j);
                const Lanes res = load_lanes<Lanes>(x + static_cast<std::ptrdiff_t>(j) * kLanes) - fk[j];
                for (int o = 0; o < order; ++o)
                    store_lanes(bk + o * kLanes, load_lanes<Lanes>(bk + o * kLanes) + B[o] * res);
            }
        }
    }
}

}  // namespace

template <class Lanes>
WARPMC_ALWAYS_INLINE void project_residuals_on(const DesignBand& band, const double* x, const double* f, int nf, int Q,
                                               double* b)
{
    std::fill(b, b + static_cast<std::ptrdiff_t>(nf) * Q * kLanes, 0.0);
    switch (band.order) {
    case 1: project_fixed<Lanes, 1>(band, x, f, nf, Q, b); break;
    case 2: project_fixed<Lanes, 2>(band, x, f, nf, Q, b); break;
    case 3: project_fixed<Lanes, 3>(band, x, f, nf, Q, b); break;
    case 4: project_fixed<Lanes, 4>(band, x, f, nf, Q, b); break;
    case 5: project_fixed<Lanes, 5>(band, x, f, nf, Q, b); break;
    case 6: project_fixed<Lanes, 6>(band, x, f, nf, Q, b); break;
    default: project_any<Lanes>(band, x, f, nf, Q, b); break;
    }
}

#if defined(WARPMC_HAVE_CLONES)
namespace {

// project_run for two subtrahends in AVX-512, the first one's residuals fused
// differences: of a point's 18 operations the adders then take 9, not 10.
template <int ORD>
WARPMC_AVX512_INLINE void fused_project_pair(const double* values, const double* x, const double* f, int n, int start,
                                             int end, double* bk, int Q)
{
    WideLanes acc[2][ORD];
    for (int k = 0; k < 2; ++k)
        for (int o = 0; o < ORD; ++o)
            acc[k][o] = load_lanes<WideLanes>(bk + (static_cast<std::ptrdiff_t>(k) * Q + o) * kLanes);
    for (int j = start; j < end; ++j) {
        const double* B = values + static_cast<std::ptrdiff_t>(j) * ORD;
        const WideLanes xj = load_lanes<WideLanes>(x + static_cast<std::ptrdiff_t>(j) * kLanes);
        const WideLanes res0 = fused_difference(xj, f[j]);
        const WideLanes res1 = xj - f[static_cast<std::ptrdiff_t>(n) + j];
        for (int o = 0; o < ORD; ++o) acc[0][o] = acc[0][o] + B[o] * res0;
        for (int o = 0; o < ORD; ++o) acc[1][o] = acc[1][o] + B[o] * res1;
    }
    for (int k = 0; k < 2; ++k)
        for (int o = 0; o < ORD; ++o)
            store_lanes(bk + (static_cast<std::ptrdiff_t>(k) * Q + o) * kLanes, acc[k][o]);
}

template <int ORD>
WARPMC_AVX512_INLINE void fused_project_fixed(const DesignBand& band, const double* x, const double* f, int nf, int Q,
                                              double* b)
{
    const int n = band.n;
    for (const DesignBand::Run& run : band.runs) {
        int k = 0;
        for (; k + 2 <= nf; k += 2)
            fused_project_pair<ORD>(band.band.data(), x, f + static_cast<std::ptrdiff_t>(k) * n, n, run.start,
                                    run.end, b + (static_cast<std::ptrdiff_t>(k) * Q + run.first) * kLanes, Q);
        for (; k < nf; ++k)
            project_run<WideLanes, ORD, 1>(band.band.data(), x, f + static_cast<std::ptrdiff_t>(k) * n, n,
                                           run.start, run.end,
                                           b + (static_cast<std::ptrdiff_t>(k) * Q + run.first) * kLanes, Q);
    }
}

__attribute__((target("avx512f"))) void avx512_project_residuals(const DesignBand& band, const double* x,
                                                                 const double* f, int nf, int Q, double* b)
{
    std::fill(b, b + static_cast<std::ptrdiff_t>(nf) * Q * kLanes, 0.0);
    switch (band.order) {
    case 1: fused_project_fixed<1>(band, x, f, nf, Q, b); break;
    case 2: fused_project_fixed<2>(band, x, f, nf, Q, b); break;
    case 3: fused_project_fixed<3>(band, x, f, nf, Q, b); break;
    case 4: fused_project_fixed<4>(band, x, f, nf, Q, b); break;
    case 5: fused_project_fixed<5>(band, x, f, nf, Q, b); break;
    case 6: fused_project_fixed<6>(band, x, f, nf, Q, b); break;
    default: project_any<WideLanes>(band, x, f, nf, Q, b); break;
    }
}

#undef WARPMC_AVX512_INLINE

}  // namespace
#endif

WARPMC_VECTOR_CLONES
void project_residuals(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b)
{
#if defined(WARPMC_HAVE_CLONES)
    if (wide_lanes()) {
        avx512_project_residuals(band, x, f, nf, Q, b);
        return;
    }
#endif
    WARPMC_ON_LANES(project_residuals_on, band, x, f, nf, Q, b);
}

}  // namespace warpmc
