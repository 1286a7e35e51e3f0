// The instruction sets the fast kernels are compiled for, and the one this
// process runs, chosen once from the processor's features.
//
// Each kernel set (the engine's lane kernels, the numerics' search and
// tabulation kernels) is compiled once per instruction set of this table, with
// the attributes below, and reached through a table of function pointers that
// is filled for the process's instruction set on first use. A kernel of any
// set gives the same bits as its plain reference twin: every lane gets exactly
// the operations written, in IEEE double, and -ffp-contract=off forbids fused
// multiply-adds (the AVX-512 kernels that form a difference x - y as the
// explicit fused x + (-1) y get the same number, the product being exact).
#pragma once

// The sets beyond the baseline are compiled with GCC or clang on x86-64 Linux.
// Elsewhere the baseline set serves alone: MinGW, for one, does not always
// align wide vectors on the stack.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && defined(__linux__) && \
    !defined(WARPMC_BASELINE_ONLY)
#define WARPMC_ISA_KERNELS 1
#define WARPMC_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#define WARPMC_TARGET_AVX512 __attribute__((target("avx512f,avx2,popcnt")))
#endif

// A kernel's helpers are inlined into each set's entry, so that they are
// compiled for its instruction set.
#if defined(__GNUC__)
#define WARPMC_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define WARPMC_ALWAYS_INLINE inline
#endif

namespace warpmc {

// In increasing order of width: a wider set runs where the processor has the
// features of every narrower one too.
enum class Isa { baseline = 0, avx2 = 1, avx512 = 2 };
inline constexpr int kIsaCount = 3;

// Whether the kernels of `isa` are compiled in and run on this processor (the
// baseline always does).
bool isa_available(Isa isa);

// The widest available set, found on the first call: the kernel tables of the
// process use it from the time the library is loaded.
Isa process_isa();

}  // namespace warpmc
