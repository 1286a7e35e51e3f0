// The per-curve moments of mcpercurve.
#pragma once

#include <algorithm>
#include <cstddef>

#include "engine/contract.h"
#include "engine/draw.h"
#include "engine/kernels/lanes.h"
#include "engine/moments.h"
#include "engine/weights.h"

namespace warpmc {

// Per curve: the weighted sums of Dww = d d' (as its upper triangle) and of
// Dvw = dv d', and where VVmc is given of Dvv = dv dv' (as its upper
// triangle), each slice divided by the curve's own likelihood at the end.
class MomentsAccumulator {
public:
    MomentsAccumulator(const Setup& setup, double* ZZmc, double* WZmc, double* VVmc = nullptr)
        : pe_(static_cast<int>(setup.x.mu.size())), pw_(static_cast<int>(setup.y.mu.size())),
          ww_(static_cast<int>(packed_size(pe_))), vv_(VVmc ? static_cast<int>(packed_size(pw_)) : 0), ZZmc_(ZZmc),
          WZmc_(WZmc), VVmc_(VVmc)
    {
    }

    struct Stats {
        DrawMoments moments;
    };
    void init(Stats& stats, Slab& slab) const
    {
        stats.moments.init(static_cast<std::size_t>(pe_), static_cast<std::size_t>(pw_), slab, VVmc_ != nullptr);
    }
    void prepare(const Draw& draw, Stats& stats) const { stats.moments.compute(draw); }
    std::size_t block_size() const { return static_cast<std::size_t>(ww_ + pw_ * pe_ + vv_) * kLanes; }
    // The moments are the same for every curve: nothing per curve before the weights.
    std::size_t terms_size() const { return 0; }
    void terms(int, const Draw&, const Stats&, double*) const {}

    void accumulate(const LaneBlock& block, const Draw&, const Stats& stats, const double*,
                    const LaneWeights& weights) const
    {
        add_weighted(block.sums, stats.moments.ww.data(), ww_, weights.omega, weights.inv_m);
        add_weighted(block.sums + static_cast<std::ptrdiff_t>(ww_) * kLanes, stats.moments.vw.data(), pw_ * pe_,
                     weights.omega, weights.inv_m);
        if (vv_ > 0)
            add_weighted(block.sums + static_cast<std::ptrdiff_t>(ww_ + pw_ * pe_) * kLanes, stats.moments.vv.data(),
                         vv_, weights.omega, weights.inv_m);
    }

    // No clearing is needed here, because finish_curve overwrites both slices of its curve.
    void begin_finish() {}

    void finish_curve(const CurveSums& curve, const CurveResult& result) const
    {
        const int i = curve.curve, lane = curve.lane;
        const double* sums = curve.sums;
        const std::ptrdiff_t zz = static_cast<std::ptrdiff_t>(pe_) * pe_, wz = static_cast<std::ptrdiff_t>(pw_) * pe_;
        const std::ptrdiff_t vv = static_cast<std::ptrdiff_t>(pw_) * pw_;
        double* ZZ = ZZmc_ + i * zz;
        double* WZ = WZmc_ + i * wz;
        double* VV = VVmc_ ? VVmc_ + i * vv : nullptr;
        std::fill(ZZ, ZZ + zz, 0.0);
        std::fill(WZ, WZ + wz, 0.0);
        if (VV) std::fill(VV, VV + vv, 0.0);
        if (result.fate == CurveFate::LeftOut || result.norm <= 0.0) return;
        const double r = 1.0 / result.norm;
        add_scaled_packed(ZZ, pe_, sums, lane, r);
        const double* P = sums + static_cast<std::ptrdiff_t>(ww_) * kLanes;
        for (std::ptrdiff_t e = 0; e < wz; ++e) WZ[e] = r * P[e * kLanes + lane];
        if (VV) add_scaled_packed(VV, pw_, sums + static_cast<std::ptrdiff_t>(ww_ + pw_ * pe_) * kLanes, lane, r);
    }

private:
    int pe_, pw_, ww_, vv_;
    double* ZZmc_;
    double* WZmc_;
    double* VVmc_;  // null unless Dvv is asked for
};

}  // namespace warpmc
