// The aggregated summation mode of the summed models.
//
// Outputs 1 to 14 are sums over the curves of weighted means over the draws:
// sum over i of (sum over m of omega(m, i) s(m, i) / M) / L(i). By linearity
// they are sums over the draws of the draw's quantities weighted by the
// curves' normalised weights wt(m, i) = omega(m, i) / (M L(i)), aggregated per
// draw:
//   a(m)  = sum over i of wt(m, i),
//   Xa(m) = sum over i of wt(m, i) x_i    (the kept X values of curve i),
//   and Ya(m) likewise,
// so that a draw-constant statistic s(m) contributes a(m) s(m) and a residual
// projection B'(x_i - f) contributes B'(Xa(m) - a(m) f). Only the curves whose
// sums count take part, in curve order. Where the curves lack some points of
// the grid (AxisSetup::has), a(m) is formed per point as well, over the curves
// that have the point (DrawShare::xh), and takes a(m)'s place in that point's
// terms.
//
// Two passes over the draws. The first is the exact engine itself, with an
// accumulator of the per-curve scalars only: the weights, the curves' scales
// and fates, Lik, Ew, Ev and the residual sums SumRSSx, SumRSSy are those of
// the exact mode, bit for bit, and so are the lines. It keeps each draw's
// effects and design rows, and each (draw, curve) pair's weight and
// residual sums, within a budget; what is not kept the second pass computes
// again, with the same bits. The second pass forms each draw's final weights
// (a linear curve's weight, exp(lw - lwmax) for a rescaled one), the
// aggregates, and the draw's share of the outputs once per draw. It runs over
// chunks of draws whose boundaries do not depend on the number of threads;
// each chunk adds its draws in draw order and the chunks are added in chunk
// order, so the results are the same for any number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace warpmc {

// Draws per chunk of the second pass, a multiple of 4 that depends on M
// alone: 32, and longer chunks when M leaves at least 1024 of them. Each
// chunk's sums are cleared and later added to the total, as many values as a
// draw's share; on many draws the longer chunks do that less often, and there
// are still chunks for every thread.
inline constexpr int kChunkDraws = 32;
inline constexpr int kLongestChunk = 128;
inline constexpr int kChunksForLonger = 1024;
constexpr int chunk_draws(int M)
{
    int draws = kChunkDraws;
    while (draws < kLongestChunk && static_cast<long long>(M) >= 2LL * draws * kChunksForLonger) draws *= 2;
    return draws;
}
// Bytes the first pass may keep for the second: 1 GiB, and no more than a
// quarter of what the call's memory limit leaves beyond the mode's need
// (aggregated_need). That holds the weights of 134 million (draw, curve)
// pairs and is small beside the memory of a machine that runs such calls;
// beyond it the second pass computes them again, at about the cost of the
// first pass's residual sums. With no limit (0), kKeepBudget (engine/tuning.h).
double keep_budget(double memory_limit, double need);

// Bytes that the chunks of one step of the second pass may take together,
// their sums and their threads' work space, beyond the one chunk and one work
// space that the need counts: enough for eight chunks per thread on the
// usual sizes of a draw's share, and the same for any number of threads. A
// step then runs as many chunks as fit (at least one), on as many threads as
// it has work spaces: kStepBudget (engine/tuning.h).

// The chunks of one step and the work spaces they run on.
struct StepPlan {
    int chunks = 1;   // chunks per step, each with sums of its own
    int workers = 1;  // work spaces, one per thread that runs the step's chunks
};
// For chunks whose sums take `partial` bytes and work spaces of `work` bytes,
// with `threads` threads, `chunks` chunks in the call and `spare` bytes
// beyond one of each (< 0: no limit): up to eight chunks per thread and a
// work space per thread, within kStepBudget and the spare bytes.
StepPlan plan_steps(double partial, double work, int threads, int chunks, double spare);

// What the mode cannot do without (bytes): the first pass's need
// (its per-curve sums as the exact engine counts them, pe + pw + 2 sums per
// curve, and a row of the lane block for the ledger's record of it) and the
// second's (the counted curves' values in panels, the
// total, and one chunk's sums and one work space, or the space that
// finishing the outputs takes), and each curve's results between them.
struct AggregatedNeed {
    double first = 0;    // the first pass's
    double partial = 0;  // one chunk's sums
    double work = 0;     // one work space
    double total = 0;
};
// For chunks of `chunk` draws, a draw's share on `stride` doubles, scratch
// of `scratch` doubles, a work space whose fixed part and draw take
// `work_fixed` bytes, `finish` bytes to finish the outputs from the total,
// and the diagnostics when `diag`.
AggregatedNeed aggregated_need(const Setup& setup, int chunk, std::size_t stride, std::size_t scratch,
                               std::size_t work_fixed, std::size_t finish, bool diag);

// Where the first pass writes the outputs that it finishes: Lik (N), Ew
// (N x pe), Ev (N x pw) and the residual sums SumRSSx, SumRSSy, which are sums
// of per-curve scalars and cost no more per curve than the weights.
struct EffectOutputs {
    double* Lik = nullptr;
    double* Ew = nullptr;
    double* Ev = nullptr;
    double* SumRSSx = nullptr;
    double* SumRSSy = nullptr;
};

// One draw's aggregates over the counted curves.
struct DrawShare {
    double a = 0;                // sum of the normalised weights
    const double* xa = nullptr;  // n_kept(x) values: sum of weight times the curve's kept X values
    const double* ya = nullptr;  // likewise for Y
    // Where an axis has holes: per kept point, the sum of the weights of the
    // curves that have it (what a is at a point every curve has); null
    // otherwise. A curve lacking a point has 0 as its value there, so that
    // xa and ya already leave it out.
    const double* xh = nullptr;
    const double* yh = nullptr;
};

// An array of trivial values that is large, written once and read once: on
// Linux it asks for huge pages, so that touching it costs a fault per 2 MiB
// rather than per 4 KiB. Empty when the memory cannot be had.
template <class T>
class KeptArray {
public:
    KeptArray() = default;
    explicit KeptArray(std::size_t n) : data_(static_cast<T*>(allocate_kept(n * sizeof(T), bytes_))) {}
    KeptArray(KeptArray&& o) noexcept : data_(o.data_), bytes_(o.bytes_) { o.data_ = nullptr; }
    KeptArray& operator=(KeptArray&& o) noexcept
    {
        std::swap(data_, o.data_);
        std::swap(bytes_, o.bytes_);
        return *this;
    }
    ~KeptArray() { release_kept(data_, bytes_); }

    explicit operator bool() const { return data_ != nullptr; }
    T* get() const { return data_; }
    std::size_t bytes() const { return data_ ? bytes_ : 0; }

private:
    // Null when the memory cannot be had; `bytes` receives the size taken.
    static void* allocate_kept(std::size_t bytes, std::size_t& taken);
    static void release_kept(void* p, std::size_t bytes);
    T* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// What the first pass keeps for the second: per draw its effects and design
// rows; per (draw, curve) the weight the first pass gave the curve. Copies
// only: the first pass's work on a lane block runs in draw order, and what it
// leaves out the second pass does in parallel.
class KeptDraws {
public:
    KeptDraws(const Setup& setup, double budget);

    bool has_draws() const { return static_cast<bool>(draws_); }
    bool has_weights() const { return static_cast<bool>(omega_); }
    // The bytes of the arrays it holds.
    double bytes() const { return bytes_; }

    // Stores draw.w, draw.v and the design rows of draw draw.m.
    void keep_draw(const Draw& draw);
    // Writes a value in every page of the arrays, in parallel, so that the
    // first pass does not meet their pages for the first time.
    void touch(WorkerPool& pool);

    // Stores the weights of lane block `block` under draw m.
    void keep_weights(int m, int block, const double* omega);

    // Sets w, v and the design rows of draw m as they were kept.
    void load_draw(int m, Draw& draw) const;
    // The weights of draw m, one per lane of every lane block.
    const double* omega(int m) const { return omega_.get() + static_cast<std::ptrdiff_t>(m) * lanes_; }

private:
    std::size_t M_, pe_, pw_, nx_, ny_, lanes_;
    KeptArray<double> draws_;          // per draw: w, then v
    KeptArray<std::uint16_t> rows_;    // per draw: the X rows, then the Y rows
    KeptArray<double> omega_;          // per draw: blocks x kLanes
    double bytes_ = 0;
};

// The first pass's accumulator: the weighted sums of w, v and the residual
// sums per curve, finished exactly as the exact mode finishes them; it keeps
// the draws and the weights. How each weight was decided, and what the
// rescalings after it made of it, is the ledger's (engine/weights.h).
class EffectMeans {
public:
    struct Stats {};

    EffectMeans(const Setup& setup, KeptDraws& kept, const EffectOutputs& out);

    void init(Stats&, Slab&) const {}
    void prepare(const Draw& draw, Stats&) const;
    // The draw's effects, written on another thread, asked for ahead of use.
    void prefetch(const Draw& draw, const Stats&) const;
    // Ew, Ev and the two residual sums.
    std::size_t block_size() const { return (pe_ + pw_ + 2) * kLanes; }
    // Nothing per curve before the weights.
    std::size_t terms_size() const { return 0; }
    void terms(int, const Draw&, const Stats&, double*) const {}
    void accumulate(const LaneBlock& block, const Draw& draw, const Stats&, const double*, const LaneWeights& weights);
    void begin_finish();
    void finish_curve(const CurveSums& curve, const CurveResult& result);

private:
    const Setup& setup_;
    KeptDraws& kept_;
    EffectOutputs out_;
    std::size_t pe_, pw_;
};

// The counted curves and their kept values, in the form the second pass reads.
struct CountedCurves {
    std::vector<int> index;        // the counted curves, ascending
    std::vector<double> R;         // 1 / norm of each
    // What the first pass's rescalings after a draw make of the weight it
    // kept for counted curve k (WeightLedger::carry_of): draws before ends[s]
    // (and from ends[s - 1] on) are multiplied by carry[s], for s in
    // [carry_from[k], carry_from[k + 1]); later draws keep their weights.
    // Empty for a curve never rescaled.
    std::vector<int> carry_from, ends;
    std::vector<double> carry;
    int px = 0, py = 0;            // kept points rounded up to panels of kLanes
    // The kept values by panels of kLanes points: panel p holds, for each
    // counted curve k, its values at points p kLanes .. at (p count() + k) kLanes
    // (zeros past the last point).
    AlignedDoubles xp, yp;
    // Where an axis has holes, the same of AxisSetup::has (1 where the curve
    // has the point); empty otherwise.
    AlignedDoubles xh, yh;

    // The panels are filled on the pool's threads.
    CountedCurves(const Setup& setup, const WeightLedger& ledger, WorkerPool& pool);
    int count() const { return static_cast<int>(index.size()); }
};

// The normalised weights of draws m0 .. m0 + count - 1 (draw r of the chunk
// at wt[weight_at(r, k)]) for the counted curves, wt = (omega (1/M)) R(k), and
// their sums a[r] in curve order. omega is the weight the curve's sums got in
// the first pass, as the exact mode weighs it: the kept weight, carried
// through the rescalings that followed it.
void kept_chunk_weights(const WeightConstants& wc, const CountedCurves& cc, const KeptDraws& kept, int m0,
                        int count, double* wt, double* a);
// The same for draw m, r of its chunk, from the draw's residual sums (every
// lane of every lane block): the weights the first pass gave it, as the
// ledger replays them (`shift` holds each lane slot's shift, carried from
// draw to draw of the chunk; `omega` as many doubles of work space), carried
// through the rescalings that followed. Returns their sum.
double draw_weights(const WeightConstants& wc, const CountedCurves& cc, const WeightLedger& ledger,
                    const double* rssx, const double* rssy, int m, int r, double* shift, double* omega, double* wt);

// The aggregator offers what engine/contract.h lists.
//
// The diagnostics of the weights, if asked for, are the first pass's: those of
// the exact mode. The control, when there is one, is asked in the first pass as the exact
// mode asks it, and in the second before each step of chunks; it hears the
// second pass's draws as draws M + 1 .. 2M of 2M.
//
// Memory: before any draw, a call whose limit cannot hold the mode's need
// (aggregated_need) is refused with WorkMemoryShortfall. Of what the limit
// leaves beyond the need, up to a quarter goes to what the first pass keeps
// (keep_budget), then up to half the rest to more chunks per step and more
// work spaces (plan_steps), so that a call that fits at a limit fits at every
// larger one; the results are the same bytes whatever fits.
// The second pass's space beside a work space's draw: the weights and
// aggregates of a chunk, and the draw's residual sums and weights when they
// were not kept.
struct ShareBuffers {
    AlignedDoubles wt, xa, ya, xh, yh;
    std::vector<double> omega, rssx, rssy, shift, scratch;
    double a[kLongestChunk];
};

// Work space of one thread: one draw with its quantities, and the buffers.
template <class Stats>
struct AggregatedWork {
    Slab slab;  // the draw's and its quantities' arrays
    Draw draw;
    Stats stats;
    ShareBuffers buffers;
};

// What the second pass needs of a core's draw model and aggregator, through
// one call per draw: their types stay with the template that makes it
// (SecondPassOf), and the pass itself is compiled once.
class SecondPassParts {
public:
    virtual ~SecondPassParts() = default;
    virtual std::size_t share_size() const = 0;
    virtual std::size_t scratch_size() const = 0;
    // Work spaces 0 .. count - 1, each draw's arrays and its quantities in its slab.
    virtual void make_workers(int count) = 0;
    virtual void release_workers() = 0;
    virtual Draw& draw(int worker) = 0;
    virtual ShareBuffers& buffers(int worker) = 0;
    // Draw m's random effects, as the draw model gives them.
    virtual void make(int m, SlabArray<double>& w, SlabArray<double>& v) const = 0;
    // partial += the share of the worker's draw (prepared first).
    virtual void add_share(int worker, double* partial, const DrawShare& share) = 0;
    virtual void finish(const double* total) = 0;
};

template <class DrawModel, class Aggregator>
class SecondPassOf final : public SecondPassParts {
public:
    using Work = AggregatedWork<typename Aggregator::Stats>;

    SecondPassOf(const Setup& setup, const DrawModel& model, Aggregator& agg)
        : setup_(setup), model_(model), agg_(agg)
    {
    }
    // The bytes of a work space with its draw's arrays and quantities.
    static std::size_t work_bytes(const Setup& setup, const Aggregator& agg)
    {
        Slab probe;
        Work w;
        init_draw(setup, w.draw, probe);
        agg.init(w.stats, probe);
        return sizeof(Work) + probe.bytes();
    }

    std::size_t share_size() const override { return agg_.share_size(); }
    std::size_t scratch_size() const override { return agg_.scratch_size(); }
    void make_workers(int count) override
    {
        work_ = std::vector<Work>(static_cast<std::size_t>(count));
        for (Work& w : work_) {
            init_draw(setup_, w.draw, w.slab);
            agg_.init(w.stats, w.slab);
        }
    }
    void release_workers() override { std::vector<Work>().swap(work_); }
    Draw& draw(int worker) override { return work_[static_cast<std::size_t>(worker)].draw; }
    ShareBuffers& buffers(int worker) override { return work_[static_cast<std::size_t>(worker)].buffers; }
    void make(int m, SlabArray<double>& w, SlabArray<double>& v) const override { model_.make(m, w, v); }
    void add_share(int worker, double* partial, const DrawShare& share) override
    {
        Work& w = work_[static_cast<std::size_t>(worker)];
        agg_.prepare(w.draw, w.stats);
        agg_.add_share(partial, w.draw, w.stats, share, w.buffers.scratch.data());
    }
    void finish(const double* total) override { agg_.finish(total); }

private:
    const Setup& setup_;
    const DrawModel& model_;
    Aggregator& agg_;
    std::vector<Work> work_;
};

// The second pass over the chunks of draws, after the first pass has run with
// `first`, `kept` and `ledger`, under the memory limit and its need; kCoreOk
// or kCoreInterrupted.
int run_second_pass(const Setup& setup, const WeightConstants& wc, const WeightLedger& ledger,
                    const KeptDraws& kept, SecondPassParts& parts, WorkerPool& pool, double memory_limit,
                    const AggregatedNeed& need, CallControl* control);

template <class DrawModel, class Aggregator>
int run_aggregated(const Setup& setup, const WeightConstants& wc, const DrawModel& model, Aggregator& agg,
                   WorkerPool& pool, LineSink& out, double memory_limit, CallControl* control,
                   const DiagnosticsOutputs* diag)
{
    static_assert(check_aggregator<Aggregator>());
    using Parts = SecondPassOf<DrawModel, Aggregator>;
    const int M = setup.M;
    const int chunk = chunk_draws(M);
    // Each chunk's sums on whole cache lines of their own: the chunks of a step
    // run on different threads, and each adds to the ends of its sums at every
    // draw.
    const std::size_t stride = whole_lines(agg.share_size());
    const AggregatedNeed need = aggregated_need(setup, chunk, stride, agg.scratch_size(), Parts::work_bytes(setup, agg),
                                                agg.finish_bytes(), diag != nullptr);
    if (memory_limit > 0 && need.total > memory_limit) throw WorkMemoryShortfall(need.total, memory_limit);

    KeptDraws kept(setup, keep_budget(memory_limit, need.total));
    kept.touch(pool);
    EffectMeans first(setup, kept, agg.effects());
    // The weights' ledger keeps the first pass's history, with the lanes'
    // shifts at the start of every chunk: what the second pass reads of them.
    WeightLedger ledger(wc, setup.logr, setup.N, M, ledger_options(diag, chunk));
    // The first pass's blocks of draws take a share of its limit's room: half
    // of what the need and the kept arrays leave, so that they too leave room.
    const double first_limit =
        memory_limit > 0 ? need.first + std::max(0.0, memory_limit - need.total - kept.bytes()) / 2 : 0.0;
    // The control hears both passes' draws from the start: 2M.
    const int status = run_draws(setup, wc, model, first, ledger, pool, out, first_limit, control, diag, 2LL * M);
    if (status != kCoreOk) return status;
    Parts parts(setup, model, agg);
    return run_second_pass(setup, wc, ledger, kept, parts, pool, memory_limit, need, control);
}

// The whole of a core in the aggregated mode: the setup, then the two passes;
// kCoreOk, kCoreFailed or kCoreInterrupted as for run_core.
// make_draws(setup) gives the draw model, make_aggregator(setup) the aggregator.
template <class MakeDraws, class MakeAggregator>
int run_core_aggregated(const CurveModel& model, const RunOptions& options, MakeDraws make_draws,
                        MakeAggregator make_aggregator, const DiagnosticsOutputs* diag = nullptr)
{
    return with_setup(model, options, [&](const Setup& setup, const WeightConstants& wc, WorkerPool& pool,
                                          LineSink& lines) {
        auto agg = make_aggregator(setup);
        const auto draws = make_draws(setup);
        return run_aggregated(setup, wc, draws, agg, pool, lines, options.memory_limit, options.control, diag);
    });
}

}  // namespace warpmc
