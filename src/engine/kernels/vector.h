// The vector types of the lane kernels. Only the kernels include this header:
// the framework above them (engine, cores) sees the fixed prototypes of
// lanes.h.
#pragma once

#include <cstring>

#include "engine/kernels/lane_layout.h"
#include "numerics/kernels/isa.h"

namespace warpmc {

// kLanes doubles as one value, with lane-wise arithmetic, in two forms with
// GCC and Clang: WideLanes, one vector of eight doubles (one AVX-512
// register), and PairLanes, two vectors of four (one AVX register each, two
// SSE2 registers). GCC compiles an eight-double vector well only where the
// processor has AVX-512 (without it, every store goes through the stack), so
// a kernel is written once as a template over the form and each instruction
// set runs it in the form that set compiles well (NativeLanes for the
// baseline). Elsewhere the one form is a plain array. Every lane gets exactly the operations written, in IEEE double,
// whatever the form. The helpers are always inlined, so passing the vectors
// by value (which compiles better than references) never crosses a call;
// GCC's note on the vector ABI does not apply (-Wno-psabi).
#if defined(__GNUC__)
#define WARPMC_LANES_INLINE WARPMC_ALWAYS_INLINE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
static_assert(kLanes == 8, "a lane block is one vector of eight, or two halves of four lanes");
typedef double HalfVector __attribute__((vector_size(4 * sizeof(double))));
typedef double WideVector __attribute__((vector_size(8 * sizeof(double))));

struct PairLanes {
    static constexpr int registers = 2;  // AVX registers per value
    HalfVector lo, hi;
    static WARPMC_LANES_INLINE PairLanes load(const double* p)
    {
        PairLanes v;
        __builtin_memcpy(&v.lo, p, sizeof v.lo);
        __builtin_memcpy(&v.hi, p + 4, sizeof v.hi);
        return v;
    }
    WARPMC_LANES_INLINE void store(double* p) const
    {
        __builtin_memcpy(p, &lo, sizeof lo);
        __builtin_memcpy(p + 4, &hi, sizeof hi);
    }
};
WARPMC_LANES_INLINE PairLanes operator+(PairLanes a, PairLanes b) { return {a.lo + b.lo, a.hi + b.hi}; }
WARPMC_LANES_INLINE PairLanes operator-(PairLanes a, double b) { return {a.lo - b, a.hi - b}; }
WARPMC_LANES_INLINE PairLanes operator*(PairLanes a, PairLanes b) { return {a.lo * b.lo, a.hi * b.hi}; }
WARPMC_LANES_INLINE PairLanes operator*(PairLanes a, double b) { return {a.lo * b, a.hi * b}; }
WARPMC_LANES_INLINE PairLanes operator*(double b, PairLanes a) { return {b * a.lo, b * a.hi}; }
// Lane by lane a where the mask m has every bit set, +0 where it is +0.
typedef long long HalfBits __attribute__((vector_size(4 * sizeof(long long))));
WARPMC_LANES_INLINE PairLanes and_lanes(PairLanes a, PairLanes m)
{
    return {(HalfVector)((HalfBits)a.lo & (HalfBits)m.lo), (HalfVector)((HalfBits)a.hi & (HalfBits)m.hi)};
}
// Lane by lane t where the mask m has every bit set, +0 where it is +0.
WARPMC_LANES_INLINE PairLanes masked_lanes(double t, PairLanes m)
{
    const HalfVector b = {t, t, t, t};
    return and_lanes(PairLanes{b, b}, m);
}

struct WideLanes {
    static constexpr int registers = 1;  // AVX-512 registers per value
    WideVector v;
    static WARPMC_LANES_INLINE WideLanes load(const double* p)
    {
        WideLanes a;
        __builtin_memcpy(&a.v, p, sizeof a.v);
        return a;
    }
    WARPMC_LANES_INLINE void store(double* p) const { __builtin_memcpy(p, &v, sizeof v); }
};
WARPMC_LANES_INLINE WideLanes operator+(WideLanes a, WideLanes b) { return {a.v + b.v}; }
WARPMC_LANES_INLINE WideLanes operator-(WideLanes a, double b) { return {a.v - b}; }
WARPMC_LANES_INLINE WideLanes operator*(WideLanes a, WideLanes b) { return {a.v * b.v}; }
WARPMC_LANES_INLINE WideLanes operator*(WideLanes a, double b) { return {a.v * b}; }
WARPMC_LANES_INLINE WideLanes operator*(double b, WideLanes a) { return {b * a.v}; }

// Lane-wise a where h is not 0, and +0 where it is: a's bits kept by the
// comparison's mask (all ones where true), so that nothing of a (not even a
// NaN) reaches a lane where h is 0.
template <class V>
WARPMC_LANES_INLINE V where_nonzero(V h, V a)
{
    auto keep = h != 0.0;
    decltype(keep) bits;
    __builtin_memcpy(&bits, &a, sizeof bits);
    bits &= keep;
    V r;
    __builtin_memcpy(&r, &bits, sizeof r);
    return r;
}
WARPMC_LANES_INLINE PairLanes where_nonzero(PairLanes h, PairLanes a)
{
    return {where_nonzero(h.lo, a.lo), where_nonzero(h.hi, a.hi)};
}
WARPMC_LANES_INLINE WideLanes where_nonzero(WideLanes h, WideLanes a) { return {where_nonzero(h.v, a.v)}; }
typedef long long WideBits __attribute__((vector_size(8 * sizeof(long long))));
WARPMC_LANES_INLINE WideLanes and_lanes(WideLanes a, WideLanes m) { return {(WideVector)((WideBits)a.v & (WideBits)m.v)}; }
WARPMC_LANES_INLINE WideLanes masked_lanes(double t, WideLanes m)
{
    const WideVector b = {t, t, t, t, t, t, t, t};
    return and_lanes(WideLanes{b}, m);
}
#pragma GCC diagnostic pop

// The form of the baseline set: what the build's own instruction set
// compiles well.
#if defined(__AVX512F__)
using NativeLanes = WideLanes;
#else
using NativeLanes = PairLanes;
#endif
#else
#define WARPMC_LANES_INLINE inline
struct ArrayLanes {
    static constexpr int registers = kLanes;  // at most, one per lane
    double v[kLanes];
    static inline ArrayLanes load(const double* p)
    {
        ArrayLanes r;
        for (int l = 0; l < kLanes; ++l) r.v[l] = p[l];
        return r;
    }
    inline void store(double* p) const
    {
        for (int l = 0; l < kLanes; ++l) p[l] = v[l];
    }
};
inline ArrayLanes operator+(ArrayLanes a, ArrayLanes b)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = a.v[l] + b.v[l];
    return a;
}
inline ArrayLanes operator-(ArrayLanes a, double b)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = a.v[l] - b;
    return a;
}
inline ArrayLanes operator*(ArrayLanes a, ArrayLanes b)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = a.v[l] * b.v[l];
    return a;
}
inline ArrayLanes operator*(ArrayLanes a, double b)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = a.v[l] * b;
    return a;
}
inline ArrayLanes operator*(double b, ArrayLanes a)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = b * a.v[l];
    return a;
}
inline ArrayLanes where_nonzero(ArrayLanes h, ArrayLanes a)
{
    for (int l = 0; l < kLanes; ++l) a.v[l] = h.v[l] != 0.0 ? a.v[l] : 0.0;
    return a;
}
inline ArrayLanes and_lanes(ArrayLanes a, ArrayLanes m)
{
    for (int l = 0; l < kLanes; ++l) {
        unsigned long long x, b;
        std::memcpy(&x, &a.v[l], sizeof x);
        std::memcpy(&b, &m.v[l], sizeof b);
        x &= b;
        std::memcpy(&a.v[l], &x, sizeof x);
    }
    return a;
}
inline ArrayLanes masked_lanes(double t, ArrayLanes m)
{
    ArrayLanes b;
    for (int l = 0; l < kLanes; ++l) b.v[l] = t;
    return and_lanes(b, m);
}
using NativeLanes = ArrayLanes;
#endif

// The vector of a form L at p, and back.
template <class L>
WARPMC_LANES_INLINE L load_lanes(const double* p)
{
    return L::load(p);
}
template <class L>
WARPMC_LANES_INLINE void store_lanes(double* p, L v)
{
    v.store(p);
}

}  // namespace warpmc
