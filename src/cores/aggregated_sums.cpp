/*
 * Keeps the summed outputs as one flat array of doubles, to which each draw adds its weighted
 * share and from which the full matrices are written at the end. The constructor fixes the offset
 * of each block; add_share and finish must use the same layout. Shares are plain elementwise sums,
 * so partial arrays can themselves be added before finish. A draw's Stats must have been through
 * prepare before add_share reads them. Symmetric matrices stay packed or banded until finish
 * expands them.
 */
#include "cores/aggregated_sums.h"

#include <algorithm>
#include <cstdlib>

#include "engine/moments.h"

namespace warpmc {
namespace {

// Entry (c, c + off) is at c * order + off, with off from 0 to order - 1. Q = 8 and order 4 take
// 32 doubles instead of 64; the slots of the last columns that would fall outside the matrix are
// not read by finish_axis.
std::size_t band_size(const AxisSetup& s) { return static_cast<std::size_t>(s.axis->Q) * s.rows.order; }

}  // namespace

// A single non-null joint output turns on the joint sums for both axes, and finish_axis then
// writes all of them for an axis that has components, so the four pointers belong together.
AggregatedSums::AggregatedSums(const Setup& setup, const double* A, bool quadratic_form, const double* invSw,
                               const SumsOutputs& out)
    : setup_(setup), exact_(setup, A, quadratic_form, invSw, out), quadratic_(quadratic_form),
      joint_(out.SumBBWx || out.SumBBWWx || out.SumBBWy || out.SumBBWWy), out_(out),
      pe_(static_cast<int>(setup.x.mu.size())), pw_(static_cast<int>(setup.y.mu.size()))
{
    std::size_t at = 0;
    // Hands out consecutive offsets. An empty block gets the same offset as the block after it, so
    // without the quadratic form QW coincides with EE, and its uses must stay behind the
    // quadratic_ test.
    auto take = [&at](std::size_t n) {
        const std::size_t here = at;
        at += n;
        return here;
    };
    layout_.WW = take(static_cast<std::size_t>(packed_size(pe_)));
    layout_.QW = take(quadratic_ ? 1 : 0);
    layout_.EE = take(static_cast<std::size_t>(pw_));
    layout_.VW = take(static_cast<std::size_t>(pw_) * pe_);
    for (auto [s, al] : {std::pair{&setup.x, &layout_.x}, std::pair{&setup.y, &layout_.y}}) {
        // Per axis, the mean has one band and one Q-vector, and each component has one more of
        // both. Scratch holds 1 + K vectors of length Q and is reused for both axes, hence the
        // maximum.
        const std::size_t Q = static_cast<std::size_t>(s->axis->Q), K = static_cast<std::size_t>(s->axis->K);
        al->BB = take(band_size(*s));
        al->BR = take(Q);
        al->BBZ = take(K * band_size(*s));
        al->BRZ = take(K * Q);
        al->BBW = take(joint_ ? joint_bands(K) * band_size(*s) : 0);
        scratch_ = std::max(scratch_, (1 + K) * Q);
    }
    // The sum of the weights a, which finish_axis needs for the entries off the band.
    layout_.A = take(1);
    layout_.total = at;
}

void AggregatedSums::add_axis(double* partial, const AxisLayout& at, const AxisSetup& s,
                              const SumsAccumulator::AxisStats& st, const double* scores, const double* xa, double a,
                              double* scratch) const
{
    const int Q = s.axis->Q, K = s.axis->K;
    const std::size_t band = band_size(s);
    for (std::size_t e = 0; e < band; ++e) partial[at.BB + e] = partial[at.BB + e] + a * st.G[e];
    for (std::size_t e = 0; e < K * band; ++e) partial[at.BBZ + e] = partial[at.BBZ + e] + a * st.zG[e];
    if (joint_)
        for (std::size_t e = 0; e < st.wG.size(); ++e) partial[at.BBW + e] = partial[at.BBW + e] + a * st.wG[e];

    // b_k = B'(Xa - a f_k) for the subtrahends f_0 = B u and f_k = B h_k.
    std::fill(scratch, scratch + static_cast<std::ptrdiff_t>(1 + K) * Q, 0.0);
    project_share(st.band, xa, a, st.f.data(), K, Q, scratch);
    // The weight a is already inside the projected vectors, so they are added without it. Vector 0
    // belongs to the mean; vector k + 1 belongs to component k and is multiplied by that
    // component's score.
    for (int c = 0; c < Q; ++c) partial[at.BR + c] = partial[at.BR + c] + scratch[c];
    for (int k = 0; k < K; ++k) {
        const double* b = scratch + static_cast<std::ptrdiff_t>(k + 1) * Q;
        double* p = partial + at.BRZ + static_cast<std::size_t>(k) * Q;
        for (int c = 0; c < Q; ++c) p[c] = p[c] + scores[k] * b[c];
    }
}

void AggregatedSums::add_share(double* partial, const Draw& draw, const Stats& stats, const DrawShare& share,
                               double* scratch) const
{
    const double a = share.a;
    auto add = [&](std::size_t at, const double* values, std::size_t n) {
        for (std::size_t e = 0; e < n; ++e) partial[at + e] = partial[at + e] + a * values[e];
    };
    add(layout_.WW, stats.moments.ww.data(), stats.moments.ww.size());
    if (quadratic_) add(layout_.QW, &stats.qf, 1);
    add(layout_.EE, stats.rk2.data(), stats.rk2.size());
    add(layout_.VW, stats.moments.vw.data(), stats.moments.vw.size());
    // The whole effect vector is passed as scores, but add_axis reads only its first K entries,
    // which precede the warping coordinates.
    add_axis(partial, layout_.x, setup_.x, stats.x, draw.w.data(), share.xa, a, scratch);
    add_axis(partial, layout_.y, setup_.y, stats.y, draw.v.data(), share.ya, a, scratch);
    partial[layout_.A] = partial[layout_.A] + a;
}

void AggregatedSums::finish_axis(const double* total, const AxisLayout& at, const AxisSetup& s, double* BB,
                                 double* BR, double* BBZ, double* BRZ, double* BBW, double* BBWW) const
{
    const int Q = s.axis->Q, K = s.axis->K, ord = s.rows.order;
    const std::size_t band = band_size(s);
    // A band matrix in its full symmetric form. Entries off the band are 0
    // times the summed weight: NaN where a weight is, as in the exact mode.
    const double off_band = total[layout_.A] * 0.0;
    // Both (r, c) and (c, r) read the same stored entry. With order 4, (5, 3) and (3, 5) have lo =
    // 3 and off = 2, so they read base + 14; (5, 0) has off = 5 and gets off_band.
    auto full = [&](double* out, std::size_t base) {
        for (int c = 0; c < Q; ++c) {
            for (int r = 0; r < Q; ++r) {
                const int lo = std::min(r, c), off = std::abs(r - c);
                out[r + static_cast<std::ptrdiff_t>(c) * Q] =
                    off < ord ? total[base + static_cast<std::size_t>(lo) * ord + off] : off_band;
            }
        }
    };
    full(BB, at.BB);
    std::copy(total + at.BR, total + at.BR + Q, BR);
    // With K = 0, as compsums0 sets it, this loop does nothing and the copy below has length zero,
    // so the null component outputs are not written.
    for (int k = 0; k < K; ++k) full(BBZ + static_cast<std::ptrdiff_t>(k) * Q * Q, at.BBZ + k * band);
    std::copy(total + at.BRZ, total + at.BRZ + static_cast<std::ptrdiff_t>(K) * Q, BRZ);
    if (!joint_) return;
    // As the exact mode: (:, :, k, l) and (:, :, l, k) from the pair's band,
    // (:, :, k, k) from the band of SumBBZ.
    const std::size_t QQ = static_cast<std::size_t>(Q) * Q, Kz = static_cast<std::size_t>(K);
    // The first K bands of the block hold the single-score sums and pair_band locates the rest.
    // For K = 2, slices 0 and 3 of SumBBWW come from SumBBZ's bands, and slices 1 and 2 both from
    // the pair (0, 1).
    for (std::size_t l = 0; l < Kz; ++l) {
        full(BBW + l * QQ, at.BBW + l * band);
        for (std::size_t k = 0; k <= l; ++k) {
            const std::size_t base = k == l ? at.BBZ + k * band : at.BBW + pair_band(Kz, k, l) * band;
            full(BBWW + (k + l * Kz) * QQ, base);
            if (k != l) full(BBWW + (l + k * Kz) * QQ, base);
        }
    }
}

// total must be the sum over all draws, laid out as layout_ says. The packed triangle of SumWW is
// mirrored here, while SumVW is rectangular and copied as it is.
void AggregatedSums::finish(const double* total) const
{
    for (int c = 0; c < pe_; ++c)
        for (int r = 0; r < pe_; ++r)
            out_.SumWW[r + static_cast<std::ptrdiff_t>(c) * pe_] =
                total[layout_.WW + static_cast<std::size_t>(r <= c ? packed_upper(r, c) : packed_upper(c, r))];
    if (quadratic_) *out_.SumQW = total[layout_.QW];
    std::copy(total + layout_.EE, total + layout_.EE + pw_, out_.SumEE);
    std::copy(total + layout_.VW, total + layout_.VW + static_cast<std::ptrdiff_t>(pw_) * pe_, out_.SumVW);
    finish_axis(total, layout_.x, setup_.x, out_.SumBBx, out_.SumBRx, out_.SumBBZx, out_.SumBRZx, out_.SumBBWx,
                out_.SumBBWWx);
    finish_axis(total, layout_.y, setup_.y, out_.SumBBy, out_.SumBRy, out_.SumBBZy, out_.SumBRZy, out_.SumBBWy,
                out_.SumBBWWy);
}

}  // namespace warpmc
