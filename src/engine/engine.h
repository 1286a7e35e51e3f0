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
// normalised in curve order. How each curve is weighed is the weights'
// ledger's (weights.h); the stages and the ring of draw storage are in
// stages.h.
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

#include "engine/contract.h"
#include "engine/draw.h"
#include "engine/pipeline.h"
#include "engine/setup.h"
#include "engine/stages.h"
#include "engine/tuning.h"
#include "engine/weights.h"
#include "engine/workers.h"

namespace warpmc {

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
// failing draw), and each lane block weighs its curves by the ledger (which
// surveys the weights and gives each curve the scale it has as the draws
// come) and accumulates. Then each curve's fate is known: a lane block with a
// curve whose scale in the first pass turns out not to be its fate is done
// again in a second pass, with each curve's final weights, its draws computed
// again, silently. Last, every curve is finished in curve order. With `diag`,
// the ledger also keeps every curve's diagnostics (weights.h), written beside
// the curve's outputs as it is finished.
//
// A run is a schedule of three parts (stages.h): the plan (how the draws are
// cut into blocks, plan_blocks), the ring of draw storage that the blocks flow
// through (DrawRing), and the pipeline (pipeline.h) that runs, for each block,
// the per-draw stage (DrawStage) and then each lane block's ordered stage
// (LaneStage).
//
// The control, when there is one, is asked on the calling thread before each
// of its steps whether to stop (then no further step is taken and the run
// returns kCoreInterrupted, the lines of the blocks finished so far written),
// and told the progress as blocks of draws are done.
template <class DrawSource, class Accumulator>
class TwoPassRun {
    static_assert(check_draw_source<DrawSource>() && check_accumulator<Accumulator>());
    using Ring = DrawRing<Accumulator>;

public:
    // `progress_total`: the draws the control hears as the call's total in
    // the first pass, when the caller runs more passes after this run (0: M).
    // The weights are the ledger's, which outlives the run for any reader
    // of them afterwards; with `diag` it keeps the diagnostics.
    TwoPassRun(const Setup& setup, const WeightConstants& wc, const DrawSource& source, Accumulator& acc,
               WeightLedger& ledger, WorkerPool& pool, LineSink& out, double memory_limit,
               CallControl* control = nullptr, const DiagnosticsOutputs* diag = nullptr, long long progress_total = 0)
        : setup_(setup), acc_(acc), ledger_(ledger), pool_(pool), out_(out), control_(control),
          stride_(TermLayout::stride(acc.terms_size())), diag_(diag), progress_total_(progress_total),
          plan_(plan(setup, acc, pool.threads(), stride_, diag, memory_limit)),
          ring_(setup, acc, plan_, stride_, pool.threads(), out.keeps_values()),
          draw_stage_(setup, source, acc, ring_, stride_),
          lane_stage_(setup, acc, ledger, ring_, draw_stage_, plan_.buffered, stride_, wc.inv_m)
    {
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
        restore_lanes(again);
        finish_curves();
        return kCoreOk;
    }

private:
    // The plan for a run within the memory limit (refused below its fixed storage).
    static BlockPlan plan(const Setup& setup, const Accumulator& acc, int threads, std::size_t stride,
                          const DiagnosticsOutputs* diag, double memory_limit)
    {
        require_memory(setup, acc, diag, memory_limit);
        const double sums_bytes = fixed_bytes(setup, acc, diag);
        return plan_blocks(setup.M, threads, setup.blocks, stride, memory_limit > 0 ? memory_limit - sums_bytes : 0,
                           contract::has_accumulate_draws<Accumulator>::value ? kGroupDraws : 1,
                           Ring::draw_bytes(setup, acc));
    }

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
    // blocks in parallel. Blocks flow through the ring's plan_.slots slots, so
    // the per-draw stage of later blocks overlaps the accumulation of earlier ones.
    int over_draws(Pass pass, const std::vector<int>& which)
    {
        const bool first = pass == Pass::First;
        // Buffered, a part is four draws (their terms formed together): the
        // per-draw stage is short beside a step through the pipeline's lock.
        // With one curve, whose draws' warping runs kWarpLanes draws side by
        // side, an unbuffered part is that many draws.
        const int per_part = plan_.buffered ? kStagePart : setup_.N == 1 ? kWarpLanes : 1;
        const int blocks = setup_.M == 0 ? 0 : (setup_.M - 1) / plan_.draws + 1;
        BlockPipeline::Steps steps;
        steps.parts = [&](int block) { return (draws_in(block) + per_part - 1) / per_part; };
        steps.stage = [&](int slot, int block, int part, int thread) {
            const int k = part * per_part;
            return draw_stage_.stage(ring_.slot(slot), first_draw(block), k, std::min(per_part, draws_in(block) - k),
                                     first, which, thread);
        };
        steps.accumulate = [&](int slot, int block, int lane, int thread) {
            lane_stage_.accumulate(pass, which[static_cast<std::size_t>(lane)], ring_.slot(slot), draws_in(block),
                                   thread);
        };
        steps.finish = [&](int slot, int block) {
            return DrawStage<DrawSource, Accumulator>::write_lines(ring_.slot(slot), draws_in(block), first, out_) ==
                   kCoreOk;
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

    // Each curve's fate after the first pass (the ledger's): the lane blocks
    // to be done again have their sums cleared and are returned.
    std::vector<int> settle_fates()
    {
        std::vector<int> again = ledger_.settle();
        for (const int b : again) {
            if (ledger_.lanes_alone()) lane_stage_.keep(b);
            lane_stage_.clear(b);
        }
        return again;
    }

    // When the ledger weighs each curve as a call on it alone: the lanes of
    // the blocks done again that did not need it get their first pass's sums back.
    void restore_lanes(const std::vector<int>& again)
    {
        if (!ledger_.lanes_alone()) return;
        for (const int b : again)
            for (int l = 0; l < kLanes; ++l)
                if (!ledger_.lane_redone(b, l)) lane_stage_.restore_lane(b, l);
    }

    // Every curve, in curve order: its sums normalised into the outputs. An
    // accumulator whose outputs come in parts has them finished in parallel,
    // each part taking the curves in order: on many curves the sums over
    // curves are otherwise a long step for one thread.
    void finish_curves()
    {
        acc_.begin_finish();
        auto sums_of = [&](int i) { return CurveSums{i, lane_stage_.sums(i / kLanes), i % kLanes}; };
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

    const Setup& setup_;
    Accumulator& acc_;
    WeightLedger& ledger_;
    WorkerPool& pool_;
    LineSink& out_;
    CallControl* control_;
    const std::size_t stride_;          // doubles of terms per draw and lane block
    const DiagnosticsOutputs* diag_;    // null: no diagnostics
    long long progress_total_ = 0;      // the first pass's total draws as reported (0: M)

    const BlockPlan plan_;
    Ring ring_;
    DrawStage<DrawSource, Accumulator> draw_stage_;
    LaneStage<DrawSource, Accumulator> lane_stage_;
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
    // With a grid per curve each curve gets what a call on it alone gives it.
    LedgerOptions options = ledger_options(diag);
    options.lanes_alone = setup.x.per_curve || setup.y.per_curve;
    WeightLedger ledger(wc, setup.logr, setup.N, setup.M, options);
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
    WeightConstants wc(model.x.s2, model.y.s2, setup.x.n_kept(), setup.y.n_kept(), model.M);
    WorkerPool pool(std::max(1, options.threads));
    copy_curves(setup, pool);
    // Curves that lack some of the kept points, or have a grid of their
    // own, have constants of their own.
    std::vector<CountConstants> slots;
    if (setup.x.has_holes() || setup.y.has_holes() || setup.x.per_curve || setup.y.per_curve) {
        auto counts = [](const AxisSetup& s) {
            if (s.per_curve) return s.grids.count.data();
            return s.points.empty() ? nullptr : s.points.data();
        };
        slots = count_constants(model.x.s2, model.y.s2, setup.x.n_kept(), setup.y.n_kept(), model.M, setup.N,
                                setup.blocks, counts(setup.x), counts(setup.y));
        wc.slots = slots.data();
    }
    return body(static_cast<const Setup&>(setup), static_cast<const WeightConstants&>(wc), pool, lines);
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
