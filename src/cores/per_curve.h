// Draws of each curve pair's own: pair i has M draws of its own (for example
// from a proposal near its posterior), on the shared grid or on time points
// of its own (curves of different lengths, missing values), so no draw's
// warped grid and design is shared between pairs. (Shared draws on grids of
// each pair's own share each draw's warping: they run in the shared-draw
// engine, cores.cpp.) Each pair is then a
// call of one pair on its own data, grids, draws and ratios, run by the
// engine on one thread; the pairs are
// spread over the threads in waves, and each wave's results are taken in
// curve order on the calling thread: its lines (as one-pair calls in curve
// order write them), its per-curve outputs, its share in the sums and in the
// diagnostics' totals. Each pair's run gives the same bits whatever thread
// runs it, so the results do not depend on the number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/model.h"
#include "engine/setup.h"
#include "engine/weights.h"
#include "engine/workers.h"
#include "io/line_sink.h"

namespace warpmc {

// Pair i's data as a call of one pair: its rows of X and Y, its grids (its
// rows of S and T where each curve has its own), its column of the ratios.
// (Where its draws are is the caller's business.)
class PairModel {
public:
    explicit PairModel(const CurveModel& model) : all_(model) {}

    // The model of pair i alone, valid until the next call.
    const CurveModel& of(int i)
    {
        one_ = all_;
        one_.N = 1;
        one_.x.curves = row(all_.x.curves, all_.x.n, all_.N, i, x_);
        one_.y.curves = row(all_.y.curves, all_.y.n, all_.N, i, y_);
        if (all_.x.grid_rows > 0) {
            one_.x.grid = row(all_.x.grid, all_.x.n, all_.N, i, sx_);
            one_.x.grid_rows = 0;
        }
        if (all_.y.grid_rows > 0) {
            one_.y.grid = row(all_.y.grid, all_.y.n, all_.N, i, sy_);
            one_.y.grid_rows = 0;
        }
        if (all_.LogR) {
            one_.LogR = all_.LogR + (all_.logr_columns == 1 ? 0 : static_cast<std::ptrdiff_t>(i) * all_.M);
            one_.logr_columns = 1;
        }
        return one_;
    }

private:
    // Row i of an N x n array.
    static const double* row(const double* a, int n, int N, int i, std::vector<double>& to)
    {
        to.resize(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) to[static_cast<std::size_t>(j)] = a[i + static_cast<std::ptrdiff_t>(j) * N];
        return to.empty() ? nullptr : to.data();
    }

    const CurveModel& all_;
    CurveModel one_;
    std::vector<double> x_, y_, sx_, sy_;
};

// The control of the pairs' runs: the run on the calling thread asks the
// call's control whether to stop (on that thread only, as the control
// requires) and keeps the answer, which the runs on the other threads read;
// the progress is told between waves.
class PairControl final : public CallControl {
public:
    PairControl(CallControl* call, std::atomic<bool>& stop) : call_(call), stop_(&stop) {}
    bool stop_requested() override
    {
        if (call_ && !stop_->load(std::memory_order_relaxed) && call_->stop_requested())
            stop_->store(true, std::memory_order_relaxed);
        return stop_->load(std::memory_order_relaxed);
    }
    void progress(long long, long long) override {}

private:
    CallControl* call_;  // null on the other threads
    std::atomic<bool>* stop_;
};

// Pairs run together in one wave: enough to keep every thread busy while the
// others' pairs finish, few enough that the lines kept for the wave (two per
// draw and pair, 26 bytes, unless quiet) stay small: about a million draws.
inline int pairs_per_wave(int threads, int M)
{
    const long long most = 4LL * threads, lines_room = (1LL << 20) / std::max(1, M);
    return static_cast<int>(std::max<long long>(threads, std::min(most, lines_room)));
}

// Runs every pair of `model`: run_pair(i, slot, pair_model, pair_options,
// pair_diagnostics) on a worker thread (slot in [0, pairs_per_wave)) returns
// the pair's core result; take_pair(i, slot) on the calling thread, in curve
// order, takes a pair's results after its run succeeded. The diagnostics, if
// asked for, get each pair's fields at its position and the totals
//   total_loglik = sum over counted pairs of loglik(i),
//   total_loglik_se = sqrt(sum over counted pairs of loglik_se(i)^2),
// the pairs' draws being independent; with `shared_draws` (grids of the
// pairs' own, draws shared) the pairs' errors are correlated, and the total's
// error is the batch-means estimate of the shared draws (weights.h) from the
// pairs' batch values added in curve order, as one call on all pairs forms
// it. Returns kCoreOk, the first failing
// pair's result (the lines of the pairs before it and its own written), or
// kCoreInterrupted when the control asked to stop (asked by the pairs' runs
// on the calling thread and between waves).
template <class RunPair, class TakePair>
int run_pairs(const CurveModel& model, const RunOptions& options, const DiagnosticsOutputs* diag, bool shared_draws,
              RunPair run_pair, TakePair take_pair)
{
    StdoutSink stdout_sink;
    LineSink& lines = options.out ? *options.out : stdout_sink;
    const int N = model.N;
    WorkerPool pool(std::max(1, options.threads));
    const int wave = pairs_per_wave(pool.threads(), model.M);
    struct Slot {
        BufferSink lines;
        int status = kCoreOk;
        double totals[2] = {0.0, 0.0};
        double batch_z[kDiagnosticBatches] = {};
        DiagnosticsOutputs diag;
    };
    std::vector<double> batch_z(kDiagnosticBatches, 0.0);
    std::vector<Slot> slots(static_cast<std::size_t>(std::min(wave, std::max(N, 1))));
    std::vector<PairModel> models(pool.threads(), PairModel(model));
    RunOptions pair_options = options;
    pair_options.threads = 1;
    pair_options.sums = SumsMode::Exact;
    std::atomic<bool> stop{false};
    PairControl calling(options.control, stop), others(nullptr, stop);
    if (options.memory_limit > 0) pair_options.memory_limit = options.memory_limit / pool.threads();
    // With shared grids every pair's setup is the same but for its curves and
    // ratios: built once here and copied by the pairs. Where it fails, each
    // pair builds its own and fails with its line, as a one-pair call does.
    Setup tables;
    NullSink quiet;
    if (!model.grids_per_curve() && build_setup(model, quiet, tables) == kCoreOk) pair_options.tables = &tables;
    double total = 0.0, variance = 0.0;
    for (int first = 0; first < N; first += wave) {
        const int count = std::min(wave, N - first);
        pool.run(count, [&](int k, int thread) {
            const int i = first + k;
            Slot& slot = slots[static_cast<std::size_t>(k)];
            slot.lines.clear();
            slot.lines.drop_values(!lines.keeps_values());
            RunOptions o = pair_options;
            o.out = &slot.lines;
            o.control = options.control ? (thread == 0 ? &calling : &others) : nullptr;
            const DiagnosticsOutputs* d = nullptr;
            if (diag) {
                slot.diag = DiagnosticsOutputs{diag->loglik + i,  diag->ess + i,      diag->max_weight + i,
                                               diag->loglik_se + i, diag->counted + i, diag->exact + i,
                                               &slot.totals[0],   &slot.totals[1],
                                               diag->pareto_k ? diag->pareto_k + i : nullptr, nullptr};
                if (shared_draws) {
                    std::fill(slot.batch_z, slot.batch_z + kDiagnosticBatches, 0.0);
                    slot.diag.batch_z = slot.batch_z;
                }
                d = &slot.diag;
            }
            slot.status = run_pair(i, k, models[static_cast<std::size_t>(thread)].of(i), o, d);
        });
        for (int k = 0; k < count; ++k) {
            Slot& slot = slots[static_cast<std::size_t>(k)];
            slot.lines.drain_to(lines);
            // A failed pair ends the call after its lines; an interrupted
            // one (its lines so far written) too, as an interrupted call.
            if (slot.status != kCoreOk) {
                lines.flush();
                return slot.status;
            }
            const int i = first + k;
            take_pair(i, k);
            if (diag && diag->counted[i]) {
                total = diag->loglik[i] + total;
                variance = diag->loglik_se[i] * diag->loglik_se[i] + variance;
            }
            if (diag && shared_draws)
                for (int b = 0; b < kDiagnosticBatches; ++b)
                    batch_z[static_cast<std::size_t>(b)] = slot.batch_z[b] + batch_z[static_cast<std::size_t>(b)];
        }
        lines.flush();
        if (options.control) {
            options.control->progress(static_cast<long long>(first + count) * model.M,
                                      static_cast<long long>(N) * model.M);
            if (first + count < N && calling.stop_requested()) return kCoreInterrupted;
        }
    }
    if (diag) {
        *diag->total_loglik = total;
        *diag->total_loglik_se = shared_draws ? loglik_total_se(batch_z.data(), model.M) : std::sqrt(variance);
    }
    return kCoreOk;
}

}  // namespace warpmc
