// The engine that every core runs: the draws in blocks, each block's per-draw
// stage in parallel across draws, then the weights and the accumulation in
// parallel across lane blocks of curves, block after block; afterwards the
// curves whose linear weights left the normal range are recomputed on the log
// scale, and every curve is normalised in curve order.
//
// A core supplies a draw model (how draw m becomes w and v) and an accumulator
// (what is summed per curve and how it is normalised). Every per-curve sum gets
// its terms in draw order and every output its curves in curve order, so the
// results do not depend on the number of threads; the draws' lines are written
// in draw order after each block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "mcsums_full/draw.h"
#include "mcsums_full/lanes.h"
#include "mcsums_full/setup.h"
#include "mcsums_full/weights.h"
#include "mcsums_full/workers.h"

namespace warpmc {

// Draws per block: enough to keep every thread busy in the per-draw stage.
inline int draws_per_block(int M, int threads) { return std::max(1, std::min(M, std::max(32, 4 * threads))); }

// DrawModel: void make(int m, std::vector<double>& w, std::vector<double>& v) const.
// Accumulator: Stats, init(Stats&), prepare(const Draw&, Stats&), block_size(),
//   accumulate(sums, block, draw, stats, omega, rssx, rssy, invM, thread),
//   begin_finish(), finish_curve(i, sums, lane, CurveResult).
template <class DrawModel, class Accumulator>
int run_draws(const Setup& setup, const WeightConstants& wc, const DrawModel& model, Accumulator& acc,
              WorkerPool& pool, LineSink& out, double memory_limit)
{
    using Stats = typename Accumulator::Stats;
    const int M = setup.M, N = setup.N, blocks = setup.blocks;
    const int per_block = draws_per_block(M, pool.threads());
    std::vector<Draw> draws(static_cast<std::size_t>(per_block));
    std::vector<Stats> stats(draws.size());
    for (std::size_t k = 0; k < draws.size(); ++k) {
        init_draw(setup, draws[k]);
        acc.init(stats[k]);
    }
    const std::size_t block_size = acc.block_size();
    // The per-curve sums, twice over if every curve must be recomputed.
    const double sums_bytes = 2.0 * static_cast<double>(blocks) * static_cast<double>(block_size) * sizeof(double);
    if (memory_limit > 0 && sums_bytes > memory_limit) throw std::bad_alloc();

    // One pass over all draws: per-draw stage, then accumulation into `sums` for
    // the lane blocks listed in `which`. The first pass writes the lines and
    // stops at a failing draw; the second recomputes the same draws silently.
    auto pass = [&](bool first, const std::vector<int>& which, std::vector<double>& sums,
                    std::vector<LaneWeights>& state) {
        for (int m0 = 0; m0 < M; m0 += per_block) {
            const int count = std::min(per_block, M - m0);
            pool.run(count, [&](int k, int) {
                Draw& draw = draws[static_cast<std::size_t>(k)];
                model.make(m0 + k, draw.w, draw.v);
                if (run_draw_stage(setup, draw, first) == kCoreOk) acc.prepare(draw, stats[static_cast<std::size_t>(k)]);
            });
            for (int k = 0; k < count; ++k) {
                Draw& draw = draws[static_cast<std::size_t>(k)];
                if (first) draw.lines.drain_to(out);
                if (draw.status != kCoreOk) {
                    out.flush();
                    return kCoreFailed;
                }
            }
            if (first) out.flush();
            pool.run(static_cast<int>(which.size()), [&](int task, int thread) {
                const int b = which[static_cast<std::size_t>(task)];
                double* S = sums.data() + static_cast<std::size_t>(task) * block_size;
                LaneWeights& lw = state[static_cast<std::size_t>(task)];
                double rssx[kLanes], rssy[kLanes], omega[kLanes];
                for (int k = 0; k < count; ++k) {
                    const Draw& draw = draws[static_cast<std::size_t>(k)];
                    lane_rss(setup.x.block_values(b), draw.x.mu.data(), setup.x.n_kept(), rssx);
                    lane_rss(setup.y.block_values(b), draw.y.mu.data(), setup.y.n_kept(), rssy);
                    if (first) linear_weights(wc, rssx, rssy, omega, lw);
                    else shifted_weights(wc, rssx, rssy, lw.lwmax, omega, lw.lik);
                    acc.accumulate(S, b, draw, stats[static_cast<std::size_t>(k)], omega, rssx, rssy, wc.inv_m, thread);
                }
            });
        }
        return kCoreOk;
    };

    std::vector<int> all(static_cast<std::size_t>(blocks));
    for (int b = 0; b < blocks; ++b) all[static_cast<std::size_t>(b)] = b;
    std::vector<double> sums(static_cast<std::size_t>(blocks) * block_size, 0.0);
    std::vector<LaneWeights> state(static_cast<std::size_t>(blocks));
    if (pass(true, all, sums, state) != kCoreOk) return kCoreFailed;

    std::vector<CurveFate> fate(static_cast<std::size_t>(N));
    std::vector<int> rescaled;  // lane blocks holding a curve to recompute
    std::vector<int> slot(static_cast<std::size_t>(blocks), -1);
    for (int i = 0; i < N; ++i) {
        const int b = i / kLanes;
        fate[static_cast<std::size_t>(i)] = curve_fate(wc, state[static_cast<std::size_t>(b)], i % kLanes);
        if (fate[static_cast<std::size_t>(i)] == CurveFate::Rescaled && slot[static_cast<std::size_t>(b)] < 0) {
            slot[static_cast<std::size_t>(b)] = static_cast<int>(rescaled.size());
            rescaled.push_back(b);
        }
    }
    std::vector<double> sums2;
    std::vector<LaneWeights> state2;
    if (!rescaled.empty()) {
        sums2.assign(rescaled.size() * block_size, 0.0);
        state2.resize(rescaled.size());
        for (std::size_t t = 0; t < rescaled.size(); ++t) {
            const LaneWeights& from = state[static_cast<std::size_t>(rescaled[t])];
            std::copy(from.lwmax, from.lwmax + kLanes, state2[t].lwmax);
        }
        pass(false, rescaled, sums2, state2);
    }

    acc.begin_finish();
    for (int i = 0; i < N; ++i) {
        const int b = i / kLanes, lane = i % kLanes;
        CurveResult r;
        r.fate = fate[static_cast<std::size_t>(i)];
        const double* S = sums.data() + static_cast<std::size_t>(b) * block_size;
        if (r.fate == CurveFate::Linear) {
            r.norm = state[static_cast<std::size_t>(b)].lik[lane];
            r.lik = r.norm;
        } else if (r.fate == CurveFate::Rescaled) {
            const std::size_t t = static_cast<std::size_t>(slot[static_cast<std::size_t>(b)]);
            S = sums2.data() + t * block_size;
            r.norm = state2[t].lik[lane];
            r.lik = rescaled_likelihood(state2[t].lwmax[lane], r.norm);
        }
        acc.finish_curve(i, S, lane, r);
    }
    return kCoreOk;
}

// The whole of a core: the setup (a failure there returns at once, its line
// written), then the draws. make_draws(setup) gives the draw model and
// make_accumulator(setup, threads) the accumulator.
template <class MakeDraws, class MakeAccumulator>
int run_core(const CurveModel& model, const RunOptions& options, MakeDraws make_draws,
             MakeAccumulator make_accumulator)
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
    auto acc = make_accumulator(setup, pool.threads());
    const auto draws = make_draws(setup);
    return run_draws(setup, wc, draws, acc, pool, lines, options.memory_limit);
}

}  // namespace warpmc
