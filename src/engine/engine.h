// The engine that every core runs: the draws in blocks, each block's per-draw
// stage in parallel across draws, then the weights and the accumulation in
// parallel across lane blocks of curves, block after block; afterwards the few
// curves that need it are computed again, and every curve is normalised in
// curve order.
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

#include "engine/aligned.h"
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

// DrawModel: void make(int m, std::vector<double>& w, std::vector<double>& v) const.
// Accumulator: Stats, init(Stats&), prepare(const Draw&, Stats&), block_size(),
//   accumulate(sums, block, draw, stats, omega, rssx, rssy, invM, thread),
//   begin_finish(), finish_curve(i, sums, lane, CurveResult).
//
// The first pass runs every draw's stage (writing the lines, stopping at a
// failing draw), surveys the weights of every curve and accumulates, each
// curve on its scale (weights.h). A lane block with a curve whose scale turns
// out not to be its fate is done again in a second pass, with each curve's
// final weights, its draws computed again, silently.
template <class DrawModel, class Accumulator>
int run_draws(const Setup& setup, const WeightConstants& wc, const DrawModel& model, Accumulator& acc,
              WorkerPool& pool, LineSink& out, double memory_limit, int least_per_block = 32)
{
    using Stats = typename Accumulator::Stats;
    const int M = setup.M, N = setup.N, blocks = setup.blocks;
    const int per_block = draws_per_block(M, pool.threads(), least_per_block);
    const std::size_t block_size = acc.block_size();
    const std::size_t elements = block_size / kLanes;
    const double sums_bytes = static_cast<double>(blocks) * static_cast<double>(block_size) * sizeof(double);
    if (memory_limit > 0 && sums_bytes > memory_limit) throw std::bad_alloc();

    std::vector<Draw> draws(static_cast<std::size_t>(per_block));
    std::vector<Stats> stats(draws.size());
    for (std::size_t k = 0; k < draws.size(); ++k) {
        init_draw(setup, draws[k]);
        acc.init(stats[k]);
    }
    // Each block's sums start on a cache line: blocks belong to different threads.
    AlignedDoubles sums(static_cast<std::size_t>(blocks) * block_size);
    std::vector<LaneSurvey> survey(static_cast<std::size_t>(blocks));
    std::vector<LaneOnline> online(static_cast<std::size_t>(blocks), LaneOnline(wc.linear_in_range));
    std::vector<CurveFate> fate(static_cast<std::size_t>(blocks) * kLanes, CurveFate::LeftOut);
    std::vector<LaneLik> redo_lik(static_cast<std::size_t>(blocks));
    const double invM = wc.inv_m;

    // The curves of block b that exist (the last block may be partial).
    auto lanes_of = [&](int b) { return std::min(kLanes, N - b * kLanes); };

    // What the lane blocks do with one block of draws.
    enum class Step { SurveyAndAccumulate, Final };
    auto run_blocks = [&](const std::vector<int>& which, int count, Step step) {
        pool.run(static_cast<int>(which.size()), [&](int task, int thread) {
            const int b = which[static_cast<std::size_t>(task)];
            const std::size_t bz = static_cast<std::size_t>(b);
            double* S = sums.data() + bz * block_size;
            const double* xb = setup.x.block_values(b);
            const double* yb = setup.y.block_values(b);
            const int nx = setup.x.n_kept(), ny = setup.y.n_kept();
            LaneSurvey& sv = survey[bz];
            double rssx[2][kLanes], rssy[2][kLanes], linear[kLanes], lw[kLanes], omega[kLanes];
            for (int k = 0; k < count; k += 2) {
                // Residual sums of two draws side by side, then each draw in
                // turn, in draw order.
                const int pair = std::min(2, count - k);
                const Draw& d0 = draws[static_cast<std::size_t>(k)];
                if (pair == 2) {
                    const Draw& d1 = draws[static_cast<std::size_t>(k) + 1];
                    lane_rss_pair(xb, d0.x.mu.data(), d1.x.mu.data(), nx, rssx[0], rssx[1]);
                    lane_rss_pair(yb, d0.y.mu.data(), d1.y.mu.data(), ny, rssy[0], rssy[1]);
                } else {
                    lane_rss(xb, d0.x.mu.data(), nx, rssx[0]);
                    lane_rss(yb, d0.y.mu.data(), ny, rssy[0]);
                }
                for (int q = 0; q < pair; ++q) {
                    const std::size_t kq = static_cast<std::size_t>(k + q);
                    switch (step) {
                    case Step::SurveyAndAccumulate:
                        survey_weights(wc, rssx[q], rssy[q], linear, lw, sv);
                        online_weights(wc, lw, linear, sv, omega, online[bz], S, elements);
                        break;
                    case Step::Final:
                        final_weights(wc, rssx[q], rssy[q], &fate[bz * kLanes], sv.lwmax, omega, redo_lik[bz].lik);
                        break;
                    }
                    acc.accumulate(S, b, draws[kq], stats[kq], omega, rssx[q], rssy[q], invM, thread);
                }
            }
        });
    };

    // One pass over the draws for the lane blocks in `which`.
    auto pass = [&](bool first, const std::vector<int>& which) {
        for (int m0 = 0; m0 < M; m0 += per_block) {
            const int count = std::min(per_block, M - m0);
            pool.run(count, [&](int k, int) {
                Draw& draw = draws[static_cast<std::size_t>(k)];
                draw.m = m0 + k;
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

            run_blocks(which, count, first ? Step::SurveyAndAccumulate : Step::Final);
        }
        return kCoreOk;
    };

    std::vector<int> all(static_cast<std::size_t>(blocks));
    for (int b = 0; b < blocks; ++b) all[static_cast<std::size_t>(b)] = b;
    if (pass(true, all) != kCoreOk) return kCoreFailed;

    // Each curve's fate. A block is done, unless a curve's scale in the first
    // pass is not its fate (a linear curve whose likelihood ended out of range,
    // a curve carried to the log scale that keeps its linear weights after
    // all); then it is done again.
    std::vector<int> again;
    std::vector<char> redone(static_cast<std::size_t>(blocks), 0);
    for (int b = 0; b < blocks; ++b) {
        const std::size_t bz = static_cast<std::size_t>(b);
        bool needed = false;
        for (int l = 0; l < lanes_of(b); ++l) {
            const CurveFate f = curve_fate(wc, survey[bz], l);
            fate[bz * kLanes + static_cast<std::size_t>(l)] = f;
            if (f == CurveFate::LeftOut) continue;
            needed = needed || online[bz].log[l] != (f == CurveFate::Rescaled);
        }
        if (needed) {
            std::fill(sums.data() + bz * block_size, sums.data() + (bz + 1) * block_size, 0.0);
            again.push_back(b);
            redone[bz] = 1;
        }
    }
    // The same draws again; they cannot fail now.
    if (!again.empty()) pass(false, again);

    acc.begin_finish();
    for (int i = 0; i < N; ++i) {
        const std::size_t b = static_cast<std::size_t>(i / kLanes);
        const int lane = i % kLanes;
        CurveResult r;
        r.fate = fate[b * kLanes + static_cast<std::size_t>(lane)];
        r.lwmax = survey[b].lwmax[lane];
        if (redone[b]) {
            r.norm = redo_lik[b].lik[lane];
            r.lik = r.fate == CurveFate::Rescaled ? rescaled_likelihood(survey[b].lwmax[lane], r.norm) : r.norm;
        } else if (online[b].log[lane]) {
            if (r.fate != CurveFate::LeftOut) r.fate = CurveFate::Rescaled;
            r.norm = online[b].lik[lane];
            r.lik = rescaled_likelihood(online[b].shift[lane], r.norm);
        } else {
            r.norm = r.lik = online[b].lik[lane];
        }
        acc.finish_curve(i, sums.data() + b * block_size, lane, r);
    }
    return kCoreOk;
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
// draw model and make_accumulator(setup, threads) the accumulator.
template <class MakeDraws, class MakeAccumulator>
int run_core(const CurveModel& model, const RunOptions& options, MakeDraws make_draws,
             MakeAccumulator make_accumulator)
{
    return with_setup(model, options, [&](const Setup& setup, const WeightConstants& wc, WorkerPool& pool,
                                          LineSink& lines) {
        auto acc = make_accumulator(setup, pool.threads());
        const auto draws = make_draws(setup);
        return run_draws(setup, wc, draws, acc, pool, lines, options.memory_limit);
    });
}

}  // namespace warpmc
