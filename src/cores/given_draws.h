// The draws of mcpercurve: the random effects as the caller gives them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/slab.h"

namespace warpmc {

// Draw m is column m of Zmc and of Wmc.
class GivenDrawSource {
public:
    GivenDrawSource(const double* Zmc, const double* Wmc) : Zmc_(Zmc), Wmc_(Wmc) {}

    void make(int m, SlabArray<double>& w, SlabArray<double>& v) const
    {
        const std::ptrdiff_t pe = static_cast<std::ptrdiff_t>(w.size()), pw = static_cast<std::ptrdiff_t>(v.size());
        std::copy(Zmc_ + m * pe, Zmc_ + (m + 1) * pe, w.begin());
        std::copy(Wmc_ + m * pw, Wmc_ + (m + 1) * pw, v.begin());
    }

private:
    const double* Zmc_;
    const double* Wmc_;
};

}  // namespace warpmc
