// The vector type of the lane kernels, with the attribute that compiles a
// kernel for more than one instruction set (numerics/clones.h). Only the
// kernels include this header: the framework above them (engine, cores) sees
// the fixed prototypes of lanes.h.
#pragma once

#include "engine/setup.h"
#include "numerics/clones.h"  // WARPMC_VECTOR_CLONES: the kernels' clones

namespace warpmc {

// kLanes doubles as one value, with lane-wise arithmetic. With GCC and Clang it
// is one vector of eight doubles (one register with AVX-512, two with AVX, four
// with SSE2); elsewhere a plain array. Either way every lane gets exactly the operations
// written, in IEEE double. The helpers are always inlined, so passing the
// vectors by value (which compiles better than references) never crosses a
// call; GCC's note on the vector ABI does not apply (-Wno-psabi).
#if defined(__GNUC__)
#define WARPMC_LANES_INLINE WARPMC_ALWAYS_INLINE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
WARPMC_LANES_INLINE Lanes load_lanes(const double* p)
{
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
WARPMC_LANES_INLINE void store_lanes(double* p, Lanes v) { __builtin_memcpy(p, &v, sizeof v); }
#pragma GCC diagnostic pop
#else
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

}  // namespace warpmc
