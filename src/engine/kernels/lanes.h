// Kernels over a lane block: kLanes curves side by side, one per lane. Every
// curve's sums keep their own order; the lanes only let the arithmetic of
// independent curves run in one vector instruction, so the results are the
// same whatever the vector width the processor offers.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/setup.h"

// The kernels are compiled for the widest vector unit the processor offers,
// chosen when the module loads (GCC function clones, on x86-64 Linux). Without
// the clones they are plain code; the results are the same either way.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(WARPMC_NO_CLONES)
#define WARPMC_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define WARPMC_VECTOR_CLONES
#endif

namespace warpmc {

// kLanes doubles as one value, with lane-wise arithmetic. With GCC and Clang it
// is a pair of four-double vectors (one register each with AVX, two with SSE2);
// elsewhere a plain array. Either way every lane gets exactly the operations
// written, in IEEE double. The helpers are always inlined, so passing the
// vectors by value (which compiles better than references) never crosses a
// call; GCC's note on the vector ABI does not apply (-Wno-psabi).
#if defined(__GNUC__)
#define WARPMC_ALWAYS_INLINE inline __attribute__((always_inline))
#define WARPMC_LANES_INLINE WARPMC_ALWAYS_INLINE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Half __attribute__((vector_size(4 * sizeof(double))));
static_assert(kLanes == 8, "a lane block is two halves of four lanes");
struct Lanes {
    Half lo, hi;
};
WARPMC_LANES_INLINE Lanes load_lanes(const double* p)
{
    Lanes v;
    __builtin_memcpy(&v.lo, p, sizeof v.lo);
    __builtin_memcpy(&v.hi, p + 4, sizeof v.hi);
    return v;
}
WARPMC_LANES_INLINE void store_lanes(double* p, Lanes v)
{
    __builtin_memcpy(p, &v.lo, sizeof v.lo);
    __builtin_memcpy(p + 4, &v.hi, sizeof v.hi);
}
WARPMC_LANES_INLINE Lanes operator+(Lanes a, Lanes b) { return {a.lo + b.lo, a.hi + b.hi}; }
WARPMC_LANES_INLINE Lanes operator-(Lanes a, double b) { return {a.lo - b, a.hi - b}; }
WARPMC_LANES_INLINE Lanes operator*(Lanes a, Lanes b) { return {a.lo * b.lo, a.hi * b.hi}; }
WARPMC_LANES_INLINE Lanes operator*(Lanes a, double b) { return {a.lo * b, a.hi * b}; }
WARPMC_LANES_INLINE Lanes operator*(double b, Lanes a) { return {b * a.lo, b * a.hi}; }
#pragma GCC diagnostic pop
#else
#define WARPMC_ALWAYS_INLINE inline
#define WARPMC_LANES_INLINE inline
struct Lanes {
    double v[kLanes];
};
inline Lanes load_lanes(const double* p)
{
    Lanes r;
    for (int l = 0; l < kLanes; ++l) r.v[l] = p[l];
    return r;
}
inline void store_lanes(double* p, Lanes a)
{
    for (int l = 0; l < kLanes; ++l) p[l] = a.v[l];
}
inline Lanes operator+(Lanes a, Lanes b)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = a.v[l] + b.v[l];
    return a;
}
inline Lanes operator-(Lanes a, double b)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = a.v[l] - b;
    return a;
}
inline Lanes operator*(Lanes a, Lanes b)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = a.v[l] * b.v[l];
    return a;
}
inline Lanes operator*(Lanes a, double b)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = a.v[l] * b;
    return a;
}
inline Lanes operator*(double b, Lanes a)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = b * a.v[l];
    return a;
}
#endif

// P[e][l] = P[e][l] + (omega[l] a[e]) invM, for a draw-constant a[0..n-1].
void add_weighted(double* P, const double* a, int n, const double* omega, double invM);

// P[e][l] = P[e][l] + (omega[l] a[e][l]) invM, for per-curve values a.
void add_weighted_lanes(double* P, const double* a, int n, const double* omega, double invM);

// P[e][l] = P[e][l] + ((s a[e][l]) omega[l]) invM.
void add_scaled_weighted_lanes(double* P, double s, const double* a, int n, const double* omega, double invM);

// Sum of squares of (values - mu) per lane, over the n kept points in ascending order.
void lane_rss(const double* values, const double* mu, int n, double* rss);
// The same for two mean curves at once (two draws): two independent chains of
// additions run side by side.
void lane_rss_pair(const double* values, const double* mu_a, const double* mu_b, int n, double* rss_a, double* rss_b);

// The design rows of one draw at the kept points, in the form the projections
// read: the band values of each point side by side, and runs of consecutive
// points whose rows share their first column (all of them, when the grid is
// sorted and the warping monotone). Points with an all-zero row belong to no
// run.
struct DesignBand {
    struct Run {
        int start, end, first;  // points [start, end) have their band at columns first..
    };
    int order = 0, n = 0;
    std::vector<double> band;  // n x order
    std::vector<Run> runs;

    void build(const SplineRows& rows, const int* row_of_point, int points);
    const double* values(int j) const { return band.data() + static_cast<std::ptrdiff_t>(j) * order; }
};

// Projections of residuals on the design: for each of the nf subtrahends f_k
// (f + k n, n values), b_k[c][l] = sum over kept points j, ascending, of
// B(j, c) (x[j][l] - f_k[j]). `b` holds nf x Q x kLanes doubles. Entries of the
// design outside a row's band never multiply.
void project_residuals(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b);

}  // namespace warpmc
