/*
 * Keeps weighted sums of each draw's quantities in lane blocks, kLanes curves side by side, and
 * turns them into the model's summed and per-curve outputs. The constructor fixes one layout of
 * element offsets that the adding and the finishing code both read. For a draw, prepare forms what
 * is common to all curves, terms projects a lane block's residuals, and accumulate, or
 * accumulate_draws for a group, adds the results under the curves' weights. After the last draw,
 * begin_finish clears the summed outputs and the curves are then added to them, each divided by
 * its likelihood.
 */
#include "cores/sums_accumulator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "cores/sum_table.h"
#include "engine/curve_grids.h"
#include "engine/kernels/lanes.h"
#include "engine/linalg.h"

namespace warpmc {
// Lays out one lane block: the draw sums in the order of kDrawSums, then the x axis, the y axis,
// Ew and Ev. Offsets count elements, and an element is kLanes adjacent doubles, so element e of a
// lane is at e * kLanes + lane. Asking for any one of the four joint outputs turns the joint bands
// on for both axes.
SumsAccumulator::SumsAccumulator(const Setup& setup, const double* A, bool quadratic_form, const double* invSw,
                                 const SumsOutputs& out)
    : setup_(setup), A_(A), quadratic_(quadratic_form),
      joint_(out.SumBBWx || out.SumBBWWx || out.SumBBWy || out.SumBBWWy), invSw_(invSw), out_(out),
      pe_(static_cast<int>(setup.x.mu.size())), pw_(static_cast<int>(setup.y.mu.size()))
{
    // Sizes that cannot be held are refused before any size_t product can wrap.
    auto elements = [this](const AxisSetup& a) {
        // Taken as doubles, so that the products below cannot wrap. With Q = 10, K = 2 and order 4
        // an axis gives 3 * (40 + 10) + 1 = 151 elements, and the joint sums add 2 + 1 bands of
        // 40, 271 in all.
        const double Q = a.axis->Q, K = a.axis->K, ord = a.rows.order;
        return (1 + K) * (Q * ord + Q) + 1 + (joint_ ? (K + 0.5 * K * (K - 1)) * Q * ord : 0.0);
    };
    const double total = 0.5 * pe_ * (pe_ + 1.0) + 1 + pw_ * (pe_ + 1.0) + pe_ + elements(setup.x) + elements(setup.y);
    // At 1e15 doubles the size in bytes is 8e15, far below the range of a 64-bit size_t, so the
    // integer sums that follow are exact.
    if (total * kLanes > 1e15) throw std::bad_alloc();

    // The running end of the layout, in elements; take returns the start of the piece it reserves.
    std::size_t at = 0;
    auto take = [&at](std::size_t n) {
        const std::size_t here = at;
        at += n;
        return here;
    };
    for (const DrawSum& sum : kDrawSums) {
        // A sum that is not formed still gets an entry, with count 0, so that position i here
        // stays entry i of kDrawSums. The adding and finishing loops skip a count of 0.
        layout_.draw_counts.push_back(formed(sum, quadratic_, out_) ? sum.count(pe_, pw_) : 0);
        layout_.draw_sums.push_back(take(layout_.draw_counts.back()));
    }
    for (auto [s, al] : {std::pair{&setup.x, &layout_.x}, std::pair{&setup.y, &layout_.y}}) {
        const std::size_t Q = static_cast<std::size_t>(s->axis->Q), K = static_cast<std::size_t>(s->axis->K);
        al->count = band_count(K, joint_);
        // The bands lie one after another in the order of band_weights, band t at bands + t *
        // band_size. accumulate_axis relies on this when it adds all of them with one call.
        al->bands = take(al->count * band_size(*s));
        al->BR = take(Q);
        al->RSS = take(1);
        al->BRZ = take(K * Q);
    }
    layout_.Ew = take(static_cast<std::size_t>(pe_));
    layout_.Ev = take(static_cast<std::size_t>(pw_));
    layout_.total = at;
}

// Takes one draw's working arrays from the slab. They start unset, so prepare has to fill them
// before terms or accumulate reads them. The object holds no draw state of its own; each Stats
// carries its draw's.
void SumsAccumulator::init(Stats& stats, Slab& slab) const
{
    stats.moments.init(static_cast<std::size_t>(pe_), static_cast<std::size_t>(pw_), slab);
    // The larger of the two band counts is enough, because prepare handles the axes one after the
    // other and the second may overwrite the first one's weights.
    stats.rk2 = slab.take<double>(static_cast<std::size_t>(pw_), Unset{});
    // Room for invSw d and A d, then for an axis's band weights.
    stats.work = slab.take<double>(static_cast<std::size_t>(pe_ + pw_) + std::max(layout_.x.count, layout_.y.count),
                                   Unset{});
    for (auto [s, st] : {std::pair{&setup_.x, &stats.x}, std::pair{&setup_.y, &stats.y}}) {
        const std::size_t K = static_cast<std::size_t>(s->axis->K);
        // With a grid per curve each lane block forms its lanes' own G, and
        // the draw's bands are only their weights c.
        st->bands = slab.take<double>(band_count(K, joint_) * (s->per_curve ? 1 : band_size(*s)), Unset{});
        // One vector of subtrahends per coefficient vector in h: index 0 for the amplitude part,
        // index k + 1 for the coefficients without component k.
        st->f = slab.take<double>((1 + K) * s->n_kept(), Unset{});
        st->h = slab.take<double>(projections(*s), Unset{});
        if (!s->per_curve) st->band.reserve(*s);
    }
}

// Fills h, and with `design` also the subtrahends f and the bands. `weights` is scratch for at
// least band_count values; it is used where the axis has a shared grid, while a grid per curve
// keeps its weights in st.bands.
void SumsAccumulator::prepare_axis(const AxisSetup& s, const AxisDraw& a, const double* scores, AxisStats& st,
                                   bool design, double* weights) const
{
    const int Q = s.axis->Q, K = s.axis->K, n = s.n_kept();

    // The coefficient vectors whose curves are subtracted in the residual
    // projections: the amplitude part u of the coefficients, then for each
    // component k the coefficients without it, h_k = (u + mean) - z(k) C(:, k).
    std::copy(a.u.begin(), a.u.end(), st.h.begin());
    // Vector k + 1 holds the fit without component k, so the residual projected with it still
    // contains that component's share. For a coefficient of 5, a score of 2 and a component entry
    // of 1.5 the entry is 5 - 2 * 1.5 = 2.
    for (int k = 0; k < K; ++k) {
        const double* Ck = s.axis->comps + static_cast<std::ptrdiff_t>(k) * Q;
        double* hk = st.h.data() + static_cast<std::ptrdiff_t>(k + 1) * Q;
        for (int c = 0; c < Q; ++c) hk[c] = a.coef[c] - scores[k] * Ck[c];
    }
    // Without the design only h belongs to this draw; f and the bands keep what they held before.
    // terms reads f and accumulate reads the bands, so both need a prepare with `design` true.
    if (!design) return;
    if (s.per_curve) {
        // With a grid per curve each lane block forms its lanes' own G (their
        // terms); the draw gives the subtrahends at the distinct kept times
        // and the band weights.
        curve_grid_subtrahends(rows_of(s, a), a.rows.data(), n, st.h.data(), K, Q, st.f.data());
        // Here st.bands has one number per band, not one band per weight: accumulate_axis
        // multiplies each lane's own G by st.bands[t].
        band_weights(scores, static_cast<std::size_t>(K), joint_, st.bands.data());
        return;
    }
    DesignBand& band = st.band;
    band.build(rows_of(s, a), a.rows.data(), n);

    // G = B'B over the band and the subtrahends f_k = B h_k at the kept points,
    // each entry summed in order (points ascending for G, band columns
    // ascending for f). Points whose design row is zero contribute nothing.
    const std::size_t size = band_size(s);
    double* G = st.bands.data();
    // The arrays are reused from draw to draw, so the last draw's values, or unset ones on first
    // use, must go before the sums are formed.
    std::fill(G, G + size, 0.0);
    std::fill(st.f.begin(), st.f.end(), 0.0);
    gram_runs(band, st.h.data(), K, Q, G, st.f.data());
    // The other bands, c G for their weights c (the first weight is 1: G).
    const std::size_t count = band_count(static_cast<std::size_t>(K), joint_);
    // With K = 2, the joint sums and scores (3, -2) the weights are 1, then the squares 9 and 4,
    // the scores 3 and -2, and the pair product -6: six bands.
    band_weights(scores, static_cast<std::size_t>(K), joint_, weights);
    // Starts at 1 because band 0 is G itself, the source of all the others; they are written
    // behind it and leave it intact.
    for (std::size_t t = 1; t < count; ++t)
        for (std::size_t e = 0; e < size; ++e) G[t * size + e] = weights[t] * G[e];
}

// Asks for the arrays of draw values that the adds read, ahead of their use. It concerns speed
// alone and changes no result.
void SumsAccumulator::prefetch(const Draw& draw, const Stats& stats) const
{
    auto ask = [](const SlabArray<double>& v) { prefetch_doubles(v.data(), v.size()); };
    ask(stats.moments.ww);
    ask(stats.moments.vw);
    ask(stats.rk2);
    ask(draw.w);
    ask(draw.v);
    for (const AxisStats* st : {&stats.x, &stats.y}) ask(st->bands);
}

// Forms everything of a draw that does not depend on the curve, so that this work is done once per
// draw and not once per lane block. It reads the draw's deviations d and dv and its axis
// coefficients, which must be in place already.
void SumsAccumulator::prepare(const Draw& draw, Stats& stats, bool design) const
{
    stats.moments.compute(draw);
    // The work array is split in three: invSw d at [0, pe), A d at [pe, pe + pw), and the band
    // weights from pe + pw on.
    double* s = stats.work.data();
    double* t = s + pe_;
    // Without the quadratic form qf is not set; that is harmless because formed() then gives SumQW
    // a count of 0 and its value is never fetched.
    if (quadratic_) {
        matvec(invSw_, pe_, pe_, draw.d.data(), s);
        // d' (invSw d), summed in ascending order to keep the rounding fixed. For d = (1, 2) and
        // invSw = diag(2, 3) the product is (2, 6) and qf = 2 + 12 = 14.
        double qf = 0.0;
        for (int k = 0; k < pe_; ++k) qf = qf + draw.d[k] * s[k];
        stats.qf = qf;
    }
    matvec(A_, pw_, pe_, draw.d.data(), t);
    for (int k = 0; k < pw_; ++k) {
        // What remains of v's deviation after the part predicted from w's deviation by A.
        const double rk = draw.dv[k] - t[k];
        stats.rk2[k] = rk * rk;
    }
    prepare_axis(setup_.x, draw.x, draw.w.data(), stats.x, design, t + pw_);
    prepare_axis(setup_.y, draw.y, draw.v.data(), stats.y, design, t + pw_);
}

// Writes one draw's residual projections for a lane block: x's 1 + K vectors of length Q, then
// y's, each element kLanes wide. An axis with a grid per curve also writes its lanes' G, at
// lane_bands_at. accumulate must be given this same buffer, as it finds its inputs by these
// offsets.
void SumsAccumulator::terms(int block, const Draw& draw, const Stats& stats, double* projected) const
{
    // The axes are decided separately, since one may have a grid per curve while the other shares
    // its grid. An axis with a shared grid still uses the band built by prepare_axis.
    if (setup_.x.per_curve || setup_.y.per_curve) {
        double* py = projected + projections(setup_.x) * kLanes;
        // An axis with a grid per curve: its projections and its lanes' G.
        if (setup_.x.per_curve)
            curve_grid_terms(setup_.x.grids, block, rows_of(setup_.x, draw.x), draw.x.rows.data(), stats.x.f.data(),
                             1 + setup_.x.axis->K, setup_.x.axis->Q, setup_.x.n_kept(), projected,
                             projected + lane_bands_at(true));
        else
            project_residuals(stats.x.band, setup_.x.block_values(block), stats.x.f.data(), 1 + setup_.x.axis->K,
                              setup_.x.axis->Q, projected);
        if (setup_.y.per_curve)
            curve_grid_terms(setup_.y.grids, block, rows_of(setup_.y, draw.y), draw.y.rows.data(), stats.y.f.data(),
                             1 + setup_.y.axis->K, setup_.y.axis->Q, setup_.y.n_kept(), py,
                             projected + lane_bands_at(false));
        else
            project_residuals(stats.y.band, setup_.y.block_values(block), stats.y.f.data(), 1 + setup_.y.axis->K,
                              setup_.y.axis->Q, py);
        return;
    }
#if defined(__GNUC__)
    // One curve (a one-pair call, or a pair with draws of its own): its lane alone.
    if (setup_.N == 1 && stats.x.band.order == 4 && stats.y.band.order == 4) {
        // Both axes have shared grids at this point, so both design bands were built by
        // prepare_axis.
        project_residuals_lane0(stats.x.band, setup_.x.block_values(block), stats.x.f.data(), 1 + setup_.x.axis->K,
                            setup_.x.axis->Q, projected);
        project_residuals_lane0(stats.y.band, setup_.y.block_values(block), stats.y.f.data(), 1 + setup_.y.axis->K,
                            setup_.y.axis->Q, projected + projections(setup_.x) * kLanes);
        return;
    }
#endif
    project_residuals(stats.x.band, setup_.x.block_values(block), stats.x.f.data(), 1 + setup_.x.axis->K,
                      setup_.x.axis->Q, projected);
    project_residuals(stats.y.band, setup_.y.block_values(block), stats.y.f.data(), 1 + setup_.y.axis->K,
                      setup_.y.axis->Q, projected + projections(setup_.x) * kLanes);
}

// Adds one axis of one draw. `projected` must already point at this axis's own projections, and
// `bands` at its lanes' G, which is read only when the axis has a grid per curve.
void SumsAccumulator::accumulate_axis(double* sums, const AxisLayout& at, const AxisSetup& s, const AxisStats& st,
                                      const AxisTerms& lane_terms, const LaneWeights& weights,
                                      const double* projected, const double* bands) const
{
    const int Q = s.axis->Q, K = s.axis->K;
    const double* omega = weights.omega;
    const double invM = weights.inv_m;
    if (s.per_curve) {
        // The lanes' G, then its other bands c G, each added as (omega (c G)) / M.
        const std::size_t size = band_size(s);
        add_weighted_lanes(sums + at.bands * kLanes, bands, static_cast<int>(size), omega, invM);
        for (std::size_t t = 1; t < at.count; ++t)
            add_scaled_weighted_lanes(sums + (at.bands + t * size) * kLanes, st.bands[t], bands,
                                      static_cast<int>(size), omega, invM);
    } else {
        // These values are the same in every lane, and they lie in the order of the layout, so one
        // add covers all the bands.
        add_weighted(sums + at.bands * kLanes, st.bands.data(), static_cast<int>(st.bands.size()), omega, invM);
    }
    // Projection 0, the residual with the whole amplitude part removed, feeds BR.
    add_weighted_lanes(sums + at.BR * kLanes, projected, Q, omega, invM);
    add_weighted_lanes(sums + at.RSS * kLanes, lane_terms.rss, 1, omega, invM);
    // Column k of BRZ takes projection k + 1 times score k. The shift by one is there because
    // projection 0 belongs to BR.
    for (int k = 0; k < K; ++k)
        add_scaled_weighted_lanes(sums + (at.BRZ + static_cast<std::size_t>(k) * Q) * kLanes, lane_terms.scores[k],
                                  projected + static_cast<std::ptrdiff_t>(k + 1) * Q * kLanes, Q, omega, invM);
}

// Adds one draw to a lane block's sums under the weights of its lanes. The sums keep growing until
// the curves are finished, and the division by the likelihood is left to that step.
void SumsAccumulator::accumulate(const LaneBlock& block, const Draw& draw, const Stats& stats,
                                 const double* projected, const LaneWeights& weights)
{
    double* sums = block.sums;
    const double* omega = weights.omega;
    const double invM = weights.inv_m;
    for (int i = 0; i < kDrawSumCount; ++i) {
        if (const std::size_t n = layout_.draw_counts[i])
            add_weighted(sums + layout_.draw_sums[i] * kLanes, kDrawSums[i].values(draw, stats), static_cast<int>(n),
                         omega, invM);
    }
    accumulate_axis(sums, layout_.x, setup_.x, stats.x, AxisTerms{draw.w.data(), weights.rss_x}, weights, projected,
                    projected + lane_bands_at(true));
    accumulate_axis(sums, layout_.y, setup_.y, stats.y, AxisTerms{draw.v.data(), weights.rss_y}, weights,
                    projected + projections(setup_.x) * kLanes, projected + lane_bands_at(false));
    add_weighted(sums + layout_.Ew * kLanes, draw.w.data(), pe_, omega, invM);
    add_weighted(sums + layout_.Ev * kLanes, draw.v.data(), pw_, omega, invM);
}

namespace {

// The adds of a group of draws to a lane block's sums: draw q's source of an
// add to elements [at, at + n) is a(q), its element e at a(q) + e (draw-constant
// values) or a(q) + e kLanes (per-lane values).
class GroupAdds {
public:
    // Keeps pointers only: the block's sums and the g weight arrays, one per draw, must outlive
    // this object.
    GroupAdds(double* sums, const double* const* omega, int g, double inv_m)
        : sums_(sums), omega_(omega), g_(g), inv_m_(inv_m)
    {
    }
    // For values that are the same in every lane, such as a draw's moments or its bands on a
    // shared grid.
    template <class Source>
    void constant(std::size_t at, std::size_t n, Source a) const
    {
        const Sources src(a, g_);
        add_weighted_draws(sums_ + at * kLanes, src.p, static_cast<int>(n), omega_, g_, inv_m_);
    }
    // As `constant` and `lanes`, one draw after another with the one-draw
    // kernels.
    template <class Source>
    void each(std::size_t at, std::size_t n, Source a) const
    {
        for (int q = 0; q < g_; ++q) add_weighted(sums_ + at * kLanes, a(q), static_cast<int>(n), omega_[q], inv_m_);
    }
    template <class Source>
    void each_lanes(std::size_t at, std::size_t n, Source a) const
    {
        for (int q = 0; q < g_; ++q)
            add_weighted_lanes(sums_ + at * kLanes, a(q), static_cast<int>(n), omega_[q], inv_m_);
    }
    // For values that differ by lane, such as projections: each source must hold n * kLanes
    // doubles.
    template <class Source>
    void lanes(std::size_t at, std::size_t n, Source a) const
    {
        const Sources src(a, g_);
        add_weighted_lanes_draws(sums_ + at * kLanes, src.p, static_cast<int>(n), omega_, g_, inv_m_);
    }
    // As `lanes`, with draw q's values multiplied by its own factor s[q].
    template <class Source>
    void scaled_lanes(std::size_t at, std::size_t n, const double* s, Source a) const
    {
        const Sources src(a, g_);
        add_scaled_weighted_lanes_draws(sums_ + at * kLanes, s, src.p, static_cast<int>(n), omega_, g_, inv_m_);
    }

private:
    // The draws' source pointers gathered in a fixed array, so an add allocates nothing. The group
    // may therefore hold at most kGroupDraws draws.
    struct Sources {
        const double* p[kGroupDraws] = {};
        template <class Source>
        Sources(Source a, int g)
        {
            for (int q = 0; q < g; ++q) p[q] = a(q);
        }
    };

    double* sums_;
    const double* const* omega_;
    int g_;
    double inv_m_;
};

}  // namespace

// Adds a whole group of draws to one lane block, going through the elements once for the group
// instead of once per draw where a group kernel is used. It follows the same layout as accumulate,
// so a sum added in one must be added in the other too.
void SumsAccumulator::accumulate_draws(const LaneBlock& block, const DrawGroup<Stats>& g) const
{
    const GroupAdds adds(block.sums, g.omega, g.count, g.inv_m);
    const std::size_t pe = static_cast<std::size_t>(pe_), pw = static_cast<std::size_t>(pw_);
    for (int i = 0; i < kDrawSumCount; ++i) {
        const DrawSum& sum = kDrawSums[i];
        if (const std::size_t n = layout_.draw_counts[i])
            adds.constant(layout_.draw_sums[i], n, [&](int q) { return sum.values(*g.draw[q], *g.stats[q]); });
    }
    const std::size_t x_terms = projections(setup_.x) * kLanes;
    for (const bool x : {true, false}) {
        const AxisSetup& s = x ? setup_.x : setup_.y;
        const AxisLayout& at = x ? layout_.x : layout_.y;
        auto stats = [&](int q) -> const AxisStats& { return x ? g.stats[q]->x : g.stats[q]->y; };
        // x's projections come first in a draw's terms, so y's start x_terms doubles later.
        auto projected = [&](int q) { return g.terms[q] + (x ? 0 : x_terms); };
        const std::size_t Q = static_cast<std::size_t>(s.axis->Q), K = static_cast<std::size_t>(s.axis->K);
        if (s.per_curve) {
            // The lanes' G, then each other band c G as ((c G) omega) / M,
            // which is (omega (c G)) / M: a product does not depend on the
            // order of its factors.
            const std::size_t bands_at = lane_bands_at(x), size = band_size(s);
            auto lane_G = [&](int q) { return g.terms[q] + bands_at; };
            adds.lanes(at.bands, size, lane_G);
            for (std::size_t t = 1; t < at.count; ++t) {
                // Weight t of each draw in the group: the factor differs from draw to draw, while
                // the offset in the sums is common to them.
                double c[kGroupDraws];
                for (int q = 0; q < g.count; ++q) c[q] = stats(q).bands[t];
                adds.scaled_lanes(at.bands + t * size, size, c, lane_G);
            }
        } else {
            // The size may be read from the first draw because init gives every draw's Stats the
            // same sizes.
            adds.constant(at.bands, stats(0).bands.size(), [&](int q) { return stats(q).bands.data(); });
        }
        adds.lanes(at.BR, Q, projected);
        // The residual sums draw by draw with the one-draw kernel, as the
        // weighted effects below: both summation modes give them these bits.
        adds.each_lanes(at.RSS, 1, [&](int q) { return x ? g.rss_x[q] : g.rss_y[q]; });
        for (std::size_t k = 0; k < K; ++k) {
            double score[kGroupDraws];
            // The scores of x are the effects w and those of y the effects v, as in accumulate.
            for (int q = 0; q < g.count; ++q) score[q] = (x ? g.draw[q]->w : g.draw[q]->v)[k];
            adds.scaled_lanes(at.BRZ + k * Q, Q, score, [&](int q) { return projected(q) + (k + 1) * Q * kLanes; });
        }
    }
    // The weighted effects draw by draw, with the one-draw kernel: their
    // bits are the ones every summation mode gives the per-curve outputs.
    adds.each(layout_.Ew, pe, [&](int q) { return g.draw[q]->w.data(); });
    adds.each(layout_.Ev, pw, [&](int q) { return g.draw[q]->v.data(); });
}

SumsAccumulator::AxisOutputs SumsAccumulator::axis_outputs(bool x) const
{
    return x ? AxisOutputs{out_.SumBRx, out_.SumRSSx, out_.SumBRZx} : AxisOutputs{out_.SumBRy, out_.SumRSSy, out_.SumBRZy};
}

// Must run once before the first curve is finished, because finishing adds to the outputs and
// would otherwise build on whatever the caller's arrays held. Lik, Ew and Ev are not cleared here:
// they have a row per curve and go through finish_effect_rows.
void SumsAccumulator::begin_finish()
{
    auto zero = [](double* p, std::size_t n) {
        if (p) std::fill(p, p + n, 0.0);
    };
    const std::size_t pe = static_cast<std::size_t>(pe_), pw = static_cast<std::size_t>(pw_);
    for (int i = 0; i < kDrawSumCount; ++i)
        if (layout_.draw_counts[i]) zero(out_.*kDrawSums[i].output, draw_sum_output_size(kDrawSums[i], pe, pw));
    for (const bool x : {true, false}) {
        const AxisSetup& s = x ? setup_.x : setup_.y;
        const AxisOutputs o = axis_outputs(x);
        const std::size_t Q = static_cast<std::size_t>(s.axis->Q), K = static_cast<std::size_t>(s.axis->K);
        zero(o.BR, Q);
        zero(o.RSS, 1);
        zero(o.BRZ, Q * K);
        for (const BandOutput& b : kBandOutputs)
            if (formed(b, joint_)) zero(out_.*(x ? b.x : b.y), Q * Q * b.slices(K));
    }
}

// The number of pieces an axis's finish is cut into: one for RSS and BR, K for the columns of BRZ,
// and one per slice of each band output. For K = 2 that is 1 + 2 + 1 + 2 = 6, and with the joint
// sums 2 + 4 more, 12.
int SumsAccumulator::axis_parts(const AxisSetup& s) const
{
    const std::size_t K = static_cast<std::size_t>(s.axis->K);
    std::size_t parts = 1 + K;
    for (const BandOutput& b : kBandOutputs)
        if (formed(b, joint_)) parts += b.slices(K);
    return static_cast<int>(parts);
}

// Adds one curve's share to one piece of an axis's outputs. Different parts write different
// elements, so their order does not matter; the order in which the curves reach a given part does,
// as it fixes the rounding of the running sums.
void SumsAccumulator::finish_axis_part(int part, bool x, const CurveSums& curve, double R, double L) const
{
    const AxisSetup& s = x ? setup_.x : setup_.y;
    const AxisLayout& at = x ? layout_.x : layout_.y;
    const int Q = s.axis->Q, ord = s.rows.order;
    const std::size_t K = static_cast<std::size_t>(s.axis->K);
    auto lanes = [&](std::size_t element) {
        return curve.sums[element * kLanes + static_cast<std::size_t>(curve.lane)];
    };
    // The residual sums: part 0 SumRSS and SumBR, part 1 + k SumBRZ(:, k).
    if (part == 0) {
        // RSS is divided by L while BR is multiplied by R = 1 / L. The two can differ in the last
        // bit, so exchanging one form for the other changes results.
        const AxisOutputs out = axis_outputs(x);
        *out.RSS = lanes(at.RSS) / L + *out.RSS;
        for (int c = 0; c < Q; ++c) out.BR[c] = R * lanes(at.BR + c) + out.BR[c];
        return;
    }
    std::size_t p = static_cast<std::size_t>(part - 1);
    if (p < K) {
        double* BRZ = axis_outputs(x).BRZ + p * static_cast<std::size_t>(Q);
        for (int c = 0; c < Q; ++c)
            BRZ[c] = R * lanes(at.BRZ + p * static_cast<std::size_t>(Q) + static_cast<std::size_t>(c)) + BRZ[c];
        return;
    }
    p -= K;
    // A slice of an output of the bands: its band into full symmetric form;
    // entries off the band are R * 0.
    const std::size_t band = band_size(s), QQ = static_cast<std::size_t>(Q) * Q;
    // Walks the formed outputs, taking off each one's slices until p falls inside one. With K = 2
    // and the joint sums, part 7 gives p = 6, then 4 after BRZ, 3 after SumBB and 1 after SumBBZ,
    // which is slice 1 of SumBBW.
    for (const BandOutput& b : kBandOutputs) {
        if (!formed(b, joint_)) continue;
        const std::size_t slices = b.slices(K);
        if (p >= slices) {
            p -= slices;
            continue;
        }
        double* full = out_.*(x ? b.x : b.y) + p * QQ;
        // Several slices may read one band: (k, l) and (l, k) of the pair output share theirs,
        // which makes them equal bit for bit.
        const std::size_t base = at.bands + b.band(K, p) * band;
        for (int c = 0; c < Q; ++c) {
            for (int r = 0; r < Q; ++r) {
                // The band stores the smaller index's row and the distance from the diagonal. With
                // order 4, entries (5, 3) and (3, 5) both read element 3 * 4 + 2 = 14, while (0,
                // 4) has distance 4 and lies off the band.
                const int lo = std::min(r, c), off = std::abs(r - c);
                const double v = off < ord ? lanes(base + static_cast<std::size_t>(lo) * ord + off) : 0.0;
                double& e = full[r + static_cast<std::ptrdiff_t>(c) * Q];
                e = R * v + e;
            }
        }
        return;
    }
}

// Part 0 holds the effect rows and the draw sums, then come x's parts and then y's.
// finish_curve_part decodes the same numbering, so the two must change together.
int SumsAccumulator::finish_parts() const { return 1 + axis_parts(setup_.x) + axis_parts(setup_.y); }

// Finishes one numbered piece of one curve; begin_finish has to come first. With six parts per
// axis there are 13: part 0, parts 1 to 6 for x, and 7 to 12 for y, where part 7 is y's part 0.
void SumsAccumulator::finish_curve_part(int part, const CurveSums& curve, const CurveResult& result) const
{
    auto lanes = [&](std::size_t element) {
        return curve.sums[element * kLanes + static_cast<std::size_t>(curve.lane)];
    };
    // Done before the test below, so that a curve left out of the sums still has its per-curve
    // rows handled.
    if (part == 0)
        finish_effect_rows(result, curve.curve, setup_.N, pe_, pw_, curve.sums + layout_.Ew * kLanes,
                           curve.sums + layout_.Ev * kLanes, curve.lane, out_.Lik, out_.Ew, out_.Ev);
    // A curve that does not count adds nothing to any sum, and its norm is not used as a divisor.
    if (!counted(result)) return;
    const double L = result.norm;
    const double R = 1.0 / L;
    if (part == 0) {
        for (int i = 0; i < kDrawSumCount; ++i) {
            const DrawSum& sum = kDrawSums[i];
            const std::size_t at = layout_.draw_sums[i], n = layout_.draw_counts[i];
            if (n == 0) continue;
            double* out = out_.*sum.output;
            switch (sum.finish) {
            // The sums hold only the upper triangle, pe (pe + 1) / 2 elements, while the output is
            // the full pe x pe matrix; for pe = 3 that is 6 against 9.
            case DrawSumFinish::packed: add_scaled_packed(out, pe_, curve.sums + at * kLanes, curve.lane, R); break;
            case DrawSumFinish::over_likelihood:
                for (std::size_t e = 0; e < n; ++e) out[e] = lanes(at + e) / L + out[e];
                break;
            case DrawSumFinish::scaled:
                for (std::size_t e = 0; e < n; ++e) out[e] = R * lanes(at + e) + out[e];
                break;
            }
        }
        return;
    }
    const int px = axis_parts(setup_.x);
    if (part <= px) finish_axis_part(part - 1, true, curve, R, L);
    else finish_axis_part(part - 1 - px, false, curve, R, L);
}

// Runs all of a curve's parts in turn, for a caller that does not split the finish. Calling it
// curve by curve in a fixed order keeps the sums reproducible.
void SumsAccumulator::finish_curve(const CurveSums& curve, const CurveResult& result)
{
    for (int part = 0, parts = finish_parts(); part < parts; ++part) finish_curve_part(part, curve, result);
}

}  // namespace warpmc
