// The attribute that compiles a hot loop for more than one instruction set.
//
// The loops are compiled for the widest vector unit the processor offers
// (AVX-512, AVX2 or the baseline SSE2), chosen when the module loads (GCC
// function clones, on x86-64 Linux). Without the clones they are plain code.
// Every lane of a vector gets exactly the operations written, in IEEE double,
// and -ffp-contract=off forbids fused multiply-adds, so the results are the
// same either way. (The AVX-512 kernels of the residual sums and of the
// projections form some differences x - y as the explicit fused x + (-1) y,
// which is the same number.)
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(WARPMC_NO_CLONES)
#define WARPMC_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#define WARPMC_HAVE_CLONES 1
#else
#define WARPMC_VECTOR_CLONES
#endif

// A helper of a cloned loop is inlined into each clone, so that it is compiled
// for the clone's instruction set.
#if defined(__GNUC__)
#define WARPMC_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define WARPMC_ALWAYS_INLINE inline
#endif
