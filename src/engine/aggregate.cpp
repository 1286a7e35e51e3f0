#include "engine/aggregate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "engine/kernels/lanes.h"

namespace warpmc {

static_assert(kCandidates <= 65536, "a design row number is kept in 16 bits");

double keep_budget(double memory_limit, double need)
{
    return memory_limit > 0 ? std::min(kKeepBudget, 0.25 * std::max(0.0, memory_limit - need)) : kKeepBudget;
}

StepPlan plan_steps(double partial, double work, int threads, int chunks, double spare)
{
    StepPlan plan;
    double budget = kStepBudget;
    if (spare >= 0) budget = std::min(budget, spare);
    // Beyond the first chunk and work space: a chunk with a work space of its
    // own while there are fewer than the threads, then chunks alone.
    const int most = std::max(1, std::min(8 * threads, chunks));
    const int both = static_cast<int>(std::min<double>(std::min(threads, most) - 1, budget / (partial + work)));
    plan.chunks = plan.workers = 1 + both;
    if (plan.workers == std::min(threads, most)) {
        budget -= both * (partial + work);
        plan.chunks += static_cast<int>(std::min<double>(most - plan.chunks, budget / partial));
    }
    return plan;
}


template <class T>
void* KeptArray<T>::allocate_kept(std::size_t bytes, std::size_t& taken)
{
    if (bytes == 0) bytes = sizeof(T);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Whole huge pages on a huge-page boundary, which the kernel may then back
    // with huge pages; it is only advice.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (bytes >= kHuge) {
        taken = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, taken);
        if (p) madvise(p, taken, MADV_HUGEPAGE);
        return p;
    }
#endif
    taken = bytes;
    return std::malloc(bytes);
}

template <class T>
void KeptArray<T>::release_kept(void* p, std::size_t)
{
    std::free(p);
}

template class KeptArray<double>;
template class KeptArray<std::uint16_t>;

KeptDraws::KeptDraws(const Setup& setup, double budget)
    : M_(static_cast<std::size_t>(setup.M)), pe_(setup.x.mu.size()), pw_(setup.y.mu.size()),
      nx_(static_cast<std::size_t>(setup.x.n_kept())),
      ny_(static_cast<std::size_t>(setup.y.n_kept())), lanes_(static_cast<std::size_t>(setup.blocks) * kLanes)
{
    // The draws first: computing them again costs the most per byte. What
    // cannot be had is computed again rather than refused. The arrays are
    // filled by the first pass, every entry that the second reads.
    const double M = setup.M;
    const double draw_bytes = M * (static_cast<double>(pe_ + pw_) * sizeof(double) +
                                   static_cast<double>(nx_ + ny_) * sizeof(std::uint16_t));
    const double weight_bytes = M * static_cast<double>(lanes_) * sizeof(double);
    const std::size_t m = static_cast<std::size_t>(setup.M);
    if (draw_bytes <= budget) {
        draws_ = KeptArray<double>(m * (pe_ + pw_));
        rows_ = KeptArray<std::uint16_t>(m * (nx_ + ny_));
        if (!draws_ || !rows_) {
            draws_ = KeptArray<double>();
            rows_ = KeptArray<std::uint16_t>();
        } else {
            budget -= draw_bytes;
        }
    }
    if (weight_bytes <= budget) omega_ = KeptArray<double>(m * lanes_);
    bytes_ = static_cast<double>(draws_.bytes() + rows_.bytes() + omega_.bytes());
}

void KeptDraws::keep_draw(const Draw& draw)
{
    if (!draws_) return;
    const std::size_t m = static_cast<std::size_t>(draw.m);
    double* e = draws_.get() + m * (pe_ + pw_);
    std::copy(draw.w.begin(), draw.w.end(), e);
    std::copy(draw.v.begin(), draw.v.end(), e + pe_);
    std::uint16_t* r = rows_.get() + m * (nx_ + ny_);
    for (std::size_t j = 0; j < nx_; ++j) r[j] = static_cast<std::uint16_t>(draw.x.rows[j]);
    for (std::size_t j = 0; j < ny_; ++j) r[nx_ + j] = static_cast<std::uint16_t>(draw.y.rows[j]);
}

void KeptDraws::touch(WorkerPool& pool)
{
    const int parts = pool.threads();
    pool.run(parts, [&](int part, int) {
        const std::size_t m0 = M_ * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
        const std::size_t m1 = M_ * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
        // One value per page: the kernel clears a page as it first maps it,
        // and the first pass writes every value that the second reads.
        auto pages = [](auto* from, auto* to) {
            constexpr std::size_t kPage = 4096 / sizeof(*from);
            const std::size_t n = static_cast<std::size_t>(to - from);
            for (std::size_t i = 0; i < n; i += kPage) from[i] = 0;
        };
        if (draws_) pages(draws_.get() + m0 * (pe_ + pw_), draws_.get() + m1 * (pe_ + pw_));
        if (omega_) pages(omega_.get() + m0 * lanes_, omega_.get() + m1 * lanes_);
        if (rows_) pages(rows_.get() + m0 * (nx_ + ny_), rows_.get() + m1 * (nx_ + ny_));
    });
}

void KeptDraws::keep_weights(int m, int block, const double* omega)
{
    const std::size_t at = static_cast<std::size_t>(m) * lanes_ + static_cast<std::size_t>(block) * kLanes;
    std::copy(omega, omega + kLanes, omega_.get() + at);
}

void KeptDraws::load_draw(int m, Draw& draw) const
{
    const std::size_t mz = static_cast<std::size_t>(m);
    const double* e = draws_.get() + mz * (pe_ + pw_);
    std::copy(e, e + pe_, draw.w.begin());
    std::copy(e + pe_, e + pe_ + pw_, draw.v.begin());
    const std::uint16_t* r = rows_.get() + mz * (nx_ + ny_);
    for (std::size_t j = 0; j < nx_; ++j) draw.x.rows[j] = r[j];
    for (std::size_t j = 0; j < ny_; ++j) draw.y.rows[j] = r[nx_ + j];
}

EffectMeans::EffectMeans(const Setup& setup, KeptDraws& kept, const EffectOutputs& out)
    : setup_(setup), kept_(kept), out_(out), pe_(setup.x.mu.size()), pw_(setup.y.mu.size())
{
}

void EffectMeans::prepare(const Draw& draw, Stats&) const { kept_.keep_draw(draw); }

void EffectMeans::prefetch(const Draw& draw, const Stats&) const
{
    prefetch_doubles(draw.w.data(), draw.w.size());
    prefetch_doubles(draw.v.data(), draw.v.size());
}

void EffectMeans::accumulate(const LaneBlock& block, const Draw& draw, const Stats&, const double*,
                             const LaneWeights& weights)
{
    // As the exact mode adds them: Ew, Ev and the residual sums.
    const std::size_t pe = pe_, pw = pw_;
    double* sums = block.sums;
    const double* omega = weights.omega;
    add_weighted(sums, draw.w.data(), static_cast<int>(pe), omega, weights.inv_m);
    add_weighted(sums + pe * kLanes, draw.v.data(), static_cast<int>(pw), omega, weights.inv_m);
    add_weighted_lanes(sums + (pe + pw) * kLanes, weights.rss_x, 1, omega, weights.inv_m);
    add_weighted_lanes(sums + (pe + pw + 1) * kLanes, weights.rss_y, 1, omega, weights.inv_m);
    // A lane block done again overwrites its first weights with its final ones.
    if (kept_.has_weights()) kept_.keep_weights(draw.m, block.block, omega);
}

void EffectMeans::begin_finish()
{
    *out_.SumRSSx = 0.0;
    *out_.SumRSSy = 0.0;
}

void EffectMeans::finish_curve(const CurveSums& curve, const CurveResult& result)
{
    const double* sums = curve.sums;
    finish_effect_rows(result, curve.curve, setup_.N, static_cast<int>(pe_), static_cast<int>(pw_), sums,
                       sums + pe_ * kLanes, curve.lane, out_.Lik, out_.Ew, out_.Ev);
    if (!counted(result)) return;
    const double* rss = sums + (pe_ + pw_) * kLanes + curve.lane;
    *out_.SumRSSx = rss[0] / result.norm + *out_.SumRSSx;
    *out_.SumRSSy = rss[kLanes] / result.norm + *out_.SumRSSy;
}

namespace {

int panels_of(int n) { return (n + kLanes - 1) / kLanes; }

// Counted curve values of points [j0, j1) (whole panels) in panels of kLanes
// points, zeros past the last point; with `has`, AxisSetup::has in place of
// the values.
void fill_panels(const AxisSetup& s, const std::vector<int>& index, int j0, int j1, bool has, AlignedDoubles& out)
{
    const int n = s.n_kept();
    const std::size_t nc = index.size();
    for (std::size_t k = 0; k < nc; ++k) {
        const int i = index[k];
        const double* src = (has ? s.block_has(i / kLanes) : s.block_values(i / kLanes)) + i % kLanes;
        for (int j = j0; j < j1; ++j)
            out[((static_cast<std::size_t>(j / kLanes) * nc) + k) * kLanes + static_cast<std::size_t>(j % kLanes)] =
                j < n ? src[static_cast<std::ptrdiff_t>(j) * kLanes] : 0.0;
    }
}

// The kept values of the counted curves of both axes in panels of kLanes
// points, and where an axis has holes which points each curve has; ranges of
// panels spread over the pool's threads (each range its own pages, first
// touched by the thread that fills them).
void counted_panels(const Setup& setup, const std::vector<int>& index, CountedCurves& cc, WorkerPool& pool)
{
    const AxisSetup* axes[4] = {&setup.x, &setup.y, &setup.x, &setup.y};
    AlignedDoubles* outs[4] = {&cc.xp, &cc.yp, &cc.xh, &cc.yh};
    const std::size_t nc = index.size();
    std::size_t values = 0;
    for (int a = 0; a < 4; ++a) {
        if (a >= 2 && !axes[a]->has_holes()) continue;
        *outs[a] = AlignedDoubles(static_cast<std::size_t>(panels_of(axes[a]->n_kept())) * nc * kLanes, Unset{});
        values += outs[a]->size();
    }
    if (nc == 0) return;
    const int panels = std::max(panels_of(setup.x.n_kept()), panels_of(setup.y.n_kept()));
    const int ranges = parallel_ranges(values, panels, pool.threads());
    pool.run(ranges, [&](int r, int) {
        for (int a = 0; a < 4; ++a) {
            if (a >= 2 && !axes[a]->has_holes()) continue;
            const int p = panels_of(axes[a]->n_kept());
            if (p == 0) continue;  // no values, and no address to offset
            fill_panels(*axes[a], index, p * r / ranges * kLanes, p * (r + 1) / ranges * kLanes, a >= 2, *outs[a]);
        }
    });
}

}  // namespace

CountedCurves::CountedCurves(const Setup& setup, const WeightLedger& ledger, WorkerPool& pool)
    : px(panels_of(setup.x.n_kept()) * kLanes), py(panels_of(setup.y.n_kept()) * kLanes)
{
    for (int i = 0; i < setup.N; ++i) {
        const CurveResult r = ledger.result(i);
        if (!counted(r)) continue;
        index.push_back(i);
        R.push_back(1.0 / r.norm);
        carry_from.push_back(static_cast<int>(ends.size()));
        ledger.carry_of(i, ends, carry);
    }
    carry_from.push_back(static_cast<int>(ends.size()));
    counted_panels(setup, index, *this, pool);
}

AggregatedNeed aggregated_need(const Setup& setup, int chunk, std::size_t stride, std::size_t scratch,
                               std::size_t work_fixed, std::size_t finish, bool diag)
{
    constexpr double d = sizeof(double);
    const double N = setup.N, lanes = static_cast<double>(setup.blocks) * kLanes;
    const double px = static_cast<double>(panels_of(setup.x.n_kept())) * kLanes;
    const double py = static_cast<double>(panels_of(setup.y.n_kept())) * kLanes;
    const double pe = static_cast<double>(setup.x.mu.size()), pw = static_cast<double>(setup.y.mu.size());
    // Each curve's results and its lane block's record in the ledger, which
    // outlive the first pass.
    const double results = N * sizeof(CurveResult) + setup.blocks * (sizeof(LaneSurvey) + sizeof(LaneOnline) + 256.0);
    const double first = static_cast<double>(setup.blocks) * ((pe + pw + 2) + 1) * kLanes * d +
                         (diag ? WeightDiagnostics::bytes(setup.blocks, setup.M, true) : 0.0);
    AggregatedNeed need;
    need.partial = static_cast<double>(stride) * d;
    // Where an axis has holes, its panels twice: the values and which points
    // each curve has; and the sums of the weights per point per draw.
    const double hx = setup.x.has_holes() ? px : 0.0, hy = setup.y.has_holes() ? py : 0.0;
    // A draw's slab rounds up to whole chunks.
    need.work = static_cast<double>(work_fixed) + kSlabChunkBytes +
                d * (chunk * (N + px + py + hx + hy) + 4 * lanes + static_cast<double>(scratch) + 4 * kDoublesPerLine);
    // The counted curves' panels and constants, the total, one chunk, one work space.
    const double total = need.partial;
    const double second = d * (N * (px + py + hx + hy) + 2 * N + 2 * lanes) + total +
                          std::max(need.partial + need.work, static_cast<double>(finish));
    // Both, not the larger: what the first pass frees may stay mapped in the
    // middle of the heap while the second pass's arrays are mapped beyond it.
    need.first = first;
    need.total = first + second + results;
    return need;
}

namespace {

// wt(k) = ((omega(i) carry) (1/M)) R(k) for the counted curves i = index(k),
// carry that of draw m, and their sum.
double normalised(const WeightConstants& wc, const CountedCurves& cc, const double* omega, int m, int r, double* wt)
{
    double a = 0.0;
    for (int k = 0; k < cc.count(); ++k) {
        const std::size_t kz = static_cast<std::size_t>(k);
        const int* end = cc.ends.data() + cc.carry_from[kz + 1];
        const int* s = std::upper_bound(cc.ends.data() + cc.carry_from[kz], end, m);
        double o = omega[cc.index[kz]];
        if (s != end) o = o * cc.carry[static_cast<std::size_t>(s - cc.ends.data())];
        const double w = (o * wc.inv_m) * cc.R[kz];
        wt[weight_at(r, k, cc.count())] = w;
        a = a + w;
    }
    return a;
}

}  // namespace

void kept_chunk_weights(const WeightConstants& wc, const CountedCurves& cc, const KeptDraws& kept, int m0,
                        int count, double* wt, double* a)
{
    const int nc = cc.count();
    std::fill(a, a + count, 0.0);
    for (int k = 0; k < nc; ++k) {
        const std::size_t kz = static_cast<std::size_t>(k);
        const int i = cc.index[kz];
        const double R = cc.R[kz];
        // The rescalings that follow the chunk's first draw.
        const int* begin = cc.ends.data() + cc.carry_from[kz];
        const int* end = cc.ends.data() + cc.carry_from[kz + 1];
        const int* s = std::upper_bound(begin, end, m0);
        for (int r = 0; r < count; ++r) {
            const int m = m0 + r;
            while (s != end && *s <= m) ++s;
            double o = kept.omega(m)[i];
            if (s != end) o = o * cc.carry[static_cast<std::size_t>(s - cc.ends.data())];
            const double w = (o * wc.inv_m) * R;
            wt[weight_at(r, k, nc)] = w;
            a[r] = a[r] + w;
        }
    }
}

double draw_weights(const WeightConstants& wc, const CountedCurves& cc, const WeightLedger& ledger,
                    const double* rssx, const double* rssy, int m, int r, double* shift, double* omega, double* wt)
{
    for (int b = 0; b < ledger.blocks(); ++b) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(b) * kLanes;
        ledger.replay(b, m, rssx + at, rssy + at, shift + at, omega + at);
    }
    return normalised(wc, cc, omega, m, r, wt);
}

int run_second_pass(const Setup& setup, const WeightConstants& wc, const WeightLedger& ledger,
                    const KeptDraws& kept, SecondPassParts& parts, WorkerPool& pool, double memory_limit,
                    const AggregatedNeed& need, CallControl* control)
{
    const int M = setup.M;
    const int chunk = chunk_draws(M);
    const std::size_t share = parts.share_size();
    const std::size_t stride = whole_lines(share);
    const CountedCurves cc(setup, ledger, pool);
    AlignedDoubles total(share);  // on cache lines: its ranges are added on different threads
    const int nc = cc.count();
    if (nc == 0 || M == 0) {
        parts.finish(total.data());
        return kCoreOk;
    }

    const int chunks = (M + chunk - 1) / chunk;
    // Half of what is left, so that what the need does not count (the
    // setup's arrays, the host's) finds room as it did under a limit at the need.
    const double spare = memory_limit > 0 ? std::max(0.0, memory_limit - need.total - kept.bytes()) / 2 : -1.0;
    const StepPlan plan = plan_steps(need.partial, need.work, pool.threads(), chunks, spare);
    const std::size_t lanes = static_cast<std::size_t>(setup.blocks) * kLanes;
    parts.make_workers(plan.workers);
    for (int worker = 0; worker < plan.workers; ++worker) {
        ShareBuffers& w = parts.buffers(worker);
        // Set by each chunk before use, on the thread that uses them: a
        // chunk clears its weights and writes its aggregates whole.
        w.wt = AlignedDoubles(static_cast<std::size_t>(chunk) * nc, Unset{});
        w.xa = AlignedDoubles(static_cast<std::size_t>(chunk) * cc.px, Unset{});
        w.ya = AlignedDoubles(static_cast<std::size_t>(chunk) * cc.py, Unset{});
        if (setup.x.has_holes()) w.xh = AlignedDoubles(static_cast<std::size_t>(chunk) * cc.px, Unset{});
        if (setup.y.has_holes()) w.yh = AlignedDoubles(static_cast<std::size_t>(chunk) * cc.py, Unset{});
        if (!kept.has_weights()) {
            w.omega.assign(lanes, 0.0);
            w.rssx.assign(lanes, 0.0);
            w.rssy.assign(lanes, 0.0);
            w.shift.assign(lanes, 0.0);
        }
        w.scratch.assign(parts.scratch_size(), 0.0);
    }
    // Draw m into the worker's draw as the first pass had it (its mean curves
    // only when asked for).
    auto redraw = [&](int m, Draw& draw, bool mean_curves) {
        draw.m = m;
        if (kept.has_draws()) {
            kept.load_draw(m, draw);
            draw_from_rows(setup, draw, mean_curves);
        } else {
            parts.make(m, draw.w, draw.v);
            run_draw_stage(setup, draw, false);  // it did not fail in the first pass
        }
    };

    const int per_step = plan.chunks;
    AlignedDoubles partials(static_cast<std::size_t>(per_step) * stride, Unset{});
    auto run_chunk = [&](int c, double* partial, int worker) {
        Draw& draw = parts.draw(worker);
        ShareBuffers& w = parts.buffers(worker);
        const int m0 = c * chunk, count = std::min(chunk, M - m0);
        std::fill(partial, partial + share, 0.0);
        std::fill(w.wt.data(), w.wt.data() + w.wt.size(), 0.0);
        // The weights of the chunk's draws, then their aggregates, then each
        // draw's share in draw order.
        if (kept.has_weights()) {
            kept_chunk_weights(wc, cc, kept, m0, count, w.wt.data(), w.a);
        } else {
            // The weights again from the residual sums, the lanes' shifts
            // carried from the chunk's start.
            for (int b = 0; b < setup.blocks; ++b)
                ledger.replay_from(b, c, w.shift.data() + static_cast<std::ptrdiff_t>(b) * kLanes);
            for (int r = 0; r < count; ++r) {
                const int m = m0 + r;
                redraw(m, draw, true);
                for (int b = 0; b < setup.blocks; ++b) {
                    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(b) * kLanes;
                    axis_rss(setup.x, b, draw.x.mu.data(), w.rssx.data() + at);
                    axis_rss(setup.y, b, draw.y.mu.data(), w.rssy.data() + at);
                }
                w.a[r] = draw_weights(wc, cc, ledger, w.rssx.data(), w.rssy.data(), m, r, w.shift.data(),
                                      w.omega.data(), w.wt.data());
            }
        }
        const int rows = (count + 3) / 4 * 4;
        weighted_curve_sums(w.wt.data(), rows, nc, cc.xp.data(), cc.px, w.xa.data());
        weighted_curve_sums(w.wt.data(), rows, nc, cc.yp.data(), cc.py, w.ya.data());
        if (setup.x.has_holes()) weighted_curve_sums(w.wt.data(), rows, nc, cc.xh.data(), cc.px, w.xh.data());
        if (setup.y.has_holes()) weighted_curve_sums(w.wt.data(), rows, nc, cc.yh.data(), cc.py, w.yh.data());
        for (int r = 0; r < count; ++r) {
            redraw(m0 + r, draw, false);
            DrawShare s;
            s.a = w.a[r];
            s.xa = w.xa.data() + static_cast<std::ptrdiff_t>(r) * cc.px;
            s.ya = w.ya.data() + static_cast<std::ptrdiff_t>(r) * cc.py;
            if (setup.x.has_holes()) s.xh = w.xh.data() + static_cast<std::ptrdiff_t>(r) * cc.px;
            if (setup.y.has_holes()) s.yh = w.yh.data() + static_cast<std::ptrdiff_t>(r) * cc.py;
            parts.add_share(worker, partial, s);
        }
    };
    for (int c0 = 0; c0 < chunks; c0 += per_step) {
        if (control && control->stop_requested()) return kCoreInterrupted;
        const int step = std::min(per_step, chunks - c0);
        // Each work space takes the step's chunks one after another, as they come.
        std::atomic<int> next{0};
        pool.run(std::min(plan.workers, step), [&](int worker, int) {
            for (int task = next++; task < step; task = next++)
                run_chunk(c0 + task, partials.data() + static_cast<std::size_t>(task) * stride, worker);
        });
        // The step's partials into the total, each element taking the chunks
        // in chunk order; the elements in parallel, in ranges.
        const std::size_t ranges = std::min<std::size_t>(static_cast<std::size_t>(pool.threads()),
                                                          (share + kSumRange - 1) / kSumRange);
        // Whole cache lines of the total per range: each belongs to one thread.
        const std::size_t per_range = whole_lines((share + ranges - 1) / ranges);
        pool.run(static_cast<int>(ranges), [&](int range, int) {
            const std::size_t e0 = static_cast<std::size_t>(range) * per_range;
            const std::size_t e1 = std::min(share, e0 + per_range);
            for (int task = 0; task < step; ++task) {
                const double* p = partials.data() + static_cast<std::size_t>(task) * stride;
                for (std::size_t e = e0; e < e1; ++e) total[e] = total[e] + p[e];
            }
        });
        if (control) {
            const long long done = std::min<long long>(M, static_cast<long long>(c0 + step) * chunk);
            control->progress(M + done, 2LL * M);
        }
    }
    // The chunks' storage goes before the outputs are finished, which takes
    // work space of its own.
    partials = AlignedDoubles();
    parts.release_workers();
    parts.finish(total.data());
    return kCoreOk;
}

}  // namespace warpmc
