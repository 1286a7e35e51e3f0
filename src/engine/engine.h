// The engine that every core runs: the draws in blocks, each block's per-draw
// stage in parallel across draws, then the weights and the accumulation in
// parallel across lane blocks of curves, block after block; afterwards the few
// curves that need it are computed again, and every curve is normalised in
// curve order.
//
// A core supplies a draw source (how draw m becomes w and v) and an accumulator
// (what is summed per curve and how it is normalised); contract.h states and
// checks what each must offer. Every per-curve sum gets
// its terms in draw order and every output its curves in curve order, so the
// results do not depend on the number of threads; the draws' lines are written
// in draw order after each block.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

#include "engine/aligned.h"
#include "engine/contract.h"
#include "engine/draw.h"
#include "engine/kernels/lanes.h"
#include "engine/setup.h"
#include "engine/weights.h"
#include "engine/workers.h"

namespace warpmc {

// Draws per block: enough to keep every thread busy in the per-draw stage, and
// at least `least` (an accumulator with little work per draw asks for more, to
// pay for the two parallel steps of a block). The results do not depend on it.
inline int draws_per_block(int M, int threads, int least = 32)
{
    return std::max(1, std::min(M, std::max(least, 4 * threads)));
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
// of its tasks whether to stop (then the remaining tasks are skipped and the
// run returns kCoreInterrupted, the lines of the blocks staged so far
// written), and told the progress after each block of draws.
template <class DrawSource, class Accumulator>
class TwoPassRun {
    static_assert(check_draw_source<DrawSource>() && check_accumulator<Accumulator>());
    using Stats = typename Accumulator::Stats;

public:
    TwoPassRun(const Setup& setup, const WeightConstants& wc, const DrawSource& source, Accumulator& acc,
               WorkerPool& pool, LineSink& out, double memory_limit, CallControl* control = nullptr,
               const DiagnosticsOutputs* diag = nullptr, int least_per_block = 32)
        : setup_(setup), wc_(wc), source_(source), acc_(acc), pool_(pool), out_(out), control_(control),
          per_block_(draws_per_block(setup.M, pool.threads(), least_per_block)), block_size_(acc.block_size()),
          diag_(diag), diagnostics_(0, setup.M)
    {
        const std::size_t blocks = static_cast<std::size_t>(setup.blocks);
        const double sums_bytes = static_cast<double>(blocks) * static_cast<double>(block_size_) * sizeof(double) +
                                  (diag ? WeightDiagnostics::bytes(setup.blocks, setup.M) : 0.0);
        if (memory_limit > 0 && sums_bytes > memory_limit) throw std::bad_alloc();
        if (diag) diagnostics_ = WeightDiagnostics(setup.blocks, setup.M);
        draws_.resize(static_cast<std::size_t>(per_block_));
        stats_.resize(draws_.size());
        for (std::size_t k = 0; k < draws_.size(); ++k) {
            init_draw(setup, draws_[k]);
            acc.init(stats_[k]);
        }
        // Each block's sums start on a cache line: blocks belong to different threads.
        sums_ = AlignedDoubles(blocks * block_size_);
        survey_.resize(blocks);
        online_.assign(blocks, LaneOnline(wc.linear_in_range));
        fate_.assign(blocks * kLanes, CurveFate::LeftOut);
        redo_lik_.resize(blocks);
        redone_.assign(blocks, 0);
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

    // One pass over the draws in blocks, for the lane blocks in `which`: the
    // block's per-draw stage, its lines (first pass), then its weights and sums.
    int over_draws(Pass pass, const std::vector<int>& which)
    {
        const bool first = pass == Pass::First;
        // The second pass's draws count after the first's.
        const long long before = first ? 0 : setup_.M, total = first ? setup_.M : 2LL * setup_.M;
        for (int m0 = 0; m0 < setup_.M; m0 += per_block_) {
            const int count = std::min(per_block_, setup_.M - m0);
            if (stop_asked(0)) return kCoreInterrupted;
            stage_draws(m0, count, first);
            if (stopping_.load()) return kCoreInterrupted;
            if (write_lines(count, first) != kCoreOk) return kCoreFailed;
            weigh_and_accumulate(pass, which, count);
            if (stopping_.load()) return kCoreInterrupted;
            // Between blocks of draws, on the calling thread: where a run can
            // be watched or stopped without touching any result.
            if (control_) control_->progress(before + m0 + count, total);
        }
        return kCoreOk;
    }

    // Whether to stop: thread 0, the calling thread, asks the control (before
    // each block and each of its tasks); every thread then skips its
    // remaining tasks.
    bool stop_asked(int thread)
    {
        if (thread == 0 && control_ && !stopping_.load(std::memory_order_relaxed) && control_->stop_requested())
            stopping_.store(true, std::memory_order_relaxed);
        return stopping_.load(std::memory_order_relaxed);
    }

    // Draws m0 .. m0 + count - 1: the random effects, the per-draw stage and
    // the accumulator's statistics, in parallel across draws.
    void stage_draws(int m0, int count, bool write)
    {
        pool_.run(count, [&](int k, int thread) {
            if (stop_asked(thread)) return;
            Draw& draw = draws_[static_cast<std::size_t>(k)];
            draw.m = m0 + k;
            source_.make(m0 + k, draw.w, draw.v);
            if (run_draw_stage(setup_, draw, write) == kCoreOk) acc_.prepare(draw, stats_[static_cast<std::size_t>(k)]);
        });
    }

    // The draws' lines in draw order (first pass only); stops at a failed draw.
    int write_lines(int count, bool first)
    {
        for (int k = 0; k < count; ++k) {
            Draw& draw = draws_[static_cast<std::size_t>(k)];
            if (first) draw.lines.drain_to(out_);
            if (draw.status != kCoreOk) {
                out_.flush();
                return kCoreFailed;
            }
        }
        if (first) out_.flush();
        return kCoreOk;
    }

    // Each lane block in `which`, in parallel: per draw, in draw order, its
    // residual sums, its weights (the first pass surveys them and weighs each
    // curve on its current scale; the second weighs with the final scales) and
    // the accumulator's sums.
    void weigh_and_accumulate(Pass pass, const std::vector<int>& which, int count)
    {
        pool_.run(static_cast<int>(which.size()), [&](int task, int thread) {
            if (stop_asked(thread)) return;
            const int b = which[static_cast<std::size_t>(task)];
            const std::size_t bz = static_cast<std::size_t>(b);
            const LaneBlock block{sums_.data() + bz * block_size_, b, thread};
            const double* xb = setup_.x.block_values(b);
            const double* yb = setup_.y.block_values(b);
            const int nx = setup_.x.n_kept(), ny = setup_.y.n_kept();
            LaneSurvey& sv = survey_[bz];
            double rssx[2][kLanes], rssy[2][kLanes], linear[kLanes], lw[kLanes], omega[kLanes];
            for (int k = 0; k < count; k += 2) {
                // Residual sums of two draws side by side, then each draw in
                // turn, in draw order.
                const int pair = std::min(2, count - k);
                const Draw& d0 = draws_[static_cast<std::size_t>(k)];
                if (pair == 2) {
                    const Draw& d1 = draws_[static_cast<std::size_t>(k) + 1];
                    lane_rss_pair(xb, d0.x.mu.data(), d1.x.mu.data(), nx, rssx[0], rssx[1]);
                    lane_rss_pair(yb, d0.y.mu.data(), d1.y.mu.data(), ny, rssy[0], rssy[1]);
                } else {
                    lane_rss(xb, d0.x.mu.data(), nx, rssx[0]);
                    lane_rss(yb, d0.y.mu.data(), ny, rssy[0]);
                }
                for (int q = 0; q < pair; ++q) {
                    const std::size_t kq = static_cast<std::size_t>(k + q);
                    switch (pass) {
                    case Pass::First:
                        survey_weights(wc_, rssx[q], rssy[q], linear, lw, sv);
                        if (diag_) diagnostics_.add(b, lw);
                        online_weights(wc_, lw, linear, sv, omega, online_[bz], block.sums, block_size_ / kLanes);
                        break;
                    case Pass::Second:
                        final_weights(wc_, rssx[q], rssy[q], &fate_[bz * kLanes], sv.lwmax, omega,
                                      redo_lik_[bz].lik);
                        break;
                    }
                    acc_.accumulate(block, draws_[kq], stats_[kq], LaneWeights{omega, rssx[q], rssy[q], wc_.inv_m});
                }
            }
        });
    }

    // Each curve's fate after the first pass. A block is done, unless a curve's
    // scale in the first pass is not its fate (a linear curve whose likelihood
    // ended out of range, a curve carried to the log scale that keeps its
    // linear weights after all); then its sums are cleared and it is returned,
    // to be done again.
    std::vector<int> settle_fates()
    {
        std::vector<int> again;
        for (int b = 0; b < setup_.blocks; ++b) {
            const std::size_t bz = static_cast<std::size_t>(b);
            bool needed = false;
            for (int l = 0; l < lanes_of(b); ++l) {
                const CurveFate f = curve_fate(wc_, survey_[bz], l);
                fate_[bz * kLanes + static_cast<std::size_t>(l)] = f;
                if (f == CurveFate::LeftOut) continue;
                needed = needed || online_[bz].log[l] != (f == CurveFate::Rescaled);
            }
            if (needed) {
                std::fill(sums_.data() + bz * block_size_, sums_.data() + (bz + 1) * block_size_, 0.0);
                again.push_back(b);
                redone_[bz] = 1;
            }
        }
        return again;
    }

    // Curve i's fate, normaliser and likelihood, from the pass that gave its sums.
    CurveResult curve_result(std::size_t b, int lane) const
    {
        CurveResult r;
        r.fate = fate_[b * kLanes + static_cast<std::size_t>(lane)];
        r.lwmax = survey_[b].lwmax[lane];
        if (redone_[b]) {
            r.norm = redo_lik_[b].lik[lane];
            r.lik = r.fate == CurveFate::Rescaled ? rescaled_likelihood(survey_[b].lwmax[lane], r.norm) : r.norm;
        } else if (online_[b].log[lane]) {
            if (r.fate != CurveFate::LeftOut) r.fate = CurveFate::Rescaled;
            r.norm = online_[b].lik[lane];
            r.lik = rescaled_likelihood(online_[b].shift[lane], r.norm);
        } else {
            r.norm = r.lik = online_[b].lik[lane];
        }
        return r;
    }

    // Every curve, in curve order: its sums normalised into the outputs.
    void finish_curves()
    {
        acc_.begin_finish();
        if (diag_) diagnostics_.begin(*diag_);
        for (int i = 0; i < setup_.N; ++i) {
            const std::size_t b = static_cast<std::size_t>(i / kLanes);
            const int lane = i % kLanes;
            // What else is known of a curve (its weights' survey, its fate)
            // is at hand here too, for any per-curve output.
            const CurveResult r = curve_result(b, lane);
            acc_.finish_curve(CurveSums{i, sums_.data() + b * block_size_, lane}, r);
            if (diag_) diagnostics_.write_curve(*diag_, i, r, survey_[b].linear(lane, wc_));
        }
        if (diag_) diagnostics_.finish(*diag_);
    }

    // The curves of block b that exist (the last block may be partial).
    int lanes_of(int b) const { return std::min(kLanes, setup_.N - b * kLanes); }

    const Setup& setup_;
    const WeightConstants& wc_;
    const DrawSource& source_;
    Accumulator& acc_;
    WorkerPool& pool_;
    LineSink& out_;
    CallControl* control_;
    std::atomic<bool> stopping_{false};  // the control asked to stop
    const int per_block_;
    const std::size_t block_size_;
    const DiagnosticsOutputs* diag_;    // null: no diagnostics

    std::vector<Draw> draws_;           // one block of draws
    std::vector<Stats> stats_;          // the accumulator's statistics of each
    AlignedDoubles sums_;               // per lane block: block_size_ doubles
    std::vector<LaneSurvey> survey_;    // per lane block: the weights' survey
    std::vector<LaneOnline> online_;    // per lane block: the first pass's scales
    std::vector<CurveFate> fate_;       // per curve slot, after the first pass
    std::vector<LaneLik> redo_lik_;     // per lane block: the second pass's likelihoods
    std::vector<char> redone_;          // per lane block: done again in the second pass
    WeightDiagnostics diagnostics_;     // per lane block, with diag_ only
};

// Runs both passes and finishes every curve; kCoreFailed when a draw failed in
// the first pass (its line written; the outputs then incomplete),
// kCoreInterrupted when the control asked to stop. `diag`, if given, receives
// the diagnostics of the weights.
template <class DrawSource, class Accumulator>
int run_draws(const Setup& setup, const WeightConstants& wc, const DrawSource& source, Accumulator& acc,
              WorkerPool& pool, LineSink& out, double memory_limit, CallControl* control = nullptr,
              const DiagnosticsOutputs* diag = nullptr, int least_per_block = 32)
{
    return TwoPassRun<DrawSource, Accumulator>(setup, wc, source, acc, pool, out, memory_limit, control, diag,
                                               least_per_block)
        .run();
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
    if (build_setup(model, lines, setup) != kCoreOk) {
        lines.flush();
        return kCoreFailed;
    }
    const WeightConstants wc(model.x.s2, model.y.s2, setup.x.n_kept(), setup.y.n_kept(), model.M);
    WorkerPool pool(std::max(1, options.threads));
    return body(static_cast<const Setup&>(setup), wc, pool, lines);
}

// The whole of a core: the setup, then the draws. make_draws(setup) gives the
// draw source and make_accumulator(setup, threads) the accumulator; `diag`, if
// given, receives the diagnostics of the weights. This is the one entry the
// cores call (the aggregated summation mode has its own, engine/aggregate.h).
template <class MakeDraws, class MakeAccumulator>
int run_core(const CurveModel& model, const RunOptions& options, MakeDraws make_draws,
             MakeAccumulator make_accumulator, const DiagnosticsOutputs* diag = nullptr)
{
    return with_setup(model, options, [&](const Setup& setup, const WeightConstants& wc, WorkerPool& pool,
                                          LineSink& lines) {
        auto acc = make_accumulator(setup, pool.threads());
        const auto draws = make_draws(setup);
        return run_draws(setup, wc, draws, acc, pool, lines, options.memory_limit, options.control, diag);
    });
}

}  // namespace warpmc
