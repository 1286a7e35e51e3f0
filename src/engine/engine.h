// The engine that every core runs: the draws in blocks, and for each block two
// stages. The per-draw stage runs in parallel across draws: a draw's random
// effects, its warping and design, the accumulator's statistics, and (when
// the curves are few) what the draw gives each lane block of curves before any
// weight: residual sums and projections. The ordered stage runs in parallel
// across lane blocks of curves: per draw, in draw order, the weights and the
// accumulation. The two overlap (pipeline.h): while the lane blocks accumulate
// one block of draws, the other threads run the per-draw stage of the next
// ones, and no step waits for every thread. Afterwards
// the few curves that need it are computed again, and every curve is
// normalised in curve order.
//
// A core supplies a draw source (how draw m becomes w and v) and an accumulator
// (what is summed per curve and how it is normalised); contract.h states and
// checks what each must offer. Every per-curve sum gets its terms in draw
// order and every output its curves in curve order, and every term is
// computed by the same code wherever it runs, so the results do not depend on
// the number of threads; the draws' lines are written in draw order after
// each block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "engine/aligned.h"
#include "engine/contract.h"
#include "engine/draw.h"
#include "engine/kernels/lanes.h"
#include "engine/pipeline.h"
#include "engine/setup.h"
#include "engine/slab.h"
#include "engine/tuning.h"
#include "engine/weights.h"
#include "engine/workers.h"

namespace warpmc {

// How the draws are cut into blocks and where the per-curve terms are computed.
struct BlockPlan {
    int draws = 1;          // draws per block
    int slots = 1;          // blocks of draws in flight
    bool buffered = false;  // the per-draw stage computes every lane block's terms
    bool owned = false;     // buffered: a block is staged and accumulated by one thread
};

// Terms per draw and lane block are `stride` doubles, `lane_blocks` lane
// blocks; a draw with its statistics takes `draw_bytes`. With few lane blocks
// for the threads, the per-draw stage computes them all (the expensive
// per-curve work then spreads over the draws) in blocks of 8 draws per thread,
// as far as kTermsBudget and half the memory limit's room beyond the
// per-curve sums allow, and at least one per thread; otherwise the lane
// blocks compute their own terms, and the per-draw stage has only the draws'
// own work, in blocks of 4 draws per thread (at least 32). Where the draws
// are small those blocks are longer, up to 32 draws per thread, as far as
// kUnbufferedBlockBytes per block and half the memory limit's room for the
// ring allow: a lane block's sums then move from thread to thread less often
// (they move at every block), which pays where its work per draw is short.
//
// Blocks hold at least kLeastDraws draws, so that the threads do not spend
// their time handing blocks on; an accumulator that adds groups of draws gets
// whole groups (`group` draws) in every block but the last. There are never
// more slots than blocks: a slot that no block reaches would only be set up
// (its draws' arrays, its terms) for nothing, which on small calls takes
// longer than the draws. The results depend on none of this.
inline BlockPlan plan_blocks(int M, int threads, int lane_blocks, std::size_t stride, double spare_memory,
                             int group = 1, std::size_t draw_bytes = 0)
{
    const int least = kLeastDraws;
    const int slots = kBufferedSlots;
    BlockPlan plan;
    const double per_draw = static_cast<double>(lane_blocks) * static_cast<double>(stride) * sizeof(double);
    double budget = kTermsBudget;
    if (spare_memory > 0) budget = std::min(budget, spare_memory / 2);
    const double fit = per_draw > 0 ? budget / (slots * per_draw) : 8.0 * threads;
    const int draws = static_cast<int>(std::min(8.0 * threads, fit));
    if (threads > 1 && lane_blocks < 2 * threads && draws >= threads) {
        plan.buffered = true;
        plan.draws = draws;
        plan.slots = kBufferedSlots;
        if (lane_blocks <= kOwnedLaneBlocks && per_draw > 0 && stride * sizeof(double) >= kOwnedTermsBytes) {
            // Draws per block: whole groups.
            const double each = std::min(static_cast<double>(kMostOwnedDraws),
                                         budget / (kOwnedSlotsPerThread * threads * per_draw));
            int owned = static_cast<int>(each) / group * group;
            if (owned >= kLeastOwnedDraws && static_cast<long long>(M) >= 1LL * kOwnedBlocksPerThread * threads * owned) {
                plan.owned = true;
                plan.draws = owned;
                plan.slots = std::max(2, static_cast<int>(budget / (owned * per_draw)));
                plan.slots = std::min(plan.slots, (M - 1) / plan.draws + 1);
                return plan;
            }
        }
    } else {
        plan.slots = kUnbufferedSlots;
        double room = kUnbufferedBlockBytes;
        if (spare_memory > 0) room = std::min(room, spare_memory / (2.0 * kUnbufferedSlots));
        const double longest = draw_bytes > 0 ? room / static_cast<double>(draw_bytes) : 0.0;
        const double longer = std::min(32.0 * threads, longest);
        plan.draws = std::max({32, 4 * threads, static_cast<int>(longer)});
    }
    if (least > plan.draws) {
        // As many draws in flight as planned (or two blocks), in longer blocks.
        plan.slots = std::max(2, plan.slots * plan.draws / least);
        plan.draws = least;
    }
    if (plan.draws > group) plan.draws -= plan.draws % group;
    plan.draws = std::max(1, std::min(M, plan.draws));
    plan.slots = std::min(plan.slots, M > 0 ? (M - 1) / plan.draws + 1 : 1);
    return plan;
}

// The two passes over the draws (weights.h tells why there are two).
//
// The first pass runs every draw's stage (writing the lines, stopping at a
// failing draw), surveys the weights of every curve and accumulates, each
// curve on the scale it is given as the draws come. Then each curve's fate is
// known: a lane block with a curve whose scale in the first pass turns out not
// to be its fate is done again in a second pass, with each curve's final
// weights, its draws computed again, silently. Last, every curve is finished
// in curve order. With `diag`, the first pass also adds every curve's
// log-weights to its diagnostics (weights.h), written beside the curve's
// outputs as it is finished.
//
// The control, when there is one, is asked on the calling thread before each
// of its steps whether to stop (then no further step is taken and the run
// returns kCoreInterrupted, the lines of the blocks finished so far written),
// and told the progress as blocks of draws are done.
template <class DrawSource, class Accumulator>
class TwoPassRun {
    static_assert(check_draw_source<DrawSource>() && check_accumulator<Accumulator>());
    using Stats = typename Accumulator::Stats;

    // One block of draws with what the per-draw stage gives: the draws, the
    // accumulator's statistics of each and, buffered, the terms of each draw
    // for each lane block.
    struct DrawBlock {
        Slab slab;  // the arrays of its draws and their statistics
        std::vector<Draw> draws;
        std::vector<Stats> stats;
        double* terms = nullptr;  // in terms_: lane block b, draw k at (b * draws + k) * stride_
    };

    // The terms of one draw for one lane block: the residual sums of both axes,
    // then the accumulator's terms.
    static constexpr std::size_t kRssX = 0, kRssY = kLanes, kAccTerms = 2 * kLanes;

public:
    // `progress_total`: the draws the control hears as the call's total in
    // the first pass, when the caller runs more passes after this run (0: M).
    // The weights are the ledger's, which outlives the run for any reader
    // of them afterwards; with `diag` it keeps the diagnostics.
    TwoPassRun(const Setup& setup, const WeightConstants& wc, const DrawSource& source, Accumulator& acc,
               WeightLedger& ledger, WorkerPool& pool, LineSink& out, double memory_limit,
               CallControl* control = nullptr, const DiagnosticsOutputs* diag = nullptr, long long progress_total = 0)
        : setup_(setup), wc_(wc), source_(source), acc_(acc), ledger_(ledger), pool_(pool), out_(out),
          control_(control), block_size_(acc.block_size()), stride_(whole_lines(kAccTerms + acc.terms_size())),
          diag_(diag), progress_total_(progress_total)
    {
        const std::size_t blocks = static_cast<std::size_t>(setup.blocks);
        require_memory(setup, acc, diag, memory_limit);
        const double sums_bytes = fixed_bytes(setup, acc, diag);
        plan_ = plan_blocks(setup.M, pool.threads(), setup.blocks, stride_,
                            memory_limit > 0 ? memory_limit - sums_bytes : 0,
                            contract::has_accumulate_draws<Accumulator>::value ? kGroupDraws : 1,
                            draw_bytes(setup, acc));
        slots_.resize(static_cast<std::size_t>(plan_.slots));
        // Each draw's terms are written by its stage before a lane block reads
        // them. One allocation for every slot: a large block is unmapped
        // when freed, and each unmapping interrupts every core of the process.
        const std::size_t slot_terms = blocks * static_cast<std::size_t>(plan_.draws) * stride_;
        if (plan_.buffered) terms_ = AlignedDoubles(slots_.size() * slot_terms, Unset{});
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            DrawBlock& block = slots_[s];
            block.draws.resize(static_cast<std::size_t>(plan_.draws));
            block.stats.resize(block.draws.size());
            for (std::size_t k = 0; k < block.draws.size(); ++k) {
                init_draw(setup, block.draws[k], block.slab, !plan_.buffered);
                // Value lines that the call's sink drops are not kept either.
                block.draws[k].lines.drop_values(!out.keeps_values());
                acc.init(block.stats[k], block.slab);
            }
            if (plan_.buffered) block.terms = terms_.data() + s * slot_terms;
        }
        // Each thread forms the terms of a group of draws in space of its own.
        scratch_ = AlignedDoubles(static_cast<std::size_t>(pool.threads()) * kGroupDraws * stride_);
        // Buffered, each thread stages a part's draws into warping and mean
        // curves of its own.
        if (plan_.buffered) {
            stage_axes_.resize(static_cast<std::size_t>(pool.threads()));
            for (StageAxes& a : stage_axes_)
                for (int q = 0; q < kStagePart; ++q) init_axes(setup, a.x[q], a.y[q], a.slab);
        }
        if (one_curve()) {
            lane_work_.resize(static_cast<std::size_t>(pool.threads()));
            for (LaneStageWork& w : lane_work_) w.reserve(setup);
        }
        // Each block's sums start on a cache line: blocks belong to different threads.
        sums_ = AlignedDoubles(blocks * block_size_);
    }

    // The storage a run cannot do without: the per-curve sums of every lane
    // block and, with `diag`, the diagnostics' (the rest adapts to the limit).
    static double fixed_bytes(const Setup& setup, const Accumulator& acc, const DiagnosticsOutputs* diag)
    {
        return static_cast<double>(setup.blocks) * static_cast<double>(acc.block_size()) * sizeof(double) +
               (diag ? WeightDiagnostics::bytes(setup.blocks, setup.M, diag->pareto_k) : 0.0);
    }
    // Refuses a limit below them.
    static void require_memory(const Setup& setup, const Accumulator& acc, const DiagnosticsOutputs* diag,
                               double memory_limit)
    {
        const double bytes = fixed_bytes(setup, acc, diag);
        if (memory_limit > 0 && bytes > memory_limit) throw WorkMemoryShortfall(bytes, memory_limit);
    }

    int run()
    {
        const int first = first_pass();
        if (first != kCoreOk) return first;
        const std::vector<int> again = settle_fates();
        if (!again.empty() && second_pass(again) != kCoreOk) return kCoreInterrupted;
        finish_curves();
        return kCoreOk;
    }

private:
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

    // What the lane blocks do with the weights of one block of draws.
    enum class Pass { First, Second };

    int first_pass()
    {
        std::vector<int> all(static_cast<std::size_t>(setup_.blocks));
        for (int b = 0; b < setup_.blocks; ++b) all[static_cast<std::size_t>(b)] = b;
        return over_draws(Pass::First, all);
    }

    // The same draws again, for the lane blocks in `again`; they cannot fail
    // now, but may be stopped.
    int second_pass(const std::vector<int>& again) { return over_draws(Pass::Second, again); }

    // One pass over the draws in blocks, for the lane blocks in `which`: each
    // block is staged in parts (in parallel across draws), its lines written
    // in draw order (first pass; a failed draw ends the pass there), and each
    // lane block weighs and accumulates it, block after block, the lane
    // blocks in parallel. Blocks flow through a ring of plan_.slots slots, so the
    // per-draw stage of later blocks overlaps the accumulation of earlier ones.
    int over_draws(Pass pass, const std::vector<int>& which)
    {
        const bool first = pass == Pass::First;
        // Buffered, a part is four draws (their terms formed together): the
        // per-draw stage is short beside a step through the pipeline's lock.
        // With one curve, whose draws' warping runs kWarpLanes draws side by
        // side, an unbuffered part is that many draws.
        const int per_part = plan_.buffered ? kStagePart : one_curve() ? kWarpLanes : 1;
        const int blocks = setup_.M == 0 ? 0 : (setup_.M - 1) / plan_.draws + 1;
        BlockPipeline::Steps steps;
        steps.parts = [&](int block) { return (draws_in(block) + per_part - 1) / per_part; };
        steps.stage = [&](int slot, int block, int part, int thread) {
            const int k = part * per_part;
            return stage_draws(slots_[static_cast<std::size_t>(slot)], block, k,
                               std::min(per_part, draws_in(block) - k), first, which, thread);
        };
        steps.accumulate = [&](int slot, int block, int lane, int thread) {
            weigh_and_accumulate(pass, which[static_cast<std::size_t>(lane)], slots_[static_cast<std::size_t>(slot)],
                                 draws_in(block), thread);
        };
        steps.finish = [&](int slot, int block) {
            return write_lines(slots_[static_cast<std::size_t>(slot)], draws_in(block), first) == kCoreOk;
        };
        // On the calling thread, between the steps: where a run can be
        // watched or stopped without touching any result. The second pass's
        // draws count after the first's.
        if (control_) {
            const long long before = first ? 0 : setup_.M;
            const long long total = first && progress_total_ == 0 ? setup_.M : first ? progress_total_ : 2LL * setup_.M;
            steps.stop = [this] { return control_->stop_requested(); };
            steps.progress = [this, before, total](int done) {
                control_->progress(before + std::min<long long>(setup_.M, static_cast<long long>(done) * plan_.draws),
                                   total);
            };
        }
        BlockPipeline pipeline(blocks, plan_.slots, static_cast<int>(which.size()), std::move(steps), plan_.owned);
        return pipeline.run(pool_);
    }

    // The first draw of a block and how many it has.
    int first_draw(int block) const { return block * plan_.draws; }
    int draws_in(int block) const { return std::min(plan_.draws, setup_.M - first_draw(block)); }

    // Draws k .. k + count - 1 of block `index`, on thread `thread`: the random
    // effects, the per-draw stage and the accumulator's statistics; buffered,
    // their terms for each lane block in `which`. False when a draw failed.
    //
    // Buffered, the draws' warping and mean curves are the thread's own
    // (stage_axes_), used only here: the lane blocks read a draw's effects,
    // statistics and terms, never those. A slot's draws are staged by
    // whichever thread comes, so arrays of the slot's own would move from
    // core to core at every block; the thread's own stay in its cache.
    bool stage_draws(DrawBlock& block, int index, int k, int count, bool write, const std::vector<int>& which,
                     int thread)
    {
        StageAxes* own = plan_.buffered ? &stage_axes_[static_cast<std::size_t>(thread)] : nullptr;
        bool ok = true;
        if (one_curve()) {
            // The part's draws side by side (count <= kWarpLanes), each with
            // the bits and lines of its stage alone.
            Draw* part[kWarpLanes] = {};
            for (int q = 0; q < count; ++q) {
                Draw& draw = block.draws[static_cast<std::size_t>(k + q)];
                if (own) {
                    draw.x = own->x[q];
                    draw.y = own->y[q];
                }
                draw.m = first_draw(index) + k + q;
                source_.make(draw.m, draw.w, draw.v);
                part[q] = &draw;
            }
            ok = run_draw_stages(setup_, part, count, write, lane_work_[static_cast<std::size_t>(thread)]) == kCoreOk;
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
                draw.m = first_draw(index) + k + q;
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
            const bool own_space = stride_ > kAccTerms;
            double* mine = scratch_.data() + static_cast<std::size_t>(thread) * kGroupDraws * stride_;
            const std::size_t length = static_cast<std::size_t>(count) * stride_;
            for (const int b : which) {
                double* t = block.terms + (static_cast<std::size_t>(b) * block.draws.size() + k) * stride_;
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
    // block b, draw k + q's at t + q stride_: the residual sums, the draws side
    // by side, then the accumulator's terms.
    void lane_terms(int b, const DrawBlock& block, int k, int count, double* t) const
    {
        const double *mx[kGroupDraws], *my[kGroupDraws];
        double *rx[kGroupDraws], *ry[kGroupDraws];
        for (int q = 0; q < count; ++q) {
            const Draw& d = block.draws[static_cast<std::size_t>(k + q)];
            double* tq = t + static_cast<std::size_t>(q) * stride_;
            mx[q] = d.x.mu.data();
            my[q] = d.y.mu.data();
            rx[q] = tq + kRssX;
            ry[q] = tq + kRssY;
        }
        lane_rss_draws(setup_.x.block_values(b), mx, count, setup_.x.n_kept(), rx);
        lane_rss_draws(setup_.y.block_values(b), my, count, setup_.y.n_kept(), ry);
        for (int q = 0; q < count; ++q) {
            const std::size_t kq = static_cast<std::size_t>(k + q);
            acc_.terms(b, block.draws[kq], block.stats[kq], t + static_cast<std::size_t>(q) * stride_ + kAccTerms);
        }
    }

    // The draws' lines in draw order (first pass only); stops at a failed draw.
    int write_lines(DrawBlock& block, int count, bool first)
    {
        for (int k = 0; k < count; ++k) {
            Draw& draw = block.draws[static_cast<std::size_t>(k)];
            if (first) draw.lines.drain_to(out_);
            if (draw.status != kCoreOk) {
                out_.flush();
                return kCoreFailed;
            }
        }
        if (first) out_.flush();
        return kCoreOk;
    }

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
    void add_group(const LaneBlock& lane_block, const DrawBlock& block, int k, int g, const double* const* t,
                   const double* const* omega)
    {
        if constexpr (contract::has_accumulate_draws<Accumulator>::value) {
            DrawGroup<Stats> group;
            group.count = g;
            group.inv_m = wc_.inv_m;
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
                                LaneWeights{omega[q], t[q] + kRssX, t[q] + kRssY, wc_.inv_m});
            }
        }
    }

    // Lane block b over the draws of a block, in draw order, a group of
    // kGroupDraws draws at a time: the group's terms (from the block, or
    // computed here), the weights of each draw, then the draws' terms added
    // to the sums, a draw whose weights rescale the sums after they have
    // taken its factors. The groups start at the same draws for any number
    // of threads (blocks hold whole groups), so that every element of the
    // sums gets the same operations whatever the threads.
    void weigh_and_accumulate(Pass pass, int b, const DrawBlock& block, int count, int thread)
    {
        const std::size_t bz = static_cast<std::size_t>(b);
        const LaneBlock lane_block{sums_.data() + bz * block_size_, b, thread};
        const int elements = static_cast<int>(block_size_ / kLanes);
        double omega[kGroupDraws][kLanes], scale[kGroupDraws][kLanes];
        const double* w[kGroupDraws];
        for (int q = 0; q < kGroupDraws; ++q) w[q] = omega[q];
        double* own =
            plan_.buffered ? nullptr : scratch_.data() + static_cast<std::size_t>(thread) * kGroupDraws * stride_;
        for (int k = 0; k < count; k += kGroupDraws) {
            const int g = std::min(kGroupDraws, count - k);
            const double* t[kGroupDraws];
            if (plan_.buffered) {
                t[0] = block.terms + (bz * block.draws.size() + static_cast<std::size_t>(k)) * stride_;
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
                lane_terms(b, block, k, g, own);
                t[0] = own;
            }
            for (int q = 1; q < g; ++q) t[q] = t[0] + static_cast<std::size_t>(q) * stride_;
            int done = 0;
            for (int q = 0; q < g; ++q) {
                const int m = block.draws[static_cast<std::size_t>(k + q)].m;
                if (!weigh(pass, b, m, t[q] + kRssX, t[q] + kRssY, omega[q], scale[q])) continue;
                if (q > done) add_group(lane_block, block, k + done, q - done, t + done, w + done);
                scale_lanes(lane_block.sums, elements, scale[q]);
                done = q;
            }
            add_group(lane_block, block, k + done, g - done, t + done, w + done);
        }
    }

    // Each curve's fate after the first pass (the ledger's): the lane blocks
    // to be done again have their sums cleared and are returned.
    std::vector<int> settle_fates()
    {
        std::vector<int> again = ledger_.settle();
        for (const int b : again) {
            const std::size_t bz = static_cast<std::size_t>(b);
            std::fill(sums_.data() + bz * block_size_, sums_.data() + (bz + 1) * block_size_, 0.0);
        }
        return again;
    }

    // Every curve, in curve order: its sums normalised into the outputs. An
    // accumulator whose outputs come in parts has them finished in parallel,
    // each part taking the curves in order: on many curves the sums over
    // curves are otherwise a long step for one thread.
    void finish_curves()
    {
        acc_.begin_finish();
        auto sums_of = [&](int i) {
            return CurveSums{i, sums_.data() + static_cast<std::size_t>(i / kLanes) * block_size_, i % kLanes};
        };
        // What else is known of a curve (its weights' survey, its fate) is at
        // hand here too, for any per-curve output.
        std::vector<CurveResult> results(static_cast<std::size_t>(setup_.N));
        for (int i = 0; i < setup_.N; ++i) results[static_cast<std::size_t>(i)] = ledger_.result(i);
        if constexpr (contract::has_finish_parts<Accumulator>::value) {
            pool_.run(acc_.finish_parts(), [&](int part, int) {
                for (int i = 0; i < setup_.N; ++i)
                    acc_.finish_curve_part(part, sums_of(i), results[static_cast<std::size_t>(i)]);
            });
        } else {
            for (int i = 0; i < setup_.N; ++i) acc_.finish_curve(sums_of(i), results[static_cast<std::size_t>(i)]);
        }
        if (diag_) ledger_.write_diagnostics(*diag_, results);
    }

    // One curve (a call of one pair): its draws are staged kWarpLanes or
    // kStagePart at a time with run_draw_stages.
    bool one_curve() const { return setup_.N == 1; }

    const Setup& setup_;
    const WeightConstants& wc_;
    const DrawSource& source_;
    Accumulator& acc_;
    WeightLedger& ledger_;
    WorkerPool& pool_;
    LineSink& out_;
    CallControl* control_;
    const std::size_t block_size_;
    const std::size_t stride_;          // doubles of terms per draw and lane block
    BlockPlan plan_;
    const DiagnosticsOutputs* diag_;    // null: no diagnostics
    long long progress_total_ = 0;      // the first pass's total draws as reported (0: M)

    // The warping and mean curves of the draws of one part, per thread.
    static constexpr int kStagePart = kGroupDraws;
    struct alignas(kCacheLine) StageAxes {
        Slab slab;
        AxisDraw x[kStagePart], y[kStagePart];
    };

    std::vector<DrawBlock> slots_;      // the ring of blocks of draws
    AlignedDoubles terms_;              // the slots' terms, buffered
    std::vector<StageAxes> stage_axes_; // buffered: per thread, its part's warping and mean curves
    AlignedDoubles scratch_;            // per thread, the terms of a group of draws
    std::vector<LaneStageWork> lane_work_;  // one curve: per thread, its draws' warping side by side
    AlignedDoubles sums_;               // per lane block: block_size_ doubles
};

// What a ledger keeps for a run with the diagnostics `diag` (or none).
inline LedgerOptions ledger_options(const DiagnosticsOutputs* diag, int checkpoint = 0)
{
    LedgerOptions o;
    o.diagnostics = diag != nullptr;
    o.pareto = diag && diag->pareto_k;
    o.checkpoint = checkpoint;
    return o;
}

// Runs both passes and finishes every curve, the weights in `ledger`;
// kCoreFailed when a draw failed in the first pass (its line written; the
// outputs then incomplete), kCoreInterrupted when the control asked to stop.
// `diag`, if given, receives the diagnostics of the weights (the ledger keeps
// them: ledger_options(diag)).
template <class DrawSource, class Accumulator>
int run_draws(const Setup& setup, const WeightConstants& wc, const DrawSource& source, Accumulator& acc,
              WeightLedger& ledger, WorkerPool& pool, LineSink& out, double memory_limit,
              CallControl* control = nullptr, const DiagnosticsOutputs* diag = nullptr, long long progress_total = 0)
{
    return TwoPassRun<DrawSource, Accumulator>(setup, wc, source, acc, ledger, pool, out, memory_limit, control,
                                               diag, progress_total)
        .run();
}

// The same with a ledger of its own, made once the memory limit is known to
// hold the run's fixed storage.
template <class DrawSource, class Accumulator>
int run_draws(const Setup& setup, const WeightConstants& wc, const DrawSource& source, Accumulator& acc,
              WorkerPool& pool, LineSink& out, double memory_limit, CallControl* control = nullptr,
              const DiagnosticsOutputs* diag = nullptr)
{
    TwoPassRun<DrawSource, Accumulator>::require_memory(setup, acc, diag, memory_limit);
    WeightLedger ledger(wc, setup.logr, setup.N, setup.M, ledger_options(diag));
    return run_draws(setup, wc, source, acc, ledger, pool, out, memory_limit, control, diag);
}

// The frame of a core: the setup (a failure there returns at once, its line
// written), the weight constants and the threads, then
// body(setup, constants, pool, lines).
template <class Body>
int with_setup(const CurveModel& model, const RunOptions& options, Body body)
{
    StdoutSink stdout_sink;
    LineSink& lines = options.out ? *options.out : stdout_sink;
    Setup setup;
    if (options.tables) {
        copy_setup_tables(*options.tables, model, setup);
    } else if (build_setup(model, lines, setup) != kCoreOk) {
        lines.flush();
        return kCoreFailed;
    }
    setup.x.exact_inverse = setup.y.exact_inverse = options.inverse == InverseMode::Exact;
    const WeightConstants wc(model.x.s2, model.y.s2, setup.x.n_kept(), setup.y.n_kept(), model.M);
    WorkerPool pool(std::max(1, options.threads));
    copy_curves(setup, pool);
    return body(static_cast<const Setup&>(setup), wc, pool, lines);
}

// The whole of a core: the setup, then the draws. make_draws(setup) gives the
// draw source and make_accumulator(setup) the accumulator; `diag`, if
// given, receives the diagnostics of the weights. This is the one entry the
// cores call (the aggregated summation mode has its own, engine/aggregate.h).
template <class MakeDraws, class MakeAccumulator>
int run_core(const CurveModel& model, const RunOptions& options, MakeDraws make_draws,
             MakeAccumulator make_accumulator, const DiagnosticsOutputs* diag = nullptr)
{
    return with_setup(model, options, [&](const Setup& setup, const WeightConstants& wc, WorkerPool& pool,
                                          LineSink& lines) {
        auto acc = make_accumulator(setup);
        const auto draws = make_draws(setup);
        return run_draws(setup, wc, draws, acc, pool, lines, options.memory_limit, options.control, diag);
    });
}

}  // namespace warpmc
