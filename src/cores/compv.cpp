/*
 * Computes per-curve second moments of the effects from draws supplied by the caller. The engine
 * asks GivenDraws for each draw, MomentsAccumulator adds its weighted moments for a block of
 * curves at once, and finish_curve normalises one curve and writes its slices of ZZmc and WZmc.
 */
#include "cores/cores.h"

#include <algorithm>
#include <cstddef>

#include "engine/engine.h"
#include "engine/kernels/lanes.h"
#include "engine/moments.h"

namespace warpmc {
namespace {

// Draw m is column m of Zmc and of Wmc.
class GivenDraws {
public:
    // Only the pointers are kept, so both arrays must outlive the run.
    GivenDraws(const double* Zmc, const double* Wmc) : Zmc_(Zmc), Wmc_(Wmc) {}

    void make(int m, std::vector<double>& w, std::vector<double>& v) const
    {
        // Signed pointer-sized dimensions keep m * pe from being computed in int when there are
        // many draws.
        const std::ptrdiff_t pe = static_cast<std::ptrdiff_t>(w.size()), pw = static_cast<std::ptrdiff_t>(v.size());
        std::copy(Zmc_ + m * pe, Zmc_ + (m + 1) * pe, w.begin());
        std::copy(Wmc_ + m * pw, Wmc_ + (m + 1) * pw, v.begin());
    }

private:
    const double* Zmc_;
    const double* Wmc_;
};

// Per curve: the weighted sums of Dww = d d' (as its upper triangle) and of
// Dvw = dv d', each slice divided by the curve's own likelihood at the end.
class MomentsAccumulator {
public:
    MomentsAccumulator(const Setup& setup, double* ZZmc, double* WZmc)
        : pe_(static_cast<int>(setup.x.mu.size())), pw_(static_cast<int>(setup.y.mu.size())),
          ww_(static_cast<int>(packed_size(pe_))), ZZmc_(ZZmc), WZmc_(WZmc)
    {
    }

    struct Stats {
        DrawMoments moments;
    };
    void init(Stats&) const {}
    void prepare(const Draw& draw, Stats& stats) const { stats.moments.compute(draw); }
    // Entries are interleaved by lane: entry e of a curve is at e * kLanes + lane. With pe = pw =
    // 5 there are 15 packed entries for Dww and 25 for Dvw, so 40 * kLanes doubles.
    std::size_t block_size() const { return static_cast<std::size_t>(ww_ + pw_ * pe_) * kLanes; }

    void accumulate(double* sums, int, const Draw&, const Stats& stats, const double* omega, const double*,
                    const double*, double invM, int) const
    {
        add_weighted(sums, stats.moments.ww.data(), ww_, omega, invM);
        add_weighted(sums + static_cast<std::ptrdiff_t>(ww_) * kLanes, stats.moments.vw.data(), pw_ * pe_, omega,
                     invM);
    }

    void begin_finish() {}

    void finish_curve(int i, const double* sums, int lane, const CurveResult& result) const
    {
        const std::ptrdiff_t zz = static_cast<std::ptrdiff_t>(pe_) * pe_, wz = static_cast<std::ptrdiff_t>(pw_) * pe_;
        double* ZZ = ZZmc_ + i * zz;
        double* WZ = WZmc_ + i * wz;
        // A curve that was left out, or whose likelihood sum is not positive, gets zeros instead
        // of a division by zero. A NaN norm fails this test and carries through to the output.
        if (result.fate == CurveFate::LeftOut || result.norm <= 0.0) {
            std::fill(ZZ, ZZ + zz, 0.0);
            std::fill(WZ, WZ + wz, 0.0);
            return;
        }
        const double r = 1.0 / result.norm;
        std::fill(ZZ, ZZ + zz, 0.0);
        add_scaled_packed(ZZ, pe_, sums, lane, r);
        // The Dvw sums follow the packed triangle, at the offset accumulate used.
        const double* P = sums + static_cast<std::ptrdiff_t>(ww_) * kLanes;
        for (std::ptrdiff_t e = 0; e < wz; ++e) WZ[e] = r * P[e * kLanes + lane];
    }

private:
    int pe_, pw_, ww_;
    double* ZZmc_;
    double* WZmc_;
};

}  // namespace

int compv(const CurveModel& model, const double* Zmc, const double* Wmc, double* ZZmc, double* WZmc,
          const RunOptions& options, const DiagnosticsOutputs* diagnostics)
{
    return run_core(
        model, options, [&](const Setup&) { return GivenDraws(Zmc, Wmc); },
        [&](const Setup& setup, int) { return MomentsAccumulator(setup, ZZmc, WZmc); }, diagnostics);
}

}  // namespace warpmc
