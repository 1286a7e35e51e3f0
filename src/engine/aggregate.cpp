#include "engine/aggregate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/kernels/lanes.h"
#include "engine/kernels/vector.h"

namespace warpmc {

static_assert(kCandidates <= 65536, "a design row number is kept in 16 bits");

double keep_budget(double memory_limit)
{
    return memory_limit > 0 ? std::min(kKeepBudget, 0.25 * memory_limit) : kKeepBudget;
}

int first_pass_block(const Setup& setup)
{
    // A draw's work arrays: the warping functions on their grid, and the kept
    // points' rows and mean curves.
    const double bytes = sizeof(double) * (2.0 * kWarpGridSize + 2.0 * (setup.x.n_kept() + setup.y.n_kept()));
    return static_cast<int>(std::max(32.0, std::min(512.0, 16.0 * 1048576.0 / bytes)));
}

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
    const double weight_bytes = M * 3.0 * static_cast<double>(lanes_) * sizeof(double);
    const std::size_t m = static_cast<std::size_t>(setup.M);
    try {
        if (draw_bytes <= budget) {
            draws_.reset(new double[std::max<std::size_t>(1, m * (pe_ + pw_))]);
            rows_.reset(new std::uint16_t[std::max<std::size_t>(1, m * (nx_ + ny_))]);
            budget -= draw_bytes;
        }
        if (weight_bytes <= budget) {
            omega_.reset(new double[std::max<std::size_t>(1, m * lanes_)]);
            rssx_.reset(new double[std::max<std::size_t>(1, m * lanes_)]);
            rssy_.reset(new double[std::max<std::size_t>(1, m * lanes_)]);
        }
    } catch (const std::bad_alloc&) {
        if (!rssy_) {
            omega_.reset();
            rssx_.reset();
        }
        if (!rows_) draws_.reset();
    }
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
    const std::size_t per_draw[] = {pe_ + pw_, lanes_, lanes_, lanes_};
    double* arrays[] = {draws_.get(), omega_.get(), rssx_.get(), rssy_.get()};
    const int parts = pool.threads();
    pool.run(parts, [&](int part, int) {
        const std::size_t m0 = M_ * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
        const std::size_t m1 = M_ * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
        for (int a = 0; a < 4; ++a)
            if (arrays[a]) std::fill(arrays[a] + m0 * per_draw[a], arrays[a] + m1 * per_draw[a], 0.0);
        if (rows_) std::fill(rows_.get() + m0 * (nx_ + ny_), rows_.get() + m1 * (nx_ + ny_), std::uint16_t{0});
    });
}

void KeptDraws::keep_weights(int m, int block, const double* omega, const double* rssx, const double* rssy)
{
    const std::size_t at = static_cast<std::size_t>(m) * lanes_ + static_cast<std::size_t>(block) * kLanes;
    std::copy(omega, omega + kLanes, omega_.get() + at);
    std::copy(rssx, rssx + kLanes, rssx_.get() + at);
    std::copy(rssy, rssy + kLanes, rssy_.get() + at);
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
    : setup_(setup), kept_(kept), out_(out), pe_(setup.x.mu.size()), pw_(setup.y.mu.size()),
      results_(static_cast<std::size_t>(setup.N))
{
}

void EffectMeans::prepare(const Draw& draw, Stats&) const { kept_.keep_draw(draw); }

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
    if (kept_.has_weights()) kept_.keep_weights(draw.m, block.block, omega, weights.rss_x, weights.rss_y);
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

// The kept values of the counted curves in panels of kLanes points.
void counted_panels(const AxisSetup& s, const std::vector<int>& index, AlignedDoubles& out)
{
    const int n = s.n_kept(), panels = panels_of(n);
    const std::size_t nc = index.size();
    out = AlignedDoubles(static_cast<std::size_t>(panels) * nc * kLanes);
    if (n == 0) return;  // no values, and no address to offset
    for (std::size_t k = 0; k < nc; ++k) {
        const int i = index[k];
        const double* src = s.block_values(i / kLanes) + i % kLanes;
        for (int j = 0; j < n; ++j)
            out[((static_cast<std::size_t>(j / kLanes) * nc) + k) * kLanes + static_cast<std::size_t>(j % kLanes)] =
                src[static_cast<std::ptrdiff_t>(j) * kLanes];
    }
}

}  // namespace

CountedCurves::CountedCurves(const Setup& setup, const std::vector<CurveResult>& results)
    : px(panels_of(setup.x.n_kept()) * kLanes), py(panels_of(setup.y.n_kept()) * kLanes)
{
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
    }
    counted_panels(setup.x, index, xp);
    counted_panels(setup.y, index, yp);
}

namespace {

// wt(k) = (omega(i) (1/M)) R(k) for the counted curves i = index(k), and their sum.
double normalised(const WeightConstants& wc, const CountedCurves& cc, const double* omega, int r, double* wt)
{
    double a = 0.0;
    for (int k = 0; k < cc.count(); ++k) {
        const std::size_t kz = static_cast<std::size_t>(k);
        const double w = (omega[cc.index[kz]] * wc.inv_m) * cc.R[kz];
        wt[weight_at(r, k, cc.count())] = w;
        a = a + w;
    }
    return a;
}

// exp(d), with the 0 it gives below -746 found without the exponential's slow
// path for results that underflow.
double shifted_weight(double d) { return d < -746.0 ? 0.0 : std::exp(d); }

}  // namespace

double kept_draw_weights(const WeightConstants& wc, const CountedCurves& cc, const double* omega,
                         const double* rssx, const double* rssy, int r, double* wt)
{
    double a = 0.0;
    for (int k = 0; k < cc.count(); ++k) {
        const std::size_t kz = static_cast<std::size_t>(k);
        const int i = cc.index[kz];
        // As the final weights of a second pass: a rescaled curve's weight
        // is exp(lw - lwmax), whatever its scale in the first pass.
        const double o = cc.fate[static_cast<std::size_t>(i)] == CurveFate::Linear
                             ? omega[i]
                             : shifted_weight(log_weight(wc, rssx[i], rssy[i]) - cc.lwmax[static_cast<std::size_t>(i)]);
        const double w = (o * wc.inv_m) * cc.R[kz];
        wt[weight_at(r, k, cc.count())] = w;
        a = a + w;
    }
    return a;
}

double draw_weights(const WeightConstants& wc, const CountedCurves& cc, const double* rssx, const double* rssy,
                    double* omega, int r, double* wt)
{
    double lik[kLanes] = {};  // the weights' sum is the first pass's business
    for (std::size_t b = 0; b < cc.fate.size(); b += kLanes)
        final_weights(wc, rssx + b, rssy + b, cc.fate.data() + b, cc.lwmax.data() + b, omega + b, lik);
    return normalised(wc, cc, omega, r, wt);
}

WARPMC_VECTOR_CLONES
void weighted_curve_sums(const double* wt, int rows, int nc, const double* panels, int np, double* out)
{
    // Tiles of 4 draws by one panel of kLanes points held in registers, the
    // panel and the 4 draws' weights read in order; every element receives
    // its curves' terms in ascending order.
    const double zero[kLanes] = {};
    for (int j0 = 0; j0 < np; j0 += kLanes) {
        const double* panel = panels + static_cast<std::ptrdiff_t>(j0) * nc;
        for (int r0 = 0; r0 < rows; r0 += 4) {
            Lanes s0 = load_lanes(zero), s1 = s0, s2 = s0, s3 = s0;
            const double* w = wt + weight_at(r0, 0, nc);
            for (int k = 0; k < nc; ++k, w += 4) {
                const Lanes v = load_lanes(panel + static_cast<std::ptrdiff_t>(k) * kLanes);
                s0 = s0 + w[0] * v;
                s1 = s1 + w[1] * v;
                s2 = s2 + w[2] * v;
                s3 = s3 + w[3] * v;
            }
            double* o = out + static_cast<std::ptrdiff_t>(r0) * np + j0;
            store_lanes(o, s0);
            store_lanes(o + np, s1);
            store_lanes(o + 2 * np, s2);
            store_lanes(o + 3 * np, s3);
        }
    }
}

}  // namespace warpmc
