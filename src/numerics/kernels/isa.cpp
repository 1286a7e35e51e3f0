/*
 * Checks the processor's features against what each kernel set needs and keeps the widest match
 * for the whole process.
 */
#include "numerics/kernels/isa.h"

namespace warpmc {

bool isa_available(Isa isa)
{
#if defined(WARPMC_ISA_KERNELS)
    // Needed before the feature queries, since they can run during static initialisation.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    switch (isa) {
    case Isa::baseline: return true;
    case Isa::avx2: return avx2;
    // The AVX-512 target also enables avx2 and popcnt, so avx512f alone is not enough.
    case Isa::avx512: return avx2 && __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return isa == Isa::baseline;
#endif
}

Isa process_isa()
{
    static const Isa chosen = isa_available(Isa::avx512) ? Isa::avx512
                              : isa_available(Isa::avx2) ? Isa::avx2
                                                         : Isa::baseline;
    return chosen;
}

}  // namespace warpmc
