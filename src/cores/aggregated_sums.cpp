#include "cores/aggregated_sums.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cores/sum_table.h"
#include "engine/moments.h"

namespace warpmc {
namespace {

// Entry (c, c + off) is at c * order + off, with off from 0 to order - 1. Q = 8 and order 4 take
// 32 doubles instead of 64; the slots of the last columns that would fall outside the matrix are
// not read by finish_axis.
std::size_t band_size(const AxisSetup& s) { return static_cast<std::size_t>(s.axis->Q) * s.rows.order; }

// As AggregatedSums::add_residuals, for NR = 1 + K subtrahends and order ORD
// fixed: the coefficients side by side per column (ht, Q x NR), so that a
// point's NR products and residuals run together. Each subtrahend's sum still
// takes its band columns in ascending order from 0.
template <int ORD, int NR>
void residuals_fixed(double* R, const AxisSetup& s, const int* rows, const double* ht, const double* scores,
                     const double* xa, double a, const double* ah)
{
    const int* first = s.rows.first.data();
    for (int j = 0; j < s.n_kept(); ++j) {
        const int r = rows[j];
        const int f0 = first[r];
        if (f0 < 0) continue;
        const double* b = s.rows.row(r);
        const double* hc = ht + static_cast<std::ptrdiff_t>(f0) * NR;
        double f[NR];
        for (int k = 0; k < NR; ++k) f[k] = 0.0;
        for (int o = 0; o < ORD; ++o)
            for (int k = 0; k < NR; ++k) f[k] = f[k] + b[o] * hc[o * NR + k];
        double* rr = R + static_cast<std::size_t>(r) * NR;
        const double aj = ah ? ah[j] : a;
        rr[0] = rr[0] + (xa[j] - aj * f[0]);
        for (int k = 1; k < NR; ++k) rr[k] = rr[k] + scores[k - 1] * (xa[j] - aj * f[k]);
    }
}

// Columns of ht that fit on the stack.
constexpr int kTogetherColumns = 64;

template <int ORD>
bool residuals_order(double* R, const AxisSetup& s, const int* rows, const double* ht, const double* scores,
                     const double* xa, double a, const double* ah)
{
    switch (s.axis->K) {
    case 0: residuals_fixed<ORD, 1>(R, s, rows, ht, scores, xa, a, ah); return true;
    case 1: residuals_fixed<ORD, 2>(R, s, rows, ht, scores, xa, a, ah); return true;
    case 2: residuals_fixed<ORD, 3>(R, s, rows, ht, scores, xa, a, ah); return true;
    case 3: residuals_fixed<ORD, 4>(R, s, rows, ht, scores, xa, a, ah); return true;
    default: return false;
    }
}

// The residual sums of a draw for the usual orders and up to three
// components; false (nothing added) otherwise.
bool residuals_together(double* R, const AxisSetup& s, const AxisDraw& d, const double* h, const double* scores,
                        const double* xa, double a, const double* ah)
{
    const int Q = s.axis->Q, nr = 1 + s.axis->K, order = s.rows.order;
    if (nr > 4 || Q > kTogetherColumns || order < 3 || order > 5) return false;
    double ht[kTogetherColumns * 4];
    for (int c = 0; c < Q; ++c)
        for (int k = 0; k < nr; ++k) ht[c * nr + k] = h[static_cast<std::ptrdiff_t>(k) * Q + c];
    const int* rows = d.rows.data();
    switch (order) {
    case 3: return residuals_order<3>(R, s, rows, ht, scores, xa, a, ah);
    case 4: return residuals_order<4>(R, s, rows, ht, scores, xa, a, ah);
    default: return residuals_order<5>(R, s, rows, ht, scores, xa, a, ah);
    }
}

}  // namespace

AggregatedSums::AggregatedSums(const Setup& setup, const double* A, bool quadratic_form, const double* invSw,
                               const SumsOutputs& out)
    : setup_(setup), exact_(setup, A, quadratic_form, invSw, out), quadratic_(quadratic_form),
      joint_(out.SumBBWx || out.SumBBWWx || out.SumBBWy || out.SumBBWWy), out_(out),
      pe_(static_cast<int>(setup.x.mu.size())), pw_(static_cast<int>(setup.y.mu.size()))
{
    std::size_t at = 0;
    auto take = [&at](std::size_t n) {
        const std::size_t here = at;
        at += n;
        return here;
    };
    for (const DrawSum& sum : kDrawSums) {
        layout_.draw_counts.push_back(formed(sum, quadratic_, out_) ? sum.count(pe_, pw_) : 0);
        layout_.draw_sums.push_back(take(layout_.draw_counts.back()));
    }
    for (auto [s, al] : {std::pair{&setup.x, &layout_.x}, std::pair{&setup.y, &layout_.y}}) {
        const std::size_t K = static_cast<std::size_t>(s->axis->K);
        al->weights = band_count(K, joint_);
        al->H = take(static_cast<std::size_t>(kCandidates) * al->weights);
        al->Zero = take(al->weights);
        al->R = take(static_cast<std::size_t>(kCandidates) * (1 + K));
        // The band weights, and a copy of them where the points have weights of their own.
        scratch_ = std::max(scratch_, 2 * al->weights);
    }
    layout_.A = take(1);
    layout_.total = at;
}

void AggregatedSums::add_axis(double* partial, const AxisLayout& at, const AxisSetup& s, const AxisDraw& d,
                              const SumsAccumulator::AxisStats& st, const double* scores, const double* xa, double a,
                              const double* ah, double* scratch) const
{
    // The draw's weights of its design rows, a c for each band weight c of
    // cores/sum_table.h (the first is a itself); each added to the row sums
    // once per kept point with a nonzero row. Where the curves lack some
    // points (ah not null), a point's weights are ah(j) c: only the curves
    // that have the point weigh its row.
    const std::size_t nw = at.weights;
    double* cw = scratch;
    double* bw = scratch + nw;
    band_weights(scores, static_cast<std::size_t>(s.axis->K), joint_, cw);
    if (ah) std::copy(cw, cw + nw, bw);
    for (std::size_t t = 0; t < nw; ++t) cw[t] = a * cw[t];
    for (std::size_t t = 0; t < nw; ++t) partial[at.Zero + t] = partial[at.Zero + t] + cw[t] * 0.0;
    const int* first = s.rows.first.data();
    double* H = partial + at.H;
    for (int j = 0; j < s.n_kept(); ++j) {
        const int r = d.rows[static_cast<std::size_t>(j)];
        if (first[r] < 0) continue;
        double* h = H + static_cast<std::size_t>(r) * nw;
        if (ah) {
            const double aj = ah[j];
            for (std::size_t t = 0; t < nw; ++t) h[t] = h[t] + aj * bw[t];
        } else {
            for (std::size_t t = 0; t < nw; ++t) h[t] = h[t] + cw[t];
        }
    }

    if (residuals_together(partial + at.R, s, d, st.h.data(), scores, xa, a, ah)) return;
    switch (s.rows.order) {
    case 3: add_residuals<3>(partial + at.R, s, d, st.h.data(), scores, xa, a, ah); break;
    case 4: add_residuals<4>(partial + at.R, s, d, st.h.data(), scores, xa, a, ah); break;
    case 5: add_residuals<5>(partial + at.R, s, d, st.h.data(), scores, xa, a, ah); break;
    default: add_residuals<0>(partial + at.R, s, d, st.h.data(), scores, xa, a, ah); break;
    }
}

// At each kept point j with a nonzero row r, for k = 0..K: the subtrahend
// f_k = b_r'h_k (its band columns ascending, from 0), the residual
// xa(j) - a f_k (ah(j) in place of a where the curves lack some points), added
// to R_k(r), times w(k) for k > 0. ORD is the order, for products of fixed
// length, or 0 for any.
template <int ORD>
void AggregatedSums::add_residuals(double* R, const AxisSetup& s, const AxisDraw& d, const double* h,
                                   const double* scores, const double* xa, double a, const double* ah) const
{
    const int Q = s.axis->Q, K = s.axis->K, ord = ORD > 0 ? ORD : s.rows.order;
    const std::size_t nr = 1 + static_cast<std::size_t>(K);
    const int* first = s.rows.first.data();
    for (int j = 0; j < s.n_kept(); ++j) {
        const int r = d.rows[static_cast<std::size_t>(j)];
        const int f0 = first[r];
        if (f0 < 0) continue;
        const double* b = s.rows.row(r);
        double* rr = R + static_cast<std::size_t>(r) * nr;
        for (int k = 0; k <= K; ++k) {
            const double* hk = h + static_cast<std::ptrdiff_t>(k) * Q + f0;
            double f = 0.0;
            for (int o = 0; o < ord; ++o) f = f + b[o] * hk[o];
            const double res = xa[j] - (ah ? ah[j] : a) * f;
            rr[k] = rr[k] + (k == 0 ? res : scores[k - 1] * res);
        }
    }
}

void AggregatedSums::add_share(double* partial, const Draw& draw, const Stats& stats, const DrawShare& share,
                               double* scratch) const
{
    const double a = share.a;
    auto add = [&](std::size_t at, const double* values, std::size_t n) {
        for (std::size_t e = 0; e < n; ++e) partial[at + e] = partial[at + e] + a * values[e];
    };
    for (int i = 0; i < kDrawSumCount; ++i)
        if (const std::size_t n = layout_.draw_counts[i]) add(layout_.draw_sums[i], kDrawSums[i].values(draw, stats), n);
    add_axis(partial, layout_.x, setup_.x, draw.x, stats.x, draw.w.data(), share.xa, a, share.xh, scratch);
    add_axis(partial, layout_.y, setup_.y, draw.y, stats.y, draw.v.data(), share.ya, a, share.yh, scratch);
    partial[layout_.A] = partial[layout_.A] + a;
}

std::size_t AggregatedSums::finish_bytes() const
{
    return std::max(layout_.x.weights * band_size(setup_.x), layout_.y.weights * band_size(setup_.y)) *
           sizeof(double);
}

void AggregatedSums::finish_axis(const double* total, bool x) const
{
    const AxisSetup& s = x ? setup_.x : setup_.y;
    const AxisLayout& at = x ? layout_.x : layout_.y;
    double* BR = x ? out_.SumBRx : out_.SumBRy;
    double* BRZ = x ? out_.SumBRZx : out_.SumBRZy;
    const int Q = s.axis->Q, K = s.axis->K, ord = s.rows.order;
    const std::size_t band = band_size(s);
    // The band of each weight t from the row sums: sum over the rows r,
    // ascending, of H(r, t) b_r b_r', then Zero(t) added (0, or NaN where a
    // weight was not a number).
    const std::size_t nw = at.weights;
    std::vector<double> bands(nw * band, 0.0);
    for (int r = 0; r < kCandidates; ++r) {
        const int first = s.rows.first[static_cast<std::size_t>(r)];
        if (first < 0) continue;
        const double* b = s.rows.row(r);
        const double* h = total + at.H + static_cast<std::size_t>(r) * nw;
        for (std::size_t t = 0; t < nw; ++t) {
            double* g = bands.data() + t * band + static_cast<std::size_t>(first) * ord;
            for (int p = 0; p < ord; ++p)
                for (int q = p; q < ord; ++q) g[p * ord + (q - p)] = g[p * ord + (q - p)] + h[t] * (b[p] * b[q]);
        }
    }
    for (std::size_t t = 0; t < nw; ++t)
        for (std::size_t e = 0; e < band; ++e) bands[t * band + e] = bands[t * band + e] + total[at.Zero + t];
    // A band matrix in its full symmetric form. Entries off the band are 0
    // times the summed weight: NaN where a weight is, as in the exact mode.
    const double off_band = total[layout_.A] * 0.0;
    auto full = [&](double* out, std::size_t base) {
        for (int c = 0; c < Q; ++c) {
            for (int r = 0; r < Q; ++r) {
                const int lo = std::min(r, c), off = std::abs(r - c);
                out[r + static_cast<std::ptrdiff_t>(c) * Q] =
                    off < ord ? bands[base + static_cast<std::size_t>(lo) * ord + off] : off_band;
            }
        }
    };
    // Each slice of each output of the bands.
    const std::size_t QQ = static_cast<std::size_t>(Q) * Q, Kz = static_cast<std::size_t>(K);
    for (const BandOutput& b : kBandOutputs) {
        if (!formed(b, joint_)) continue;
        double* out = out_.*(x ? b.x : b.y);
        for (std::size_t j = 0, n = b.slices(Kz); j < n; ++j) full(out + j * QQ, b.band(Kz, j) * band);
    }
    // SumBR and SumBRZ from the residuals' row sums: sum over the rows r,
    // ascending, of b_r R_k(r), from 0 times the summed weights (the Zero of
    // SumBB and of SumBBZ's weight): NaN where a weight is, as in the exact
    // mode, also in the coefficients that no draw's rows reach.
    std::fill(BR, BR + Q, off_band);
    for (int k = 0; k < K; ++k)
        std::fill(BRZ + static_cast<std::ptrdiff_t>(k) * Q, BRZ + static_cast<std::ptrdiff_t>(k + 1) * Q,
                  total[at.Zero + 1 + static_cast<std::size_t>(k)]);
    const std::size_t nr = 1 + static_cast<std::size_t>(K);
    for (int r = 0; r < kCandidates; ++r) {
        const int first = s.rows.first[static_cast<std::size_t>(r)];
        if (first < 0) continue;
        const double* b = s.rows.row(r);
        const double* rr = total + at.R + static_cast<std::size_t>(r) * nr;
        for (int o = 0; o < ord; ++o) BR[first + o] = BR[first + o] + b[o] * rr[0];
        for (int k = 0; k < K; ++k) {
            double* z = BRZ + static_cast<std::ptrdiff_t>(k) * Q + first;
            for (int o = 0; o < ord; ++o) z[o] = z[o] + b[o] * rr[1 + k];
        }
    }
}

void AggregatedSums::finish(const double* total) const
{
    for (int i = 0; i < kDrawSumCount; ++i) {
        const DrawSum& sum = kDrawSums[i];
        const std::size_t n = layout_.draw_counts[i];
        if (n == 0) continue;
        const double* t = total + layout_.draw_sums[i];
        double* out = out_.*sum.output;
        if (sum.finish == DrawSumFinish::packed) {
            for (int c = 0; c < pe_; ++c)
                for (int r = 0; r < pe_; ++r)
                    out[r + static_cast<std::ptrdiff_t>(c) * pe_] = t[r <= c ? packed_upper(r, c) : packed_upper(c, r)];
        } else {
            std::copy(t, t + n, out);
        }
    }
    finish_axis(total, true);
    finish_axis(total, false);
}

}  // namespace warpmc
