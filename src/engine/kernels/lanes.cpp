// The fast lane kernels: each written once as name_on<Lanes>, a template over
// the lane form (vector.h), and compiled once per instruction set into that
// set's table at the end of this file. The AVX-512 set replaces two kernels
// by forms with fused differences.
#include "engine/kernels/lanes.h"

#include "engine/kernels/vector.h"

#include <algorithm>

#if defined(WARPMC_ISA_KERNELS)
#include <immintrin.h>
#endif

namespace warpmc {
namespace {
// A source of zeros for load_lanes, which reads from memory; the residual sums start from it.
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

template <class Lanes>
WARPMC_ALWAYS_INLINE void add_weighted_lanes_draws_on(double* P, const double* const* a, int n,
                                                     const double* const* omega, int g, double invM)
{
    add_group<Lanes, 1>(P, nullptr, a, n, omega, g, invM);
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void add_scaled_weighted_lanes_draws_on(double* P, const double* s, const double* const* a, int n,
                                                            const double* const* omega, int g, double invM)
{
    add_group<Lanes, 2>(P, s, a, n, omega, g, invM);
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

// The residual sums over the points each lane's curve has: a point it lacks
// adds +0 in place of its square (s + 0 is s, as s >= +0), so that the sum is
// lane_rss's over the curve's own points; G draws side by side as in
// lane_rss_draws_fixed.
template <class Lanes, int G>
WARPMC_ALWAYS_INLINE void lane_rss_present_fixed(const double* values, const double* has, const double* const* mu,
                                                int n, double* const* rss)
{
    Lanes s[G];
    const double* m[G];
    for (int q = 0; q < G; ++q) {
        s[q] = load_lanes<Lanes>(kZeroLanes);
        m[q] = mu[q];
    }
    for (int j = 0; j < n; ++j) {
        const Lanes x = load_lanes<Lanes>(values + static_cast<std::ptrdiff_t>(j) * kLanes);
        const Lanes h = load_lanes<Lanes>(has + static_cast<std::ptrdiff_t>(j) * kLanes);
        for (int q = 0; q < G; ++q) {
            const Lanes r = x - m[q][j];
            s[q] = s[q] + where_nonzero(h, r * r);
        }
    }
    for (int q = 0; q < G; ++q) store_lanes(rss[q], s[q]);
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void lane_rss_present_on(const double* values, const double* has, const double* mu, int n,
                                             double* rss)
{
    lane_rss_present_fixed<Lanes, 1>(values, has, &mu, n, &rss);
}

template <class Lanes>
WARPMC_ALWAYS_INLINE void lane_rss_present_draws_on(const double* values, const double* has, const double* const* mu,
                                                   int g, int n, double* const* rss)
{
    static_assert(kGroupDraws == 4, "up to four chains side by side");
    switch (g) {
    case 1: lane_rss_present_fixed<Lanes, 1>(values, has, mu, n, rss); break;
    case 2: lane_rss_present_fixed<Lanes, 2>(values, has, mu, n, rss); break;
    case 3: lane_rss_present_fixed<Lanes, 3>(values, has, mu, n, rss); break;
    default: lane_rss_present_fixed<Lanes, 4>(values, has, mu, n, rss); break;
    }
}

#if defined(WARPMC_ISA_KERNELS)
namespace {

// Helpers for code compiled for AVX-512 only: the kernels below that form
// fused differences, which no other instruction set can run.
#define WARPMC_AVX512_INLINE WARPMC_TARGET_AVX512 WARPMC_ALWAYS_INLINE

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
// operations to the multipliers' one. Each sum still takes the same squares
// in the same order. A fused draw whose sums came out NaN has them formed
// again as lane_rss forms them, so that they are its bits, NaN included,
// whatever the draw's place in a group: the aggregated mode computes again
// with lane_rss the weights that it does not keep, and they must be the first
// pass's.
template <int G>
WARPMC_TARGET_AVX512 void avx512_rss_draws(const double* values, const double* const* mu, int n, double* const* rss)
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
        if (G > 1 && q % 2 == 0 && any_nan(s[q])) lane_rss_on<WideLanes>(values, mu[q], n, rss[q]);
        else store_lanes(rss[q], s[q]);
    }
}

WARPMC_TARGET_AVX512 void avx512_lane_rss_draws(const double* values, const double* const* mu, int g, int n,
                                                double* const* rss)
{
    switch (g) {
    case 1: avx512_rss_draws<1>(values, mu, n, rss); break;
    case 2: avx512_rss_draws<2>(values, mu, n, rss); break;
    case 3: avx512_rss_draws<3>(values, mu, n, rss); break;
    default: avx512_rss_draws<4>(values, mu, n, rss); break;
    }
}

}  // namespace
#endif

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

#if defined(WARPMC_ISA_KERNELS)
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

WARPMC_TARGET_AVX512 void avx512_project_residuals(const DesignBand& band, const double* x, const double* f, int nf,
                                                   int Q, double* b)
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

namespace {

// One tile: 4 draws by P panels of kLanes points, 4 P chains of additions in
// registers, the panels and the 4 draws' weights read in order; every element
// receives its curves' terms in ascending order.
template <class Lanes, int P>
WARPMC_ALWAYS_INLINE void weighted_curve_tile(const double* w, int nc, const double* panel, int np, double* o)
{
    const double zero[kLanes] = {};
    Lanes s[P][4];
    for (int p = 0; p < P; ++p)
        for (int r = 0; r < 4; ++r) s[p][r] = load_lanes<Lanes>(zero);
    const std::ptrdiff_t panel_stride = static_cast<std::ptrdiff_t>(nc) * kLanes;
    for (int k = 0; k < nc; ++k, w += 4) {
        for (int p = 0; p < P; ++p) {
            const Lanes v = load_lanes<Lanes>(panel + p * panel_stride + static_cast<std::ptrdiff_t>(k) * kLanes);
            for (int r = 0; r < 4; ++r) s[p][r] = s[p][r] + w[r] * v;
        }
    }
    for (int p = 0; p < P; ++p)
        for (int r = 0; r < 4; ++r) store_lanes(o + static_cast<std::ptrdiff_t>(r) * np + p * kLanes, s[p][r]);
}

}  // namespace

template <class Lanes>
WARPMC_ALWAYS_INLINE void weighted_curve_sums_on(const double* wt, int rows, int nc, const double* panels, int np,
                                                 double* out)
{
    // Two panels at a time where the lanes take one register (eight chains
    // keep the adders busy while each waits on its last addition), one where
    // they take two.
    constexpr int kTogether = Lanes::registers == 1 ? 2 : 1;
    int j0 = 0;
    for (; j0 + kTogether * kLanes <= np; j0 += kTogether * kLanes) {
        const double* panel = panels + static_cast<std::ptrdiff_t>(j0) * nc;
        for (int r0 = 0; r0 < rows; r0 += 4)
            weighted_curve_tile<Lanes, kTogether>(wt + weight_at(r0, 0, nc), nc, panel, np,
                                                  out + static_cast<std::ptrdiff_t>(r0) * np + j0);
    }
    for (; j0 < np; j0 += kLanes) {
        const double* panel = panels + static_cast<std::ptrdiff_t>(j0) * nc;
        for (int r0 = 0; r0 < rows; r0 += 4)
            weighted_curve_tile<Lanes, 1>(wt + weight_at(r0, 0, nc), nc, panel, np,
                                          out + static_cast<std::ptrdiff_t>(r0) * np + j0);
    }
}

namespace {

// One run of points of a draw's design: G += B'B over its band entries and
// f_k(j) = B(j, :) h_k for k = 0..K, each G entry receiving the points' terms
// in ascending order and each f entry its band columns in ascending order.
// ORD is the order, the run's G entries held in registers, or 0 for any order.
template <int ORD>
WARPMC_ALWAYS_INLINE void gram_run(const DesignBand& band, const DesignBand::Run& run, const double* h, int K, int Q,
                                   double* G, double* f)
{
    const int ord = ORD > 0 ? ORD : band.order;
    const std::ptrdiff_t n = band.n;
    if (ORD == 0) {
        for (int j = run.start; j < run.end; ++j) {
            const double* B = band.values(j);
            for (int p = 0; p < ord; ++p) {
                double* g = G + static_cast<std::ptrdiff_t>(run.first + p) * ord - p;
                for (int q = p; q < ord; ++q) g[q] = g[q] + B[p] * B[q];
            }
            for (int k = 0; k <= K; ++k) {
                const double* hk = h + static_cast<std::ptrdiff_t>(k) * Q + run.first;
                double sum = 0.0;
                for (int o = 0; o < ord; ++o) sum = sum + B[o] * hk[o];
                f[k * n + j] = sum;
            }
        }
        return;
    }
    // Fixed order: the G entries in registers over the run's points, then each
    // f_k along the points with h_k's band entries in registers. The whole
    // O x O square is summed, so that its rows are whole vectors: an entry on
    // or above the diagonal gets exactly its own terms (b[q] b[p] is b[p] b[q]),
    // and the entries below it are dropped.
    constexpr int O = ORD > 0 ? ORD : 1;
    const double* values = band.values(0);
    double g[O][O];
    double* G0 = G + static_cast<std::ptrdiff_t>(run.first) * O;
    for (int p = 0; p < O; ++p)
        for (int q = 0; q < O; ++q) g[p][q] = q >= p ? G0[p * O + (q - p)] : 0.0;
    for (int j = run.start; j < run.end; ++j) {
        double b[O];
        for (int o = 0; o < O; ++o) b[o] = values[j * O + o];
        for (int p = 0; p < O; ++p)
            for (int q = 0; q < O; ++q) g[p][q] = g[p][q] + b[p] * b[q];
    }
    for (int p = 0; p < O; ++p)
        for (int q = p; q < O; ++q) G0[p * O + (q - p)] = g[p][q];
    for (int k = 0; k <= K; ++k) {
        double hk[O];
        for (int o = 0; o < O; ++o) hk[o] = h[static_cast<std::ptrdiff_t>(k) * Q + run.first + o];
        double* fk = f + k * n;
        for (int j = run.start; j < run.end; ++j) {
            double sum = 0.0;
            for (int o = 0; o < O; ++o) sum = sum + values[j * O + o] * hk[o];
            fk[j] = sum;
        }
    }
}

#if defined(__GNUC__)
// Four doubles as one value, for the cubic band: a row of G, a point's band.
typedef double Band4 __attribute__((vector_size(4 * sizeof(double))));

WARPMC_ALWAYS_INLINE Band4 load4(const double* p)
{
    Band4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// gram_run<4> with each row of G and each point's band as one vector value:
// row p of G gets b[p] b at every point, so each entry gets exactly its terms
// of gram_run<4> in the same order (the entries below the diagonal are
// dropped), and each f entry the same sum from 0 in ascending band columns.
WARPMC_ALWAYS_INLINE void gram_run_cubic(const DesignBand& band, const DesignBand::Run& run, const double* h, int K,
                                         int Q, double* G, double* f)
{
    const std::ptrdiff_t n = band.n;
    const double* values = band.values(0);
    double* G0 = G + static_cast<std::ptrdiff_t>(run.first) * 4;
    Band4 g[4];
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q) g[p][q] = q >= p ? G0[p * 4 + (q - p)] : 0.0;
    for (int j = run.start; j < run.end; ++j) {
        const Band4 b = load4(values + static_cast<std::ptrdiff_t>(j) * 4);
        for (int p = 0; p < 4; ++p) g[p] = g[p] + b[p] * b;
    }
    for (int p = 0; p < 4; ++p)
        for (int q = p; q < 4; ++q) G0[p * 4 + (q - p)] = g[p][q];
    for (int k = 0; k <= K; ++k) {
        const Band4 hk = load4(h + static_cast<std::ptrdiff_t>(k) * Q + run.first);
        double* fk = f + k * n;
        for (int j = run.start; j < run.end; ++j) {
            const Band4 t = load4(values + static_cast<std::ptrdiff_t>(j) * 4) * hk;
            double sum = 0.0;
            sum = sum + t[0];
            sum = sum + t[1];
            sum = sum + t[2];
            sum = sum + t[3];
            fk[j] = sum;
        }
    }
}
#endif

}  // namespace

// Every run of a draw's design (gram_run). The loops are scalar, vectorised by
// the compiler for each set's instruction set: the lane form plays no part.
template <class Lanes>
WARPMC_ALWAYS_INLINE void gram_runs_on(const DesignBand& band, const double* h, int K, int Q, double* G, double* f)
{
    for (const DesignBand::Run& run : band.runs) {
        switch (band.order) {
        case 1: gram_run<1>(band, run, h, K, Q, G, f); break;
        case 2: gram_run<2>(band, run, h, K, Q, G, f); break;
        case 3: gram_run<3>(band, run, h, K, Q, G, f); break;
#if defined(__GNUC__)
        case 4: gram_run_cubic(band, run, h, K, Q, G, f); break;
#else
        case 4: gram_run<4>(band, run, h, K, Q, G, f); break;
#endif
        case 5: gram_run<5>(band, run, h, K, Q, G, f); break;
        case 6: gram_run<6>(band, run, h, K, Q, G, f); break;
        default: gram_run<0>(band, run, h, K, Q, G, f); break;
        }
    }
}

// The residual projections of a lane block whose only curve is in lane 0:
// each entry of lane 0 gets its terms as project_residuals gives them
// (acc + B[o] (x - f), the runs in order, a run's points ascending); with a
// cubic band a run's four columns are one vector instead of a vector of eight
// lanes per column. The other lanes, which hold no curve, are 0.
template <class Lanes>
WARPMC_ALWAYS_INLINE void project_residuals_lane0_on(const DesignBand& band, const double* x, const double* f, int nf,
                                                     int Q, double* b)
{
#if defined(__GNUC__)
    if (band.order == 4) {
        std::fill(b, b + static_cast<std::ptrdiff_t>(nf) * Q * kLanes, 0.0);
        const std::ptrdiff_t n = band.n;
        const double* values = band.values(0);
        for (const DesignBand::Run& run : band.runs) {
            for (int k = 0; k < nf; ++k) {
                const double* fk = f + k * n;
                double* bk = b + (static_cast<std::ptrdiff_t>(k) * Q + run.first) * kLanes;
                Band4 acc = {bk[0], bk[kLanes], bk[2 * kLanes], bk[3 * kLanes]};
                for (int j = run.start; j < run.end; ++j) {
                    const double res = x[static_cast<std::ptrdiff_t>(j) * kLanes] - fk[j];
                    acc = acc + load4(values + static_cast<std::ptrdiff_t>(j) * 4) * res;
                }
                for (int o = 0; o < 4; ++o) bk[o * kLanes] = acc[o];
            }
        }
        return;
    }
#endif
    project_residuals_on<Lanes>(band, x, f, nf, Q, b);
    for (std::ptrdiff_t e = 0; e < static_cast<std::ptrdiff_t>(nf) * Q; ++e)
        for (int l = 1; l < kLanes; ++l) b[e * kLanes + l] = 0.0;
}

// The residual sums of a lane block of curves on grids of their own, lanes
// without an entry's point taking r = +0 (and_lanes with the mask).
template <class Lanes>
WARPMC_ALWAYS_INLINE void masked_rss_on(const int* kept, int n, const double* x, const double* mask, const double* mu,
                                        double* rss)
{
    Lanes s = load_lanes<Lanes>(kZeroLanes);
    for (int e = 0; e < n; ++e) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(e) * kLanes;
        const Lanes r = and_lanes(load_lanes<Lanes>(x + at) - mu[kept[e]], load_lanes<Lanes>(mask + at));
        s = s + r * r;
    }
    store_lanes(rss, s);
}

namespace {

// One entry's terms, ORD its order (0: any).
template <class Lanes, int ORD>
WARPMC_ALWAYS_INLINE void masked_entry(const double* B, int c0, int order_in, Lanes xe, Lanes m, const double* f,
                                       std::ptrdiff_t f_step, int nf, int Q, double* proj, double* G)
{
    const int order = ORD > 0 ? ORD : order_in;
    for (int k = 0; k < nf; ++k) {
        // The terms are masked, not the residual: B times a masked 0 would
        // still be NaN where B is not finite.
        const Lanes r = xe - f[k * f_step];
        double* bk = proj + (static_cast<std::ptrdiff_t>(k) * Q + c0) * kLanes;
        for (int o = 0; o < order; ++o)
            store_lanes(bk + o * kLanes, load_lanes<Lanes>(bk + o * kLanes) + and_lanes(B[o] * r, m));
    }
    for (int p = 0; p < order; ++p) {
        double* g = G + static_cast<std::ptrdiff_t>(c0 + p) * order * kLanes;
        for (int q = p; q < order; ++q)
            store_lanes(g + (q - p) * kLanes, load_lanes<Lanes>(g + (q - p) * kLanes) + masked_lanes(B[p] * B[q], m));
    }
}

template <class Lanes, int ORD>
WARPMC_ALWAYS_INLINE void masked_entries(const int* kept, int n, const int* row_of_kept, const int* first,
                                         const double* values, int order, const double* x, const double* mask,
                                         const double* f, int f_step, int nf, int Q, double* proj, double* G)
{
    for (int e = 0; e < n; ++e) {
        const int u = kept[e], R = row_of_kept[u], c0 = first[R];
        if (c0 < 0) continue;
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(e) * kLanes;
        masked_entry<Lanes, ORD>(values + static_cast<std::ptrdiff_t>(R) * order, c0, order,
                                 load_lanes<Lanes>(x + at), load_lanes<Lanes>(mask + at), f + u, f_step, nf, Q, proj,
                                 G);
    }
}

// Every loop below has a bound known when it is compiled: unrolled, its
// vectors stay in registers instead of an array on the stack.
#if defined(__GNUC__) && !defined(__clang__)
#define WARPMC_UNROLL _Pragma("GCC unroll 16")
#else
#define WARPMC_UNROLL
#endif

// masked_entries for order ORD and NF subtrahends, the sums of a run of
// entries that share their first column held in registers from the run's
// first entry to its last: every sum still gets its terms in entry order.
template <class Lanes, int ORD, int NF>
WARPMC_ALWAYS_INLINE void masked_runs(const int* kept, int n, const int* row_of_kept, const int* first,
                                      const double* values, const double* x, const double* mask, const double* f,
                                      int f_step, int Q, double* proj, double* G)
{
    constexpr int kBand = ORD * (ORD + 1) / 2;
    int e = 0;
    while (e < n) {
        const int c0 = first[row_of_kept[kept[e]]];
        if (c0 < 0) {
            ++e;
            continue;
        }
        Lanes g[kBand], b[NF * ORD];
        double* gp[kBand];
        double* bp[NF * ORD];
        WARPMC_UNROLL
        for (int p = 0, t = 0; p < ORD; ++p)
            WARPMC_UNROLL
            for (int q = p; q < ORD; ++q, ++t) {
                gp[t] = G + (static_cast<std::ptrdiff_t>(c0 + p) * ORD + (q - p)) * kLanes;
                g[t] = load_lanes<Lanes>(gp[t]);
            }
        WARPMC_UNROLL
        for (int k = 0; k < NF; ++k)
            WARPMC_UNROLL
            for (int o = 0; o < ORD; ++o) {
                bp[k * ORD + o] = proj + (static_cast<std::ptrdiff_t>(k) * Q + c0 + o) * kLanes;
                b[k * ORD + o] = load_lanes<Lanes>(bp[k * ORD + o]);
            }
        for (; e < n; ++e) {
            const int u = kept[e], R = row_of_kept[u];
            if (first[R] != c0) break;
            const double* B = values + static_cast<std::ptrdiff_t>(R) * ORD;
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(e) * kLanes;
            const Lanes xe = load_lanes<Lanes>(x + at), m = load_lanes<Lanes>(mask + at);
            WARPMC_UNROLL
            for (int k = 0; k < NF; ++k) {
                const Lanes r = xe - f[static_cast<std::ptrdiff_t>(k) * f_step + u];
                WARPMC_UNROLL
                for (int o = 0; o < ORD; ++o) b[k * ORD + o] = b[k * ORD + o] + and_lanes(B[o] * r, m);
            }
            WARPMC_UNROLL
            for (int p = 0, t = 0; p < ORD; ++p)
                WARPMC_UNROLL
                for (int q = p; q < ORD; ++q, ++t) g[t] = g[t] + masked_lanes(B[p] * B[q], m);
        }
        WARPMC_UNROLL
        for (int t = 0; t < kBand; ++t) store_lanes(gp[t], g[t]);
        WARPMC_UNROLL
        for (int t = 0; t < NF * ORD; ++t) store_lanes(bp[t], b[t]);
    }
}

}  // namespace

template <class Lanes>
WARPMC_ALWAYS_INLINE void masked_terms_on(const int* kept, int n, const int* row_of_kept, const int* first,
                                          const double* values, int order, const double* x, const double* mask,
                                          const double* f, int f_step, int nf, int Q, double* proj, double* G)
{
    std::fill(proj, proj + static_cast<std::ptrdiff_t>(nf) * Q * kLanes, 0.0);
    std::fill(G, G + static_cast<std::ptrdiff_t>(Q) * order * kLanes, 0.0);
    switch (order) {
    case 3: masked_entries<Lanes, 3>(kept, n, row_of_kept, first, values, order, x, mask, f, f_step, nf, Q, proj, G); break;
    case 4:
        // A run's sums in registers where a lane block is one register
        // (AVX-512): 10 bands and 4 per subtrahend.
        if (Lanes::registers == 1 && nf == 1)
            masked_runs<Lanes, 4, 1>(kept, n, row_of_kept, first, values, x, mask, f, f_step, Q, proj, G);
        else if (Lanes::registers == 1 && nf == 2)
            masked_runs<Lanes, 4, 2>(kept, n, row_of_kept, first, values, x, mask, f, f_step, Q, proj, G);
        else
            masked_entries<Lanes, 4>(kept, n, row_of_kept, first, values, order, x, mask, f, f_step, nf, Q, proj, G);
        break;
    default: masked_entries<Lanes, 0>(kept, n, row_of_kept, first, values, order, x, mask, f, f_step, nf, Q, proj, G); break;
    }
}

// The sets: every kernel's form compiled once per instruction set, as
// name_on<Lanes> in the set's lane form. The table entries take the reference
// prototypes, from which the entries' parameter types are deduced.
namespace {

#define WARPMC_SET_ENTRY(name, SET, TARGET)          \
    template <class Lanes, class... A>               \
    TARGET void name##_##SET(A... a)                 \
    {                                                \
        name##_on<Lanes>(a...);                      \
    }
#define WARPMC_SET_FIELD(name, SET, Lanes) &name##_##SET<Lanes>,

WARPMC_LANE_KERNELS(WARPMC_SET_ENTRY, baseline, )
const LaneKernels kBaseline = {WARPMC_LANE_KERNELS(WARPMC_SET_FIELD, baseline, NativeLanes)};

#if defined(WARPMC_ISA_KERNELS)
WARPMC_LANE_KERNELS(WARPMC_SET_ENTRY, avx2, WARPMC_TARGET_AVX2)
const LaneKernels kAvx2 = {WARPMC_LANE_KERNELS(WARPMC_SET_FIELD, avx2, PairLanes)};

WARPMC_LANE_KERNELS(WARPMC_SET_ENTRY, avx512, WARPMC_TARGET_AVX512)
// In AVX-512 the residual sums and the projections form some differences as
// fused ones (above).
LaneKernels avx512_set()
{
    LaneKernels k = {WARPMC_LANE_KERNELS(WARPMC_SET_FIELD, avx512, WideLanes)};
    k.lane_rss_draws = &avx512_lane_rss_draws;
    k.project_residuals = &avx512_project_residuals;
    return k;
}
#endif

#undef WARPMC_SET_FIELD
#undef WARPMC_SET_ENTRY

}  // namespace

const LaneKernels* lane_kernels_for(Isa isa)
{
    if (!isa_available(isa)) return nullptr;
    switch (isa) {
    case Isa::baseline: return &kBaseline;
#if defined(WARPMC_ISA_KERNELS)
    case Isa::avx2: return &kAvx2;
    case Isa::avx512: {
        static const LaneKernels avx512 = avx512_set();
        return &avx512;
    }
#else
    default: break;
#endif
    }
    return nullptr;
}

const LaneKernels* const process_lane_kernels = lane_kernels_for(process_isa());

}  // namespace warpmc
