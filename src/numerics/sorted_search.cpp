#include "numerics/sorted_search.h"

#include <cmath>

// The counting kernels with GCC or clang on x86-64 Linux, as the function
// clones (numerics/clones.h). Elsewhere the portable kernel serves: MinGW, for
// one, does not always align wide vectors on the stack.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && defined(__linux__) && \
    !defined(WARPMC_NO_CLONES)
#define WARPMC_COUNT_SEARCH 1
#include <immintrin.h>
#endif

namespace warpmc {

namespace {

// x[0] <= x[1] <= ... <= x[n - 1], which no NaN passes.
bool ascending(const double* x, int n)
{
    bool up = n == 0 || x[0] == x[0];
    for (int j = 1; j < n; ++j) up &= x[j - 1] <= x[j];
    return up;
}

// Above this many ascending points a merge beats the counting kernels
// (measured on tables of 500 values).
constexpr int kMergePointsAvx512 = 256;
constexpr int kMergePointsAvx2 = 192;

void portable_lower_bounds(const double* t, const double* x, int n, int* D)
{
    // The halving of the binary search is done by a select rather than a
    // branch (P.-V. Khuong and P. Morin, Array layouts for comparison-based
    // searching, ACM JEA 2017). Each search is a chain of dependent loads, so
    // kGroup points are searched side by side, their chains overlapping; the
    // last few points one by one. The value found is not below x whenever
    // x <= the last value; otherwise (x above every value, or NaN, which
    // compares below nothing and ends at 0) the point is above the grid; the
    // same holds for the merge.
    constexpr int kGroup = 8;
    const double last = t[kWarpGridSize - 1];
    // Points in ascending order (no NaN among them), as a grid usually is: one
    // merge of the points with the table, each point's index the first one at
    // or after the previous point's whose value is not below the point.
    if (ascending(x, n)) {
        int i = 0;
        for (int j = 0; j < n; ++j) {
            const double xj = x[j];
            while (i < kWarpGridSize && t[i] < xj) ++i;
            D[j] = xj <= last ? i : kWarpAboveGrid;
        }
        return;
    }
    int j = 0;
    for (; j + kGroup <= n; j += kGroup) {
        double xs[kGroup];
        int base[kGroup];
        for (int k = 0; k < kGroup; ++k) {
            xs[k] = x[j + k];
            base[k] = 0;
        }
        for (int len = kWarpGridSize; len > 1;) {
            const int half = len / 2;
            for (int k = 0; k < kGroup; ++k) base[k] = t[base[k] + half] < xs[k] ? base[k] + half : base[k];
            len -= half;
        }
        for (int k = 0; k < kGroup; ++k) {
            const int i = base[k] + (t[base[k]] < xs[k] ? 1 : 0);
            D[j + k] = xs[k] <= last ? i : kWarpAboveGrid;
        }
    }
    for (; j < n; ++j) {
        const double xj = x[j];
        int base = 0;
        for (int len = kWarpGridSize; len > 1;) {
            const int half = len / 2;
            base = t[base + half] < xj ? base + half : base;
            len -= half;
        }
        const int i = base + (t[base] < xj ? 1 : 0);
        D[j] = xj <= last ? i : kWarpAboveGrid;
    }
}

#if defined(WARPMC_COUNT_SEARCH)

static_assert(kWarpGridSize > 448 && kWarpGridSize <= 512, "the counting search has eight blocks of 64 values");

// The counting search's levels. For a point x, with the values sorted:
//   a = #{k < 8 : top[k] < x},       top[k] = t[64 k + 63], top[7] = +inf;
//   b = #{r < 8 : mid[8 a + r] < x}, mid[8 k + r] = t[64 k + 8 r + 7];
//   c = #{q < 8 : t[64 a + 8 b + q] < x},
// entries past the table +inf (tail holds the last block, padded). Every value
// before 64 a + 8 b is below x and none from 64 a + 8 b + 8 on is, so the index
// is 64 a + 8 b + c.
struct CountLevels {
    alignas(64) double top[8];
    alignas(64) double mid[64];
    alignas(64) double tail[64];  // t[448 ...], +inf past the table
    explicit CountLevels(const double* t)
    {
        for (int k = 0; k < 8; ++k) {
            const int i = 64 * k + 63;
            top[k] = k < 7 && i < kWarpGridSize ? t[i] : HUGE_VAL;
        }
        for (int k = 0; k < 64; ++k) {
            const int i = 8 * k + 7;
            mid[k] = i < kWarpGridSize ? t[i] : HUGE_VAL;
        }
        for (int k = 0; k < 64; ++k) tail[k] = 448 + k < kWarpGridSize ? t[448 + k] : HUGE_VAL;
    }
    // The run of 8 values that starts at 64 a + 8 b.
    const double* run(const double* t, int a, int b) const { return a < 7 ? t + 64 * a + 8 * b : tail + 8 * b; }
};

__attribute__((target("avx512f,popcnt"))) void avx512_lower_bounds(const double* t, const double* x, int n, int* D)
{
    const CountLevels L(t);
    const double last = t[kWarpGridSize - 1];
    const __m512d top = _mm512_load_pd(L.top);
    for (int j = 0; j < n; ++j) {
        const double xj = x[j];
        const __m512d xv = _mm512_set1_pd(xj);
        const int a = __builtin_popcount(_mm512_cmp_pd_mask(top, xv, _CMP_LT_OQ));
        const int b = __builtin_popcount(_mm512_cmp_pd_mask(_mm512_load_pd(L.mid + 8 * a), xv, _CMP_LT_OQ));
        const int c = __builtin_popcount(_mm512_cmp_pd_mask(_mm512_loadu_pd(L.run(t, a, b)), xv, _CMP_LT_OQ));
        D[j] = xj <= last ? 64 * a + 8 * b + c : kWarpAboveGrid;
    }
}

// The count of the eight values at p below x, from two four-wide compares.
#define WARPMC_COUNT8_AVX2(p, xv)                                                             \
    __builtin_popcount(static_cast<unsigned>(                                                \
        _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(p), xv, _CMP_LT_OQ)) |              \
        (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd((p) + 4), xv, _CMP_LT_OQ)) << 4)))

__attribute__((target("avx2,popcnt"))) void avx2_lower_bounds(const double* t, const double* x, int n, int* D)
{
    const CountLevels L(t);
    const double last = t[kWarpGridSize - 1];
    for (int j = 0; j < n; ++j) {
        const double xj = x[j];
        const __m256d xv = _mm256_set1_pd(xj);
        const int a = WARPMC_COUNT8_AVX2(L.top, xv);
        const int b = WARPMC_COUNT8_AVX2(L.mid + 8 * a, xv);
        const int c = WARPMC_COUNT8_AVX2(L.run(t, a, b), xv);
        D[j] = xj <= last ? 64 * a + 8 * b + c : kWarpAboveGrid;
    }
}

#undef WARPMC_COUNT8_AVX2

#endif

}  // namespace

bool search_kernel_available(SearchKernel k)
{
#if defined(WARPMC_COUNT_SEARCH)
    __builtin_cpu_init();
    switch (k) {
    case SearchKernel::avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
    case SearchKernel::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case SearchKernel::portable: return true;
    }
    return false;
#else
    return k == SearchKernel::portable;
#endif
}

SearchKernel best_search_kernel()
{
    if (search_kernel_available(SearchKernel::avx512)) return SearchKernel::avx512;
    if (search_kernel_available(SearchKernel::avx2)) return SearchKernel::avx2;
    return SearchKernel::portable;
}

void sorted_lower_bounds(SearchKernel k, const double* t, const double* x, int n, int* D)
{
#if defined(WARPMC_COUNT_SEARCH)
    if (k == SearchKernel::avx512 && (n <= kMergePointsAvx512 || !ascending(x, n))) {
        avx512_lower_bounds(t, x, n, D);
        return;
    }
    if (k == SearchKernel::avx2 && (n <= kMergePointsAvx2 || !ascending(x, n))) {
        avx2_lower_bounds(t, x, n, D);
        return;
    }
#else
    (void)k;
#endif
    portable_lower_bounds(t, x, n, D);
}

}  // namespace warpmc
