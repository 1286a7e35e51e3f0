// The parts of a pass over the draws (engine.h puts them together):
//
// - DrawRing, the ring of draw storage: the slots that blocks of draws flow
//   through, each with its draws, the accumulator's statistics of each and,
//   buffered, every lane block's terms of each draw; and each thread's space.
// - DrawStage, the per-draw stage: a part of a block's draws made in a slot
//   (random effects, warping and design, statistics, and buffered the terms),
//   and the block's lines written in draw order.
// - LaneStage, the ordered stage: one lane block over a block's draws in draw
//   order, each draw weighed by the ledger and added to the lane block's sums.
//
// Terms per draw and lane block are the residual sums of both axes, then the
// accumulator's terms: TermLayout.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/aligned.h"
#include "engine/contract.h"
#include "engine/curve_grids.h"
#include "engine/draw.h"
#include "engine/kernels/lanes.h"
#include "engine/setup.h"
#include "engine/slab.h"
#include "engine/tuning.h"
#include "engine/weights.h"

namespace warpmc {

// The residual sums of g draws' mean curves mu[q] against the curves of lane
// block b of one axis, into rss[q]: over every kept point (lane_rss_draws),
// where the axis has holes over the points each curve has, and with a grid
// per curve over each curve's own points (mu at the distinct kept times).
inline void axis_rss_draws(const AxisSetup& s, int b, const double* const* mu, int g, double* const* rss)
{
    if (s.per_curve) {
        for (int q = 0; q < g; ++q) curve_grid_rss(s.grids, b, mu[q], rss[q]);
        return;
    }
    if (s.has_holes()) lane_rss_present_draws(s.block_values(b), s.block_has(b), mu, g, s.n_kept(), rss);
    else lane_rss_draws(s.block_values(b), mu, g, s.n_kept(), rss);
}
// The same for one draw (lane_rss).
inline void axis_rss(const AxisSetup& s, int b, const double* mu, double* rss)
{
    if (s.per_curve) curve_grid_rss(s.grids, b, mu, rss);
    else if (s.has_holes()) lane_rss_present(s.block_values(b), s.block_has(b), mu, s.n_kept(), rss);
    else lane_rss(s.block_values(b), mu, s.n_kept(), rss);
}

// How the draws are cut into blocks and where the per-curve terms are computed.
struct BlockPlan {
    int draws = 1;          // draws per block
    int slots = 1;          // blocks of draws in flight
    bool buffered = false;  // the per-draw stage computes every lane block's terms
    bool owned = false;     // buffered: a block is staged and accumulated by one thread
};

// The terms of one draw for one lane block: the residual sums of both axes,
// then the accumulator's terms, `stride` doubles on whole cache lines.
struct TermLayout {
    static constexpr std::size_t kRssX = 0, kRssY = kLanes, kAccTerms = 2 * kLanes;
    static std::size_t stride(std::size_t acc_terms) { return whole_lines(kAccTerms + acc_terms); }
};

// Draws in a part of the per-draw stage, buffered: their terms are formed together.
inline constexpr int kStagePart = kGroupDraws;

template <class Accumulator>
class DrawRing {
public:
    using Stats = typename Accumulator::Stats;

    // One block of draws with what the per-draw stage gives: the draws, the
    // accumulator's statistics of each and, buffered, the terms of each draw
    // for each lane block.
    struct Slot {
        Slab slab;  // the arrays of its draws and their statistics
        std::vector<Draw> draws;
        std::vector<Stats> stats;
        double* terms = nullptr;  // lane block b, draw k at (b * draws + k) * stride
    };

    // The warping and mean curves of the draws of one part, per thread.
    struct alignas(kCacheLine) StageAxes {
        Slab slab;
        AxisDraw x[kStagePart], y[kStagePart];
    };

    // `keep_values`: the call's sink keeps value lines (otherwise the draws
    // do not keep them either).
    DrawRing(const Setup& setup, const Accumulator& acc, const BlockPlan& plan, std::size_t stride, int threads,
             bool keep_values)
        : stride_(stride)
    {
        const std::size_t blocks = static_cast<std::size_t>(setup.blocks);
        slots_.resize(static_cast<std::size_t>(plan.slots));
        // Each draw's terms are written by its stage before a lane block reads
        // them. One allocation for every slot: a large block is unmapped
        // when freed, and each unmapping interrupts every core of the process.
        const std::size_t slot_terms = blocks * static_cast<std::size_t>(plan.draws) * stride_;
        if (plan.buffered) terms_ = AlignedDoubles(slots_.size() * slot_terms, Unset{});
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            Slot& block = slots_[s];
            block.draws.resize(static_cast<std::size_t>(plan.draws));
            block.stats.resize(block.draws.size());
            for (std::size_t k = 0; k < block.draws.size(); ++k) {
                init_draw(setup, block.draws[k], block.slab, !plan.buffered);
                block.draws[k].lines.drop_values(!keep_values);
                acc.init(block.stats[k], block.slab);
            }
            if (plan.buffered) block.terms = terms_.data() + s * slot_terms;
        }
        // Each thread forms the terms of a group of draws in space of its own.
        scratch_ = AlignedDoubles(static_cast<std::size_t>(threads) * kGroupDraws * stride_);
        // Buffered, each thread stages a part's draws into warping and mean
        // curves of its own.
        if (plan.buffered) {
            stage_axes_.resize(static_cast<std::size_t>(threads));
            for (StageAxes& a : stage_axes_)
                for (int q = 0; q < kStagePart; ++q) init_axes(setup, a.x[q], a.y[q], a.slab);
        }
        // One curve: each thread warps a part's draws side by side.
        if (setup.N == 1) {
            lane_work_.resize(static_cast<std::size_t>(threads));
            for (LaneStageWork& w : lane_work_) w.reserve(setup);
        }
    }

    // The bytes of one draw's arrays and its statistics, in a slab of their own.
    static std::size_t draw_bytes(const Setup& setup, const Accumulator& acc)
    {
        Slab probe;
        Draw draw;
        Stats stats;
        init_draw(setup, draw, probe);
        acc.init(stats, probe);
        return probe.bytes() + sizeof(Draw) + sizeof(Stats);
    }

    Slot& slot(int s) { return slots_[static_cast<std::size_t>(s)]; }
    // Buffered: the terms of lane block b for draw k of a slot.
    double* terms(const Slot& block, int b, int k) const
    {
        return block.terms + (static_cast<std::size_t>(b) * block.draws.size() + static_cast<std::size_t>(k)) * stride_;
    }
    // A thread's space for the terms of a group of draws.
    double* scratch(int thread) { return scratch_.data() + static_cast<std::size_t>(thread) * kGroupDraws * stride_; }
    // Buffered: a thread's warping and mean curves for a part (null otherwise).
    StageAxes* stage_axes(int thread)
    {
        return stage_axes_.empty() ? nullptr : &stage_axes_[static_cast<std::size_t>(thread)];
    }
    // One curve: a thread's space for warping a part's draws side by side.
    LaneStageWork& lane_work(int thread) { return lane_work_[static_cast<std::size_t>(thread)]; }

private:
    std::size_t stride_;
    std::vector<Slot> slots_;           // the ring of blocks of draws
    AlignedDoubles terms_;              // the slots' terms, buffered
    std::vector<StageAxes> stage_axes_; // buffered: per thread, its part's warping and mean curves
    AlignedDoubles scratch_;            // per thread, the terms of a group of draws
    std::vector<LaneStageWork> lane_work_;  // one curve: per thread, its draws' warping side by side
};

template <class DrawSource, class Accumulator>
class DrawStage {
public:
    using Ring = DrawRing<Accumulator>;
    using Slot = typename Ring::Slot;

    DrawStage(const Setup& setup, const DrawSource& source, const Accumulator& acc, Ring& ring,
              std::size_t stride)
        : setup_(setup), source_(source), acc_(acc), ring_(ring), stride_(stride)
    {
    }

    // Draws k .. k + count - 1 of the block whose first draw is m0, on thread
    // `thread`: the random effects, the per-draw stage and the accumulator's
    // statistics (`write`: the draws keep their lines); buffered, their terms
    // for each lane block in `which`. False when a draw failed.
    //
    // Buffered, the draws' warping and mean curves are the thread's own
    // (its StageAxes), used only here: the lane blocks read a draw's effects,
    // statistics and terms, never those. A slot's draws are staged by
    // whichever thread comes, so arrays of the slot's own would move from
    // core to core at every block; the thread's own stay in its cache.
    bool stage(Slot& block, int m0, int k, int count, bool write, const std::vector<int>& which, int thread) const
    {
        typename Ring::StageAxes* own = ring_.stage_axes(thread);
        bool ok = true;
        if (setup_.N == 1) {
            // The part's draws side by side (count <= kWarpLanes), each with
            // the bits and lines of its stage alone.
            Draw* part[kWarpLanes] = {};
            for (int q = 0; q < count; ++q) {
                Draw& draw = block.draws[static_cast<std::size_t>(k + q)];
                if (own) {
                    draw.x = own->x[q];
                    draw.y = own->y[q];
                }
                draw.m = m0 + k + q;
                source_.make(draw.m, draw.w, draw.v);
                part[q] = &draw;
            }
            ok = run_draw_stages(setup_, part, count, write, ring_.lane_work(thread)) == kCoreOk;
            for (int q = 0; q < count; ++q)
                if (part[q]->status == kCoreOk) acc_.prepare(*part[q], block.stats[static_cast<std::size_t>(k + q)]);
        } else {
            for (int q = 0; q < count; ++q) {
                const std::size_t kq = static_cast<std::size_t>(k + q);
                Draw& draw = block.draws[kq];
                if (own) {
                    draw.x = own->x[q];
                    draw.y = own->y[q];
                }
                draw.m = m0 + k + q;
                source_.make(draw.m, draw.w, draw.v);
                if (run_draw_stage(setup_, draw, write) == kCoreOk) acc_.prepare(draw, block.stats[kq]);
                else ok = false;
            }
        }
        if (own && ok) {
            // The accumulator's terms (projections) are built up in place, run
            // by run: they are formed in the thread's own space, which stays in
            // its cache, and then copied to the slot in one stream, since the
            // slot's lines were last read by other threads. The residual sums
            // alone are written once, straight to the slot.
            const bool own_space = stride_ > TermLayout::kAccTerms;
            double* mine = ring_.scratch(thread);
            const std::size_t length = static_cast<std::size_t>(count) * stride_;
            for (const int b : which) {
                double* t = ring_.terms(block, b, k);
                lane_terms(b, block, k, count, own_space ? mine : t);
                if (own_space) std::copy(mine, mine + length, t);
            }
        }
        // The borrowed arrays are the thread's again: the draws no longer
        // refer to them.
        if (own)
            for (int q = 0; q < count; ++q) {
                Draw& draw = block.draws[static_cast<std::size_t>(k + q)];
                draw.x = AxisDraw{};
                draw.y = AxisDraw{};
            }
        return ok;  // a failed draw ends the run: its terms are never used
    }

    // The terms of draws k .. k + count - 1 (count <= kGroupDraws) for lane
    // block b, draw k + q's at t + q stride: the residual sums, the draws side
    // by side, then the accumulator's terms.
    void lane_terms(int b, const Slot& block, int k, int count, double* t) const
    {
        const double *mx[kGroupDraws], *my[kGroupDraws];
        double *rx[kGroupDraws], *ry[kGroupDraws];
        for (int q = 0; q < count; ++q) {
            const Draw& d = block.draws[static_cast<std::size_t>(k + q)];
            double* tq = t + static_cast<std::size_t>(q) * stride_;
            mx[q] = d.x.mu.data();
            my[q] = d.y.mu.data();
            rx[q] = tq + TermLayout::kRssX;
            ry[q] = tq + TermLayout::kRssY;
        }
        axis_rss_draws(setup_.x, b, mx, count, rx);
        axis_rss_draws(setup_.y, b, my, count, ry);
        for (int q = 0; q < count; ++q) {
            const std::size_t kq = static_cast<std::size_t>(k + q);
            acc_.terms(b, block.draws[kq], block.stats[kq], t + static_cast<std::size_t>(q) * stride_ +
                                                                TermLayout::kAccTerms);
        }
    }

    // The draws' lines in draw order (`first`: the first pass, which writes
    // them); stops at a failed draw.
    static int write_lines(Slot& block, int count, bool first, LineSink& out)
    {
        for (int k = 0; k < count; ++k) {
            Draw& draw = block.draws[static_cast<std::size_t>(k)];
            if (first) draw.lines.drain_to(out);
            if (draw.status != kCoreOk) {
                out.flush();
                return kCoreFailed;
            }
        }
        if (first) out.flush();
        return kCoreOk;
    }

private:
    const Setup& setup_;
    const DrawSource& source_;
    const Accumulator& acc_;
    Ring& ring_;
    const std::size_t stride_;
};

// What the lane blocks do with the weights of a block of draws: the first
// pass weighs each curve on its current scale, the second with its final one.
enum class Pass { First, Second };

template <class DrawSource, class Accumulator>
class LaneStage {
public:
    using Ring = DrawRing<Accumulator>;
    using Slot = typename Ring::Slot;
    using Stats = typename Accumulator::Stats;

    // The per-curve sums of every lane block, each on whole cache lines:
    // blocks belong to different threads.
    LaneStage(const Setup& setup, Accumulator& acc, WeightLedger& ledger, Ring& ring,
              const DrawStage<DrawSource, Accumulator>& draws, bool buffered, std::size_t stride, double inv_m)
        : acc_(acc), ledger_(ledger), ring_(ring), draws_(draws), buffered_(buffered), stride_(stride),
          inv_m_(inv_m), block_size_(acc.block_size()), blocks_(setup.blocks),
          sums_(static_cast<std::size_t>(setup.blocks) * block_size_)
    {
    }

    double* sums(int b) { return sums_.data() + static_cast<std::size_t>(b) * block_size_; }
    const double* sums(int b) const { return sums_.data() + static_cast<std::size_t>(b) * block_size_; }
    // Clears lane block b's sums, for a pass that does it again.
    void clear(int b) { std::fill(sums(b), sums(b) + block_size_, 0.0); }
    // Keeps a copy of lane block b's sums (before it is cleared), so that
    // restore_lane can give a lane the sums it has now back after the pass
    // that does the block again.
    void keep(int b)
    {
        if (kept_.empty()) kept_.resize(static_cast<std::size_t>(blocks_));
        kept_[static_cast<std::size_t>(b)].assign(sums(b), sums(b) + block_size_);
    }
    void restore_lane(int b, int lane)
    {
        const std::vector<double>& kept = kept_[static_cast<std::size_t>(b)];
        double* s = sums(b);
        for (std::size_t e = static_cast<std::size_t>(lane); e < block_size_; e += kLanes) s[e] = kept[e];
    }

    // Lane block b over the `count` draws of a slot, in draw order, a group of
    // kGroupDraws draws at a time: the group's terms (from the slot, or
    // computed here), the weights of each draw, then the draws' terms added
    // to the sums, a draw whose weights rescale the sums after they have
    // taken its factors. The groups start at the same draws for any number
    // of threads (blocks hold whole groups), so that every element of the
    // sums gets the same operations whatever the threads.
    void accumulate(Pass pass, int b, const Slot& block, int count, int thread)
    {
        const LaneBlock lane_block{sums(b), b, thread};
        const int elements = static_cast<int>(block_size_ / kLanes);
        double omega[kGroupDraws][kLanes], scale[kGroupDraws][kLanes];
        const double* w[kGroupDraws];
        for (int q = 0; q < kGroupDraws; ++q) w[q] = omega[q];
        double* own = buffered_ ? nullptr : ring_.scratch(thread);
        for (int k = 0; k < count; k += kGroupDraws) {
            const int g = std::min(kGroupDraws, count - k);
            const double* t[kGroupDraws];
            if (buffered_) {
                t[0] = ring_.terms(block, b, k);
                // Another thread wrote them: ask for the next group's while this one is added.
                if (k + g < count) {
                    const int next = std::min(g, count - k - g);
                    prefetch_doubles(t[0] + g * stride_, static_cast<std::size_t>(next) * stride_);
                    if constexpr (contract::has_prefetch<Accumulator>::value)
                        for (int q = k + g; q < k + g + next; ++q)
                            acc_.prefetch(block.draws[static_cast<std::size_t>(q)],
                                          block.stats[static_cast<std::size_t>(q)]);
                }
            } else {
                draws_.lane_terms(b, block, k, g, own);
                t[0] = own;
            }
            for (int q = 1; q < g; ++q) t[q] = t[0] + static_cast<std::size_t>(q) * stride_;
            int done = 0;
            for (int q = 0; q < g; ++q) {
                const int m = block.draws[static_cast<std::size_t>(k + q)].m;
                if (!weigh(pass, b, m, t[q] + TermLayout::kRssX, t[q] + TermLayout::kRssY, omega[q], scale[q]))
                    continue;
                if (q > done) add_group(lane_block, block, k + done, q - done, t + done, w + done);
                scale_lanes(lane_block.sums, elements, scale[q]);
                done = q;
            }
            add_group(lane_block, block, k + done, g - done, t + done, w + done);
        }
    }

private:
    // The weights of one draw for lane block b, from its residual sums, as
    // the ledger gives them: in the first pass each curve on its current
    // scale (`scale`: the factors the lane block's sums take before this
    // draw's terms are added), in the second with the final scales. True
    // when some factor is not 1.
    bool weigh(Pass pass, int b, int m, const double* rssx, const double* rssy, double* omega, double* scale)
    {
        if (pass == Pass::First) return ledger_.weigh(b, m, rssx, rssy, omega, scale);
        ledger_.weigh_again(b, m, rssx, rssy, omega);
        return false;
    }

    // Adds draws k .. k + g - 1 (their terms at t[q], their weights at
    // omega[q]) to lane block b's sums; the accumulator's own loop over the
    // draws where it adds no groups.
    void add_group(const LaneBlock& lane_block, const Slot& block, int k, int g, const double* const* t,
                   const double* const* omega)
    {
        constexpr std::size_t kRssX = TermLayout::kRssX, kRssY = TermLayout::kRssY, kAccTerms = TermLayout::kAccTerms;
        if constexpr (contract::has_accumulate_draws<Accumulator>::value) {
            DrawGroup<Stats> group;
            group.count = g;
            group.inv_m = inv_m_;
            for (int q = 0; q < g; ++q) {
                const std::size_t kq = static_cast<std::size_t>(k + q);
                group.draw[q] = &block.draws[kq];
                group.stats[q] = &block.stats[kq];
                group.terms[q] = t[q] + kAccTerms;
                group.omega[q] = omega[q];
                group.rss_x[q] = t[q] + kRssX;
                group.rss_y[q] = t[q] + kRssY;
            }
            acc_.accumulate_draws(lane_block, group);
        } else {
            for (int q = 0; q < g; ++q) {
                const std::size_t kq = static_cast<std::size_t>(k + q);
                acc_.accumulate(lane_block, block.draws[kq], block.stats[kq], t[q] + kAccTerms,
                                LaneWeights{omega[q], t[q] + kRssX, t[q] + kRssY, inv_m_});
            }
        }
    }

    Accumulator& acc_;
    WeightLedger& ledger_;
    Ring& ring_;
    const DrawStage<DrawSource, Accumulator>& draws_;
    const bool buffered_;
    const std::size_t stride_;
    const double inv_m_;
    const std::size_t block_size_;
    const int blocks_;
    AlignedDoubles sums_;  // per lane block: block_size_ doubles
    std::vector<std::vector<double>> kept_;  // per lane block, what keep() copied
};

}  // namespace warpmc
