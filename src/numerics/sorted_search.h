// Lower bounds of points in one sorted table of kWarpGridSize finite values.
//
// For a point x the result is the number of values below x, which in a sorted
// table is the first index whose value is not below x; a point above the last
// value, or not a number, gets kWarpAboveGrid. Every kernel gives the same
// integers: only comparisons are made, no arithmetic on the values.
//
// The portable kernel merges ascending points with the table and otherwise
// runs a branch-free binary search, eight points side by side. The counting
// kernels find each point's index with three counts of eight comparisons (one
// vector compare each, AVX-512 or two of AVX2): which of eight blocks of 64
// values, which of eight runs of 8 in it, which value of the run. Points are
// independent, so their searches overlap in the processor. For 60 ascending
// points they took about 40% (AVX-512) and 55% (AVX2) of the merge's time; a
// merge stays cheaper where ascending points are many (a few hundred).
#pragma once

#include "numerics/hwarpinv2.h"

namespace warpmc {

enum class SearchKernel { portable, avx2, avx512 };

// The fastest kernel this processor runs.
SearchKernel best_search_kernel();
// Whether kernel k runs on this processor (portable always does).
bool search_kernel_available(SearchKernel k);

// D[j] for the n points x[j], in any order, in the sorted finite table t, with
// kernel k (which must be available).
void sorted_lower_bounds(SearchKernel k, const double* t, const double* x, int n, int* D);

}  // namespace warpmc
