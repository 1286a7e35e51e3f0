#include "numerics/kernels/warp_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numerics/hermite.h"

#if defined(WARPMC_ISA_KERNELS)
#include <immintrin.h>
#endif

// The search kernels. The portable kernel merges ascending points with the
// table and otherwise runs a branch-free binary search, eight points side by
// side. The counting kernels find each point's index with three counts of
// eight comparisons (one vector compare each, AVX-512 or two of AVX2): which
// of eight blocks of 64 values, which of eight runs of 8 in it, which value of
// the run. Points are independent, so their searches overlap in the
// processor; a merge stays cheaper where ascending points are many (a few
// hundred).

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

#if defined(WARPMC_ISA_KERNELS)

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

WARPMC_TARGET_AVX512 void counting_lower_bounds_avx512(const double* t, const double* x, int n, int* D)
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

WARPMC_TARGET_AVX2 void counting_lower_bounds_avx2(const double* t, const double* x, int n, int* D)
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

namespace {

// The sets' search entries: the counting kernels, but the merge for many
// ascending points.
#if defined(WARPMC_ISA_KERNELS)
WARPMC_TARGET_AVX512 void lower_bounds_avx512(const double* t, const double* x, int n, int* D)
{
    if (n <= kMergePointsAvx512 || !ascending(x, n)) counting_lower_bounds_avx512(t, x, n, D);
    else portable_lower_bounds(t, x, n, D);
}

WARPMC_TARGET_AVX2 void lower_bounds_avx2(const double* t, const double* x, int n, int* D)
{
    if (n <= kMergePointsAvx2 || !ascending(x, n)) counting_lower_bounds_avx2(t, x, n, D);
    else portable_lower_bounds(t, x, n, D);
}
#endif

// Segments with up to this many nodes are tabulated with their sums in registers.
constexpr int kSegmentNodes = 4;
// Grid points whose slope sums are held at once while a segment is tabulated.
constexpr int kChunk = 64;

// The points of a segment with C nodes: at each point the value sum and the
// slope sum, each from 0 over the nodes in turn, then their sum. a and b hold
// the nodes' weights node by node, `length` each; wk and mk the nodes' values
// and slopes.
template <int C>
WARPMC_ALWAYS_INLINE void segment_sums(const double* __restrict a, const double* __restrict b, int length,
                                       const double* wk, const double* mk, double* __restrict hg)
{
    double wc[C], mc[C];
    for (int c = 0; c < C; ++c) {
        wc[c] = wk[c];
        mc[c] = mk[c];
    }
    for (int i = 0; i < length; ++i) {
        double value = 0.0, slope = 0.0;
        for (int c = 0; c < C; ++c) {
            value = value + a[c * length + i] * wc[c];
            slope = slope + b[c * length + i] * mc[c];
        }
        hg[i] = value + slope;
    }
}

WARPMC_ALWAYS_INLINE void tabulate_segments_on(const WarpSegment* segments, int count, const int* node,
                                               const double* h0, const double* h1, const double* w, const double* mt,
                                               double* hg)
{
    for (const WarpSegment* seg = segments; seg != segments + count; ++seg) {
        const int length = seg->end - seg->start;
        const double* a = h0 + seg->at;
        const double* b = h1 + seg->at;
        const int* nodes = node + seg->first_node;
        double* values = hg + seg->start;
        if (seg->nodes <= kSegmentNodes) {
            double wk[kSegmentNodes], mk[kSegmentNodes];
            for (int c = 0; c < seg->nodes; ++c) {
                wk[c] = w[nodes[c]];
                mk[c] = mt[nodes[c]];
            }
            switch (seg->nodes) {
            case 0: std::fill(values, values + length, 0.0); break;
            case 1: segment_sums<1>(a, b, length, wk, mk, values); break;
            case 2: segment_sums<2>(a, b, length, wk, mk, values); break;
            case 3: segment_sums<3>(a, b, length, wk, mk, values); break;
            default: segment_sums<4>(a, b, length, wk, mk, values); break;
            }
            continue;
        }
        // More nodes: the value sums build up in hg, the slope sums in chunks.
        for (int c0 = 0; c0 < length; c0 += kChunk) {
            const int n = std::min(kChunk, length - c0);
            double* v = values + c0;
            double slopes[kChunk];
            for (int i = 0; i < n; ++i) v[i] = slopes[i] = 0.0;
            for (int c = 0; c < seg->nodes; ++c) {
                const double wk = w[nodes[c]], mk = mt[nodes[c]];
                const double* ac = a + static_cast<std::ptrdiff_t>(c) * length + c0;
                const double* bc = b + static_cast<std::ptrdiff_t>(c) * length + c0;
                for (int i = 0; i < n; ++i) {
                    v[i] = v[i] + ac[i] * wk;
                    slopes[i] = slopes[i] + bc[i] * mk;
                }
            }
            for (int i = 0; i < n; ++i) v[i] = v[i] + slopes[i];
        }
    }
}

// One pass without early exits over whole vectors of comparisons, so that it
// vectorises; a NaN fails the comparisons.
WARPMC_ALWAYS_INLINE bool finite_nondecreasing_on(const double* hg)
{
    long bad = !std::isfinite(hg[kWarpGridSize - 1]);
    for (int i = 0; i + 1 < kWarpGridSize; ++i) bad |= !(hg[i] <= hg[i + 1]) | !(hg[i] > -HUGE_VAL);
    return bad == 0;
}


// The slopes of kWarpLanes warping functions of one curve family (the draws
// of one curve), one per lane, each lane getting exactly the operations of
// fctangents: the wider sets hold the lanes in vectors, the baseline runs
// fctangents lane by lane.

// The slopes lane by lane with the one-function routine.
void portable_fc_slopes_lanes(const double* x, int nodes, const double* y, double* mt)
{
    constexpr int kStackNodes = 64;
    double ys[kStackNodes], ms[kStackNodes];
    std::vector<double> large(nodes > kStackNodes ? 2 * static_cast<std::size_t>(nodes) : 0);
    double* yl = nodes > kStackNodes ? large.data() : ys;
    double* ml = nodes > kStackNodes ? large.data() + nodes : ms;
    for (int l = 0; l < kWarpLanes; ++l) {
        for (int k = 0; k < nodes; ++k) yl[k] = y[k * kWarpLanes + l];
        fctangents(x + 1, yl, x[0], x[nodes - 1], ml, nodes - 2);
        for (int k = 0; k < nodes; ++k) mt[k * kWarpLanes + l] = ml[k];
    }
}

#if defined(WARPMC_ISA_KERNELS)

// fctangents with each lane's secants, means and limits as vector values: the
// secants delta(k), the slopes their means beside each inner node, then each
// interval's pair of slopes limited to the circle of radius 3 (a slope pair
// of a flat or undefined secant set to 0), the intervals in order, an
// interval starting from the slope its predecessor left. Division, square
// root, products and sums are the same correctly rounded operations in a
// vector as alone, so each lane has fctangents' bits.
WARPMC_TARGET_AVX512 void fc_slopes_lanes_avx512(const double* x, int nodes, const double* y, double* mt)
{
    const __m512d zero = _mm512_setzero_pd(), half = _mm512_set1_pd(0.5), nine = _mm512_set1_pd(9.0),
                  three = _mm512_set1_pd(3.0), one = _mm512_set1_pd(1.0);
    __m512d d = _mm512_div_pd(_mm512_sub_pd(_mm512_loadu_pd(y + kWarpLanes), _mm512_loadu_pd(y)),
                              _mm512_set1_pd(x[1] - x[0]));
    __m512d cur = d;  // the slope at node k, as the intervals before it left it
    for (int k = 0; k + 1 < nodes; ++k) {
        __m512d dn = d, next = d;  // the next secant, and the initial slope at node k + 1
        if (k + 2 < nodes) {
            dn = _mm512_div_pd(_mm512_sub_pd(_mm512_loadu_pd(y + (k + 2) * kWarpLanes),
                                             _mm512_loadu_pd(y + (k + 1) * kWarpLanes)),
                               _mm512_set1_pd(x[k + 2] - x[k + 1]));
            next = _mm512_mul_pd(_mm512_add_pd(dn, d), half);
        }
        const __mmask8 flat = _mm512_cmp_pd_mask(d, zero, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(d, d, _CMP_UNORD_Q);
        const __m512d a = _mm512_div_pd(cur, d), b = _mm512_div_pd(next, d);
        const __m512d q = _mm512_add_pd(_mm512_mul_pd(a, a), _mm512_mul_pd(b, b));
        const __mmask8 inside = _mm512_cmp_pd_mask(q, nine, _CMP_LE_OQ);
        const __m512d tau = _mm512_mask_blend_pd(inside, _mm512_div_pd(three, _mm512_mask_sqrt_pd(one, 0xff, q)), one);
        const __m512d mk = _mm512_mul_pd(_mm512_mul_pd(a, tau), d);
        const __m512d mk1 = _mm512_mul_pd(_mm512_mul_pd(b, tau), d);
        _mm512_storeu_pd(mt + k * kWarpLanes, _mm512_mask_blend_pd(flat, mk, zero));
        cur = _mm512_mask_blend_pd(flat, mk1, zero);
        d = dn;
    }
    _mm512_storeu_pd(mt + (nodes - 1) * kWarpLanes, cur);
}

// The same in two halves of four lanes.
WARPMC_TARGET_AVX2 void fc_slopes_half_avx2(const double* x, int nodes, const double* y, double* mt)
{
    const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5), nine = _mm256_set1_pd(9.0),
                  three = _mm256_set1_pd(3.0), one = _mm256_set1_pd(1.0);
    __m256d d = _mm256_div_pd(_mm256_sub_pd(_mm256_loadu_pd(y + kWarpLanes), _mm256_loadu_pd(y)),
                              _mm256_set1_pd(x[1] - x[0]));
    __m256d cur = d;
    for (int k = 0; k + 1 < nodes; ++k) {
        __m256d dn = d, next = d;
        if (k + 2 < nodes) {
            dn = _mm256_div_pd(_mm256_sub_pd(_mm256_loadu_pd(y + (k + 2) * kWarpLanes),
                                             _mm256_loadu_pd(y + (k + 1) * kWarpLanes)),
                               _mm256_set1_pd(x[k + 2] - x[k + 1]));
            next = _mm256_mul_pd(_mm256_add_pd(dn, d), half);
        }
        const __m256d flat = _mm256_or_pd(_mm256_cmp_pd(d, zero, _CMP_EQ_OQ), _mm256_cmp_pd(d, d, _CMP_UNORD_Q));
        const __m256d a = _mm256_div_pd(cur, d), b = _mm256_div_pd(next, d);
        const __m256d q = _mm256_add_pd(_mm256_mul_pd(a, a), _mm256_mul_pd(b, b));
        const __m256d inside = _mm256_cmp_pd(q, nine, _CMP_LE_OQ);
        const __m256d tau = _mm256_blendv_pd(_mm256_div_pd(three, _mm256_sqrt_pd(q)), one, inside);
        const __m256d mk = _mm256_mul_pd(_mm256_mul_pd(a, tau), d);
        const __m256d mk1 = _mm256_mul_pd(_mm256_mul_pd(b, tau), d);
        _mm256_storeu_pd(mt + k * kWarpLanes, _mm256_blendv_pd(mk, zero, flat));
        cur = _mm256_blendv_pd(mk1, zero, flat);
        d = dn;
    }
    _mm256_storeu_pd(mt + (nodes - 1) * kWarpLanes, cur);
}

WARPMC_TARGET_AVX2 void fc_slopes_lanes_avx2(const double* x, int nodes, const double* y, double* mt)
{
    fc_slopes_half_avx2(x, nodes, y, mt);
    fc_slopes_half_avx2(x, nodes, y + 4, mt + 4);
}

#endif

// Each set's entries, the loops above compiled for its instruction set.
#define WARPMC_WARP_SET(SET, TARGET)                                                                         \
    TARGET void tabulate_segments_##SET(const WarpSegment* seg, int n, const int* node, const double* h0,    \
                                        const double* h1, const double* w, const double* mt, double* hg)      \
    {                                                                                                        \
        tabulate_segments_on(seg, n, node, h0, h1, w, mt, hg);                                               \
    }                                                                                                        \
    TARGET bool finite_nondecreasing_##SET(const double* hg) { return finite_nondecreasing_on(hg); }

WARPMC_WARP_SET(baseline, )
const WarpKernels kBaseline = {&tabulate_segments_baseline, &finite_nondecreasing_baseline, &portable_lower_bounds,
                               &portable_fc_slopes_lanes};
#if defined(WARPMC_ISA_KERNELS)
WARPMC_WARP_SET(avx2, WARPMC_TARGET_AVX2)
WARPMC_WARP_SET(avx512, WARPMC_TARGET_AVX512)
const WarpKernels kAvx2 = {&tabulate_segments_avx2, &finite_nondecreasing_avx2, &lower_bounds_avx2,
                           &fc_slopes_lanes_avx2};
const WarpKernels kAvx512 = {&tabulate_segments_avx512, &finite_nondecreasing_avx512, &lower_bounds_avx512,
                             &fc_slopes_lanes_avx512};
#endif
#undef WARPMC_WARP_SET

}  // namespace

const WarpKernels* warp_kernels_for(Isa isa)
{
    if (!isa_available(isa)) return nullptr;
    switch (isa) {
    case Isa::baseline: return &kBaseline;
#if defined(WARPMC_ISA_KERNELS)
    case Isa::avx2: return &kAvx2;
    case Isa::avx512: return &kAvx512;
#else
    default: break;
#endif
    }
    return nullptr;
}

const WarpKernels* const process_warp_kernels = warp_kernels_for(process_isa());

namespace reference {

void tabulate_segments(const WarpSegment* seg, int n, const int* node, const double* h0, const double* h1,
                       const double* w, const double* mt, double* hg)
{
    for (int s = 0; s < n; ++s) {
        const int length = seg[s].end - seg[s].start;
        for (int i = 0; i < length; ++i) {
            double value = 0.0, slope = 0.0;
            for (int c = 0; c < seg[s].nodes; ++c) {
                const int k = node[seg[s].first_node + c];
                const std::ptrdiff_t at = seg[s].at + static_cast<std::ptrdiff_t>(c) * length + i;
                value = value + h0[at] * w[k];
                slope = slope + h1[at] * mt[k];
            }
            hg[seg[s].start + i] = value + slope;
        }
    }
}

bool finite_nondecreasing(const double* hg)
{
    for (int i = 0; i < kWarpGridSize; ++i)
        if (!std::isfinite(hg[i]) || (i > 0 && !(hg[i - 1] <= hg[i]))) return false;
    return true;
}

void lower_bounds(const double* t, const double* x, int n, int* D)
{
    for (int j = 0; j < n; ++j)
        D[j] = x[j] <= t[kWarpGridSize - 1] ? static_cast<int>(std::lower_bound(t, t + kWarpGridSize, x[j]) - t)
                                            : kWarpAboveGrid;
}

namespace {

// Lane l of a lane-interleaved array of `count` entries.
std::vector<double> lane_of(const double* a, int count, int l)
{
    std::vector<double> v(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) v[static_cast<std::size_t>(k)] = a[k * kWarpLanes + l];
    return v;
}

}  // namespace

void fc_slopes_lanes(const double* x, int nodes, const double* y, double* mt)
{
    for (int l = 0; l < kWarpLanes; ++l) {
        const std::vector<double> yl = lane_of(y, nodes, l);
        std::vector<double> ml(yl.size());
        fctangents(x + 1, yl.data(), x[0], x[nodes - 1], ml.data(), nodes - 2);
        for (int k = 0; k < nodes; ++k) mt[k * kWarpLanes + l] = ml[static_cast<std::size_t>(k)];
    }
}

}  // namespace reference

}  // namespace warpmc
