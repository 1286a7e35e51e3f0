#include "engine/aggregate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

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

EffectMeans::EffectMeans(const Setup& setup, const WeightConstants& wc, KeptDraws& kept, const EffectOutputs& out)
    : setup_(setup), wc_(wc), kept_(kept), out_(out), pe_(setup.x.mu.size()), pw_(setup.y.mu.size()),
      blocks_(static_cast<std::size_t>(setup.blocks)), results_(static_cast<std::size_t>(setup.N))
{
    if (kept.has_weights()) return;
    const std::size_t lanes = static_cast<std::size_t>(setup.blocks) * kLanes;
    for (BlockState& b : blocks_) b.online = LaneOnline(wc.linear_in_range);
    // A curve on the log scale from the start has the shift -inf before its
    // first draw, and takes on the largest log-weight as the draws come.
    log_from_.assign(lanes, wc.linear_in_range ? setup.M : 0);
    move_shift_.assign(lanes, -std::numeric_limits<double>::infinity());
}

void EffectMeans::follow_scales(int b, int m, const LaneWeights& weights)
{
    // The same survey and scales as the engine's, from the same residual
    // sums; no sums to rescale.
    BlockState& st = blocks_[static_cast<std::size_t>(b)];
    double linear[kLanes], lw[kLanes], omega[kLanes], scale[kLanes];
    bool was_log[kLanes];
    std::copy(st.online.log, st.online.log + kLanes, was_log);
    double ratios[kLanes];
    survey_weights(wc_, weights.rss_x, weights.rss_y, linear, lw, st.survey, setup_.logr.lanes(m, b, ratios));
    online_scales(wc_, lw, linear, st.survey, omega, st.online, scale);
    const std::size_t at = static_cast<std::size_t>(b) * kLanes;
    for (int l = 0; l < kLanes; ++l) {
        if (was_log[l] || !st.online.log[l]) continue;
        log_from_[at + static_cast<std::size_t>(l)] = m;
        move_shift_[at + static_cast<std::size_t>(l)] = st.online.shift[l];
    }
    // The shifts at the next chunk's start, where they changed: the largest
    // log-weight so far is new only now and then.
    const int chunk = chunk_draws(setup_.M);
    if ((m + 1) % chunk != 0 || m + 1 >= setup_.M) return;
    const double* before = st.shifts.empty() ? nullptr : st.shifts.data() + st.shifts.size() - kLanes;
    const bool changed = before ? !std::equal(st.online.shift, st.online.shift + kLanes, before)
                                : std::any_of(st.online.shift, st.online.shift + kLanes,
                                              [](double v) { return v != -std::numeric_limits<double>::infinity(); });
    if (!changed) return;
    st.shift_chunks.push_back((m + 1) / chunk);
    st.shifts.insert(st.shifts.end(), st.online.shift, st.online.shift + kLanes);
}

const double* EffectMeans::chunk_shifts(int b, int c) const
{
    static_assert(kLanes == 8, "eight lanes of no shift");
    static constexpr double kNone[kLanes] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL,
                                             -HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    const BlockState& st = blocks_[static_cast<std::size_t>(b)];
    const auto at = std::upper_bound(st.shift_chunks.begin(), st.shift_chunks.end(), c);
    if (at == st.shift_chunks.begin()) return kNone;
    return st.shifts.data() + static_cast<std::size_t>(at - st.shift_chunks.begin() - 1) * kLanes;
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
    if (kept_.has_weights()) kept_.keep_weights(draw.m, block.block, omega);

    // The carry row is set to 1 after each draw; whatever the engine multiplied
    // the sums by before this draw, it multiplied the carry by too. A draw that
    // comes again means the block is done again with final weights, which no
    // rescaling follows.
    double* carry = sums + (pe + pw + 2) * kLanes;
    BlockState& st = blocks_[static_cast<std::size_t>(block.block)];
    if (draw.m <= st.last) {
        st.rescales.clear();
        st.redone = true;
    } else if (st.last >= 0 && std::any_of(carry, carry + kLanes, [](double c) { return c != 1.0; })) {
        Rescale r;
        r.m = draw.m;
        std::copy(carry, carry + kLanes, r.scale);
        st.rescales.push_back(r);
    }
    st.last = draw.m;
    std::fill(carry, carry + kLanes, 1.0);
    if (!kept_.has_weights() && !st.redone) follow_scales(block.block, draw.m, weights);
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
    results_[static_cast<std::size_t>(curve.curve)] = result;
    if (!counted(result)) return;
    const double* rss = sums + (pe_ + pw_) * kLanes + curve.lane;
    *out_.SumRSSx = rss[0] / result.norm + *out_.SumRSSx;
    *out_.SumRSSy = rss[kLanes] / result.norm + *out_.SumRSSy;
}

namespace {

int panels_of(int n) { return (n + kLanes - 1) / kLanes; }

// Counted curve values of points [j0, j1) (whole panels) in panels of kLanes
// points, zeros past the last point.
void fill_panels(const AxisSetup& s, const std::vector<int>& index, int j0, int j1, AlignedDoubles& out)
{
    const int n = s.n_kept();
    const std::size_t nc = index.size();
    for (std::size_t k = 0; k < nc; ++k) {
        const int i = index[k];
        const double* src = s.block_values(i / kLanes) + i % kLanes;
        for (int j = j0; j < j1; ++j)
            out[((static_cast<std::size_t>(j / kLanes) * nc) + k) * kLanes + static_cast<std::size_t>(j % kLanes)] =
                j < n ? src[static_cast<std::ptrdiff_t>(j) * kLanes] : 0.0;
    }
}

// The kept values of the counted curves of both axes in panels of kLanes
// points, ranges of panels spread over the pool's threads (each range its own
// pages, first touched by the thread that fills them).
void counted_panels(const Setup& setup, const std::vector<int>& index, AlignedDoubles& xp, AlignedDoubles& yp,
                    WorkerPool& pool)
{
    const AxisSetup* axes[2] = {&setup.x, &setup.y};
    AlignedDoubles* outs[2] = {&xp, &yp};
    const std::size_t nc = index.size();
    for (int a = 0; a < 2; ++a)
        *outs[a] = AlignedDoubles(static_cast<std::size_t>(panels_of(axes[a]->n_kept())) * nc * kLanes, Unset{});
    if (nc == 0) return;
    const int panels = std::max(panels_of(setup.x.n_kept()), panels_of(setup.y.n_kept()));
    const int ranges = parallel_ranges(xp.size() + yp.size(), panels, pool.threads());
    pool.run(ranges, [&](int r, int) {
        for (int a = 0; a < 2; ++a) {
            const int p = panels_of(axes[a]->n_kept());
            if (p == 0) continue;  // no values, and no address to offset
            fill_panels(*axes[a], index, p * r / ranges * kLanes, p * (r + 1) / ranges * kLanes, *outs[a]);
        }
    });
}

}  // namespace

CountedCurves::CountedCurves(const Setup& setup, const EffectMeans& first, WorkerPool& pool)
    : px(panels_of(setup.x.n_kept()) * kLanes), py(panels_of(setup.y.n_kept()) * kLanes)
{
    const std::vector<CurveResult>& results = first.results();
    const std::size_t lanes = static_cast<std::size_t>(setup.blocks) * kLanes;
    fate.assign(lanes, CurveFate::LeftOut);
    lwmax.assign(lanes, -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const CurveResult& r = results[i];
        fate[i] = r.fate;
        lwmax[i] = r.lwmax;
        if (!counted(r)) continue;
        index.push_back(static_cast<int>(i));
        R.push_back(1.0 / r.norm);
        // A draw's weight is carried through every rescaling after it: the
        // product of their scales, taken from the last one back.
        carry_from.push_back(static_cast<int>(ends.size()));
        const std::vector<Rescale>& rs = first.rescales(static_cast<int>(i) / kLanes);
        const int lane = static_cast<int>(i) % kLanes;
        std::size_t n = 0;
        for (const Rescale& e : rs) n += e.scale[lane] != 1.0;
        const std::size_t at = ends.size();
        ends.resize(at + n);
        carry.resize(at + n);
        double f = 1.0;
        std::size_t s = at + n;
        for (auto e = rs.rbegin(); e != rs.rend(); ++e) {
            if (e->scale[lane] == 1.0) continue;
            f = e->scale[lane] * f;
            --s;
            ends[s] = e->m;
            carry[s] = f;
        }
    }
    carry_from.push_back(static_cast<int>(ends.size()));
    counted_panels(setup, index, xp, yp, pool);
}

AggregatedNeed aggregated_need(const Setup& setup, int chunk, std::size_t stride, std::size_t scratch,
                               std::size_t work_fixed, std::size_t finish, bool diag)
{
    constexpr double d = sizeof(double);
    const double N = setup.N, lanes = static_cast<double>(setup.blocks) * kLanes;
    const double px = static_cast<double>(panels_of(setup.x.n_kept())) * kLanes;
    const double py = static_cast<double>(panels_of(setup.y.n_kept())) * kLanes;
    const double pe = static_cast<double>(setup.x.mu.size()), pw = static_cast<double>(setup.y.mu.size());
    // Each curve's results and its lane block's state, which outlive the first pass.
    const double results = N * sizeof(CurveResult) + setup.blocks * (sizeof(LaneSurvey) + sizeof(LaneOnline) + 256.0);
    const double first = static_cast<double>(setup.blocks) * (pe + pw + 3) * kLanes * d +
                         (diag ? WeightDiagnostics::bytes(setup.blocks, setup.M, true) : 0.0);
    AggregatedNeed need;
    need.partial = static_cast<double>(stride) * d;
    // A draw's slab rounds up to whole chunks.
    need.work = static_cast<double>(work_fixed) + kSlabChunkBytes +
                d * (chunk * (N + px + py) + 4 * lanes + static_cast<double>(scratch) + 4 * kDoublesPerLine);
    // The counted curves' panels and constants, the total, one chunk, one work space.
    const double total = need.partial;
    const double second =
        d * (N * (px + py) + 2 * N + 2 * lanes) + total + std::max(need.partial + need.work, static_cast<double>(finish));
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

double draw_weights(const WeightConstants& wc, const CountedCurves& cc, const EffectMeans& first, const double* rssx,
                    const double* rssy, int m, int r, double* shift, double* omega, double* wt,
                    const LogRatios& logr)
{
    double lik[kLanes] = {};  // the weights' sum is the first pass's business
    const CurveFate linear[kLanes] = {};
    for (std::size_t b = 0; b < cc.fate.size(); b += kLanes) {
        double ratios[kLanes];
        const double* lr = logr.lanes(m, static_cast<int>(b / kLanes), ratios);
        if (first.redone(static_cast<int>(b / kLanes))) {
            // Done again with final weights.
            final_weights(wc, rssx + b, rssy + b, cc.fate.data() + b, cc.lwmax.data() + b, omega + b, lik, lr);
            continue;
        }
        // As the first pass weighed them: linear weights until a curve moves
        // to the log scale, then exp(lw - shift) with the shift the largest
        // log-weight so far (at the move, the one the survey had).
        final_weights(wc, rssx + b, rssy + b, linear, cc.lwmax.data() + b, omega + b, lik, lr);
        for (std::size_t l = b; l < b + kLanes; ++l) {
            const int from = first.log_from(l);
            if (m < from) continue;
            const double lw = ratio_log_weight(log_weight(wc, rssx[l], rssy[l]), lr ? lr[l - b] : 0.0);
            if (m == from && wc.linear_in_range) shift[l] = first.move_shift(l);
            else if (lw > shift[l]) shift[l] = lw;
            omega[l] = lw == -std::numeric_limits<double>::infinity() ? 0.0 : weight_exp(lw - shift[l]);
        }
    }
    return normalised(wc, cc, omega, m, r, wt);
}

}  // namespace warpmc
