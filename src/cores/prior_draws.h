// Draws of the random effects from their prior, for the full and base models.
#pragma once

#include <vector>

#include "cores/cores.h"
#include "engine/setup.h"
#include "engine/slab.h"

namespace warpmc {

class PriorDrawSource {
public:
    PriorDrawSource(const Setup& setup, const PriorDraws& prior) : setup_(setup), prior_(prior) {}

    // w = muw + sqSw Emc0(:, m); e = sqSe Wmc0(:, m); v = (A (w - muw) + muv) + e.
    void make(int m, SlabArray<double>& w, SlabArray<double>& v) const;

private:
    const Setup& setup_;
    PriorDraws prior_;
};

}  // namespace warpmc
