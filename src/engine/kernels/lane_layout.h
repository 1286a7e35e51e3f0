// The widths and layouts the lane kernels and their callers agree on.
#pragma once

#include <cstddef>

namespace warpmc {

// Curves are processed kLanes at a time (a lane block), one curve per lane, so
// that the per-curve sums vectorise while each curve keeps its own order of
// summation. Lane-interleaved arrays hold element e of lane l at e kLanes + l.
inline constexpr int kLanes = 8;

// The lane kernels add up to this many draws' terms to an element in one pass
// over it (in draw order, each draw's term as it would be added alone), so
// that a lane block's sums are read and written once for the group.
inline constexpr int kGroupDraws = 4;

// The normalised weight of curve k in draw r of a group of draws, for nc
// curves, as weighted_curve_sums reads them: the draws in groups of 4, each
// group curve by curve.
inline std::size_t weight_at(int r, int k, int nc)
{
    return (static_cast<std::size_t>(r / 4) * static_cast<std::size_t>(nc) + static_cast<std::size_t>(k)) * 4 +
           static_cast<std::size_t>(r % 4);
}

}  // namespace warpmc
