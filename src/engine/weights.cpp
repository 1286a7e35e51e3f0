#include "engine/weights.h"

#include <algorithm>
#include <cfloat>
#include <functional>

#include "numerics/pareto.h"

namespace warpmc {
namespace {

// The constant 2 pi as the likelihood writes it, to ten digits.
constexpr double kTwoPi10 = 6.283185308;

bool zero_or_normal(double x)
{
    const double a = std::fabs(x);
    return a == 0.0 || (a >= DBL_MIN && a <= DBL_MAX);
}

bool normal(double x)
{
    const double a = std::fabs(x);
    return a >= DBL_MIN && a <= DBL_MAX;
}

// log(sqrt(s2 6.283185308)), the log of the root whose power is cX. For a
// variance so large that the product overflows (s2 above about 2.86e307) the
// product's log is taken as a sum of logs; every smaller variance keeps the
// log of the root itself.
double log_root(double s2, double root)
{
    if (std::isfinite(root)) return std::log(root);
    return 0.5 * (std::log(s2) + std::log(kTwoPi10));
}

// The linear weight, and whether its arithmetic stayed in the normal range.
double linear_weight(const WeightConstants& c, double rssx, double rssy, bool& in_range, int l)
{
    const double ex = weight_exp(-(rssx * 0.5 * c.inv_s2x));
    const double ey = weight_exp(-(rssy * 0.5 * c.inv_s2y));
    const double lx = ex * c.inv_cx_of(l);
    const double ly = ey * c.inv_cy_of(l);
    const double w = ly * lx;
    in_range = zero_or_normal(ex) && zero_or_normal(ey) && zero_or_normal(lx) && zero_or_normal(ly) &&
               zero_or_normal(w);
    return w;
}

}  // namespace

double log_weight(const WeightConstants& c, double rssx, double rssy, int l)
{
    return ((-(rssx * 0.5 / c.s2x) - c.log_cx_of(l)) - (rssy * 0.5 / c.s2y)) - c.log_cy_of(l);
}

WeightConstants::WeightConstants(double S2X, double S2Y, int nSr, int nTr, int M)
    : s2x(S2X), s2y(S2Y)
{
    // An integer power of the root; std::pow is exact for it to within rounding.
    const double rx = std::sqrt(S2X * kTwoPi10);
    const double ry = std::sqrt(S2Y * kTwoPi10);
    const double cx = std::pow(rx, static_cast<double>(nSr));
    const double cy = std::pow(ry, static_cast<double>(nTr));
    inv_s2x = 1.0 / S2X;
    inv_s2y = 1.0 / S2Y;
    inv_cx = 1.0 / cx;
    inv_cy = 1.0 / cy;
    inv_m = 1.0 / static_cast<double>(M);
    log_cx = static_cast<double>(nSr) * log_root(S2X, rx);
    log_cy = static_cast<double>(nTr) * log_root(S2Y, ry);
    linear_in_range = normal(cx) && normal(cy) && normal(inv_cx) && normal(inv_cy);
}

std::vector<CountConstants> count_constants(double S2X, double S2Y, int nSr, int nTr, int M, int N, int blocks,
                                            const int* nx, const int* ny)
{
    std::vector<CountConstants> slots(static_cast<std::size_t>(blocks) * kLanes);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const bool curve = i < static_cast<std::size_t>(N);
        // Each curve's constants as a call of its own computes them.
        const WeightConstants c(S2X, S2Y, curve && nx ? nx[i] : nSr, curve && ny ? ny[i] : nTr, M);
        slots[i] = CountConstants{c.inv_cx, c.inv_cy, c.log_cx, c.log_cy, c.linear_in_range};
    }
    return slots;
}

LaneSurvey::LaneSurvey()
{
    std::fill(lik, lik + kLanes, 0.0);
    std::fill(lwmax, lwmax + kLanes, -std::numeric_limits<double>::infinity());
    std::fill(out_of_range, out_of_range + kLanes, false);
    std::fill(nan_rss, nan_rss + kLanes, false);
}

namespace {

// The survey of one draw; RATIOS: with log importance ratios (a separate
// loop, so that a call without them pays nothing for them).
template <bool RATIOS>
void survey_lanes(const WeightConstants& c, const double* rssx, const double* rssy, double* omega, double* lw,
                  LaneSurvey& s, const double* logr)
{
    for (int l = 0; l < kLanes; ++l) {
        const double lr = RATIOS ? logr[l] : 0.0;
        if (RATIOS && lr == -std::numeric_limits<double>::infinity()) {
            // A draw removed from this curve: no weight, and nothing of its
            // residual sums reaches the survey.
            lw[l] = lr;
            omega[l] = 0.0;
            continue;
        }
        s.nan_rss[l] = s.nan_rss[l] || std::isnan(rssx[l]) || std::isnan(rssy[l]);
        lw[l] = RATIOS ? ratio_log_weight(log_weight(c, rssx[l], rssy[l], l), lr) : log_weight(c, rssx[l], rssy[l], l);
        s.lwmax[l] = std::max(s.lwmax[l], lw[l]);
        // Once a curve's linear arithmetic has left the range its linear
        // weights no longer matter.
        if (!s.linear(l, c)) {
            omega[l] = 0.0;
            continue;
        }
        bool in_range = false;
        double w = linear_weight(c, rssx[l], rssy[l], in_range, l);
        if (RATIOS && lr != 0.0) {
            const double r = std::exp(lr);
            w = w * r;
            in_range = in_range && normal(r) && zero_or_normal(w);
        }
        omega[l] = w;
        s.lik[l] = w * c.inv_m + s.lik[l];
        s.out_of_range[l] = s.out_of_range[l] || !in_range;
    }
}

}  // namespace

void survey_weights(const WeightConstants& c, const double* rssx, const double* rssy, double* omega, double* lw,
                    LaneSurvey& s, const double* logr)
{
    if (logr) survey_lanes<true>(c, rssx, rssy, omega, lw, s, logr);
    else survey_lanes<false>(c, rssx, rssy, omega, lw, s, logr);
}

LaneOnline::LaneOnline(bool linear)
{
    std::fill(lik, lik + kLanes, 0.0);
    std::fill(shift, shift + kLanes, -std::numeric_limits<double>::infinity());
    std::fill(log, log + kLanes, !linear);
}

LaneOnline::LaneOnline(const WeightConstants& c) : LaneOnline(true)
{
    for (int l = 0; l < kLanes; ++l) log[l] = !c.in_range_of(l);
}

namespace {

// A weight below e^-200 of the largest changes no weighted mean that double
// precision can tell.
constexpr double kNegligible = 200.0;

}  // namespace

bool online_scales(const WeightConstants& c, const double* lw, const double* linear, const LaneSurvey& sv,
                   double* omega, LaneOnline& st, double* scale)
{
    // Lanes that leave the linear scale or whose shift grows have their sums
    // rescaled; all lanes that need it in this draw share one pass.
    bool rescale = false;
    for (int l = 0; l < kLanes; ++l) {
        scale[l] = 1.0;
        if (!st.log[l]) {
            const bool counts = linear[l] == 0.0 && lw[l] > sv.lwmax[l] - kNegligible;
            if (sv.linear(l, c) && !counts) {
                omega[l] = linear[l];
                st.lik[l] = linear[l] * c.inv_m + st.lik[l];
                continue;
            }
            // Leave the linear scale. The weights so far are exp(lw) (to
            // rounding) or 0 and negligible; exp(-shift) makes them
            // exp(lw - shift). With no weight yet there is nothing to carry.
            st.shift[l] = sv.lwmax[l];
            scale[l] = st.lik[l] == 0.0 ? 0.0 : weight_exp(-st.shift[l]);
            st.log[l] = true;
        } else if (lw[l] > st.shift[l]) {
            scale[l] = weight_exp(st.shift[l] - lw[l]);
            st.shift[l] = lw[l];
        }
        rescale = rescale || scale[l] != 1.0;
        st.lik[l] *= scale[l];
        const double w = log_scale_weight(lw[l], st.shift[l]);
        omega[l] = w;
        st.lik[l] = w * c.inv_m + st.lik[l];
    }
    return rescale;
}

CurveFate curve_fate(const WeightConstants& c, const LaneSurvey& s, int lane)
{
    if (s.nan_rss[lane]) return CurveFate::Linear;
    const double lik = s.lik[lane];
    if (s.linear(lane, c) && lik > 0.0 && normal(lik)) return CurveFate::Linear;
    if (s.lwmax[lane] == -std::numeric_limits<double>::infinity()) return CurveFate::LeftOut;
    return CurveFate::Rescaled;
}

void final_weights(const WeightConstants& c, const double* rssx, const double* rssy, const CurveFate* fate,
                   const double* lwmax, double* omega, double* lik, const double* logr)
{
    for (int l = 0; l < kLanes; ++l) {
        const double lr = logr ? logr[l] : 0.0;
        double w = 0.0;
        if (lr == -std::numeric_limits<double>::infinity()) {
            w = 0.0;
        } else if (fate[l] == CurveFate::Linear) {
            bool in_range = false;
            w = ratio_linear_weight(linear_weight(c, rssx[l], rssy[l], in_range, l), lr);
        } else if (fate[l] == CurveFate::Rescaled) {
            w = weight_exp(ratio_log_weight(log_weight(c, rssx[l], rssy[l], l), lr) - lwmax[l]);
        }
        omega[l] = w;
        lik[l] = w * c.inv_m + lik[l];
    }
}

void finish_effect_rows(const CurveResult& r, int i, int N, int pe, int pw, const double* ew, const double* ev,
                        int lane, double* Lik, double* Ew, double* Ev)
{
    const std::ptrdiff_t n = N;
    auto rows = [&](double scale) {
        for (int e = 0; e < pe; ++e) Ew[i + e * n] = scale * ew[static_cast<std::ptrdiff_t>(e) * kLanes + lane];
        for (int e = 0; e < pw; ++e) Ev[i + e * n] = scale * ev[static_cast<std::ptrdiff_t>(e) * kLanes + lane];
    };
    if (r.fate == CurveFate::LeftOut) {
        Lik[i] = kLikFloor;
    } else if (r.norm <= 0.0) {
        Lik[i] = kLikFloor;
        rows(1.0);
    } else {
        rows(1.0 / r.norm);
        Lik[i] = r.lik;
    }
}

double rescaled_likelihood(double lwmax, double norm)
{
    const double lik = std::exp(lwmax + std::log(norm));
    return lik == 0.0 ? kLikFloor : lik;
}

WeightLedger::WeightLedger(const WeightConstants& wc, const LogRatios& logr, int N, int M,
                           const LedgerOptions& options)
    : wc_(wc), logr_(logr), N_(N), M_(M), options_(options),
      blocks_(static_cast<std::size_t>((N + kLanes - 1) / kLanes)),
      diagnostics_(options.diagnostics ? static_cast<int>(blocks_.size()) : 0, M,
                   options.diagnostics && options.pareto)
{
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        Block& k = blocks_[b];
        const WeightConstants c = wc.block(static_cast<int>(b));
        k.online = LaneOnline(c);
        std::fill(k.fate, k.fate + kLanes, CurveFate::LeftOut);
        // A curve on the log scale from the start has the shift -inf before
        // its first draw, and takes on the largest log-weight as the draws come.
        for (int l = 0; l < kLanes; ++l) k.log_from[l] = c.in_range_of(l) ? M : 0;
        std::fill(k.move_shift, k.move_shift + kLanes, -std::numeric_limits<double>::infinity());
    }
}

bool WeightLedger::weigh(int b, int m, const double* rssx, const double* rssy, double* omega, double* scale)
{
    Block& k = blocks_[static_cast<std::size_t>(b)];
    double ratios[kLanes];
    const double* logr = logr_.lanes(m, b, ratios);
    double linear[kLanes], lw[kLanes];
    const WeightConstants wc = wc_.block(b);
    survey_weights(wc, rssx, rssy, linear, lw, k.survey, logr);
    if (options_.diagnostics) diagnostics_.add(b, lw);
    if (options_.checkpoint == 0) return online_scales(wc, lw, linear, k.survey, omega, k.online, scale);
    bool was_log[kLanes];
    std::copy(k.online.log, k.online.log + kLanes, was_log);
    const bool rescaled = online_scales(wc, lw, linear, k.survey, omega, k.online, scale);
    record(k, m, was_log, rescaled, scale);
    return rescaled;
}

void WeightLedger::record(Block& k, int m, const bool* was_log, bool rescaled, const double* scale)
{
    // Before draw 0 the sums hold nothing that a rescaling could change.
    if (rescaled && m > 0) {
        Rescale r;
        r.m = m;
        std::copy(scale, scale + kLanes, r.scale);
        k.rescales.push_back(r);
    }
    for (int l = 0; l < kLanes; ++l) {
        if (was_log[l] || !k.online.log[l]) continue;
        k.log_from[l] = m;
        k.move_shift[l] = k.online.shift[l];
    }
    // The shifts at the next checkpoint, where they changed: the largest
    // log-weight so far is new only now and then.
    const int every = options_.checkpoint;
    if ((m + 1) % every != 0 || m + 1 >= M_) return;
    const double* shift = k.online.shift;
    const double* before = k.shifts.empty() ? nullptr : k.shifts.data() + k.shifts.size() - kLanes;
    const bool changed = before ? !std::equal(shift, shift + kLanes, before)
                                : std::any_of(shift, shift + kLanes, [](double v) {
                                      return v != -std::numeric_limits<double>::infinity();
                                  });
    if (!changed) return;
    k.shift_checkpoints.push_back((m + 1) / every);
    k.shifts.insert(k.shifts.end(), shift, shift + kLanes);
}

std::vector<int> WeightLedger::settle()
{
    std::vector<int> again;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        Block& k = blocks_[b];
        const int lanes = std::min(kLanes, N_ - static_cast<int>(b) * kLanes);
        bool needed = false;
        for (int l = 0; l < lanes; ++l) {
            const CurveFate f = curve_fate(wc_.block(static_cast<int>(b)), k.survey, l);
            k.fate[l] = f;
            if (f == CurveFate::LeftOut) continue;
            k.lane_redone[l] = k.online.log[l] != (f == CurveFate::Rescaled);
            needed = needed || k.lane_redone[l];
        }
        if (!needed) continue;
        k.redone = true;
        if (options_.lanes_alone) {
            // The lanes done again no longer have rescalings: the second pass
            // weighs them with the final scales, which never change. The
            // others keep the first pass's sums, and so its rescalings.
            for (Rescale& r : k.rescales)
                for (int l = 0; l < kLanes; ++l)
                    if (k.lane_redone[l]) r.scale[l] = 1.0;
        } else {
            std::fill(k.lane_redone, k.lane_redone + kLanes, true);
            k.rescales.clear();
        }
        again.push_back(static_cast<int>(b));
    }
    return again;
}

void WeightLedger::weigh_again(int b, int m, const double* rssx, const double* rssy, double* omega)
{
    Block& k = blocks_[static_cast<std::size_t>(b)];
    double ratios[kLanes];
    final_weights(wc_.block(b), rssx, rssy, k.fate, k.survey.lwmax, omega, k.redo.lik, logr_.lanes(m, b, ratios));
}

CurveResult WeightLedger::result(int i) const
{
    const Block& k = blocks_[static_cast<std::size_t>(i / kLanes)];
    const int lane = i % kLanes;
    CurveResult r;
    r.fate = k.fate[lane];
    r.lwmax = k.survey.lwmax[lane];
    if (k.lane_redone[lane]) {
        r.norm = k.redo.lik[lane];
        r.lik = r.fate == CurveFate::Rescaled ? rescaled_likelihood(k.survey.lwmax[lane], r.norm) : r.norm;
    } else if (k.online.log[lane]) {
        if (r.fate != CurveFate::LeftOut) r.fate = CurveFate::Rescaled;
        r.norm = k.online.lik[lane];
        r.lik = rescaled_likelihood(k.online.shift[lane], r.norm);
    } else {
        r.norm = r.lik = k.online.lik[lane];
    }
    return r;
}

void WeightLedger::write_diagnostics(const DiagnosticsOutputs& out, const std::vector<CurveResult>& results)
{
    diagnostics_.begin(out);
    for (int i = 0; i < N_; ++i) {
        const Block& k = blocks_[static_cast<std::size_t>(i / kLanes)];
        diagnostics_.write_curve(out, i, results[static_cast<std::size_t>(i)],
                                 k.survey.linear(i % kLanes, wc_.block(i / kLanes)));
    }
    diagnostics_.finish(out);
}

void WeightLedger::carry_of(int i, std::vector<int>& ends, std::vector<double>& carry) const
{
    // A draw's weight is carried through every rescaling after it: the
    // product of their scales, taken from the last one back.
    const std::vector<Rescale>& rs = blocks_[static_cast<std::size_t>(i / kLanes)].rescales;
    const int lane = i % kLanes;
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

void WeightLedger::replay_from(int b, int c, double* shift) const
{
    const Block& k = blocks_[static_cast<std::size_t>(b)];
    const auto at = std::upper_bound(k.shift_checkpoints.begin(), k.shift_checkpoints.end(), c);
    if (at == k.shift_checkpoints.begin()) {
        std::fill(shift, shift + kLanes, -std::numeric_limits<double>::infinity());
        return;
    }
    const double* s = k.shifts.data() + static_cast<std::size_t>(at - k.shift_checkpoints.begin() - 1) * kLanes;
    std::copy(s, s + kLanes, shift);
}

void WeightLedger::replay(int b, int m, const double* rssx, const double* rssy, double* shift, double* omega) const
{
    const Block& k = blocks_[static_cast<std::size_t>(b)];
    double ratios[kLanes];
    const double* lr = logr_.lanes(m, b, ratios);
    double lik[kLanes] = {};  // the likelihoods are the passes' business
    const WeightConstants wc = wc_.block(b);
    if (k.redone && !options_.lanes_alone) {
        final_weights(wc, rssx, rssy, k.fate, k.survey.lwmax, omega, lik, lr);
        return;
    }
    // As online_scales weighed them: linear weights until a curve moves to
    // the log scale, then exp(lw - shift) with the shift the largest
    // log-weight so far (at the move, the survey's).
    const CurveFate linear[kLanes] = {};
    final_weights(wc, rssx, rssy, linear, k.survey.lwmax, omega, lik, lr);
    for (int l = 0; l < kLanes; ++l) {
        const int from = k.log_from[l];
        if (m < from) continue;
        const double lw = ratio_log_weight(log_weight(wc, rssx[l], rssy[l], l), lr ? lr[l] : 0.0);
        if (m == from && wc.in_range_of(l)) shift[l] = k.move_shift[l];
        else if (lw > shift[l]) shift[l] = lw;
        omega[l] = log_scale_weight(lw, shift[l]);
    }
    if (!k.redone) return;
    // The lanes done again: their final weights.
    double again[kLanes];
    final_weights(wc, rssx, rssy, k.fate, k.survey.lwmax, again, lik, lr);
    for (int l = 0; l < kLanes; ++l)
        if (k.lane_redone[l]) omega[l] = again[l];
}

}  // namespace warpmc

namespace warpmc {

WeightDiagnostics::WeightDiagnostics(int blocks, int M, bool pareto)
    : M_(M), batches_(blocks > 0 ? std::min(M, kDiagnosticBatches) : 0),
      tail_(pareto && blocks > 0 ? pareto_tail_size(M) + 1 : 0),
      heaps_(static_cast<std::size_t>(blocks) * kLanes * static_cast<std::size_t>(tail_)),
      lanes_(static_cast<std::size_t>(blocks)),
      batch_n_(static_cast<std::size_t>(batches_), 0.0),
      batch_sums_(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(batches_) * kLanes),
      z_(static_cast<std::size_t>(batches_), 0.0)
{
    for (Lanes& d : lanes_) {
        std::fill(d.shift, d.shift + kLanes, -std::numeric_limits<double>::infinity());
        std::fill(d.mean, d.mean + kLanes, 0.0);
        std::fill(d.m2, d.m2 + kLanes, 0.0);
    }
    if (blocks == 0) return;
    batch_of_.resize(static_cast<std::size_t>(M));
    for (int m = 0; m < M; ++m) {
        const int b = static_cast<int>(static_cast<long long>(m) * batches_ / M);
        batch_of_[static_cast<std::size_t>(m)] = b;
        batch_n_[static_cast<std::size_t>(b)] += 1.0;
    }
}

double WeightDiagnostics::bytes(int blocks, int M, bool pareto)
{
    const double B = std::min(M, kDiagnosticBatches);
    const double tail = pareto ? pareto_tail_size(M) + 1.0 : 0.0;
    return static_cast<double>(blocks) * (sizeof(Lanes) + (B + tail) * kLanes * sizeof(double)) + M * sizeof(int);
}

void WeightDiagnostics::keep_largest(double* heap, int& count, double lw) const
{
    const std::greater<double> above;
    if (count < tail_) {
        heap[count++] = lw;
        std::push_heap(heap, heap + count, above);
    } else if (lw > heap[0]) {
        std::pop_heap(heap, heap + count, above);
        heap[count - 1] = lw;
        std::push_heap(heap, heap + count, above);
    }
}

void WeightDiagnostics::add(int block, const double* lw)
{
    Lanes& d = lanes_[static_cast<std::size_t>(block)];
    const int batch = batch_of_[static_cast<std::size_t>(d.draws)];
    const double n = static_cast<double>(++d.draws);
    double* sums = batch_sums_.data() + static_cast<std::size_t>(block) * static_cast<std::size_t>(batches_) * kLanes;
    for (int l = 0; l < kLanes; ++l) {
        if (lw[l] > d.shift[l]) {
            // The new largest log-weight becomes weight 1; the draws so far
            // shrink with it (from -inf there is nothing to carry: all were 0).
            const double f = weight_exp(d.shift[l] - lw[l]);
            d.mean[l] *= f;
            d.m2[l] *= f * f;
            for (int b = 0; b <= batch; ++b) sums[b * kLanes + l] *= f;
            d.shift[l] = lw[l];
        }
        // A draw without weight is 0 (also before any weight, when the shift
        // is still -inf); NaN stays NaN.
        const double u = lw[l] == -std::numeric_limits<double>::infinity() ? 0.0 : weight_exp(lw[l] - d.shift[l]);
        const double delta = u - d.mean[l];
        d.mean[l] += delta / n;
        d.m2[l] += delta * (u - d.mean[l]);
        sums[batch * kLanes + l] += u;
        if (tail_ > 0) {
            if (std::isnan(lw[l])) d.nan[l] = true;
            else keep_largest(heaps_.data() + (static_cast<std::size_t>(block) * kLanes + l) * tail_, d.tail[l], lw[l]);
        }
    }
}

void WeightDiagnostics::begin(const DiagnosticsOutputs& out) const
{
    *out.total_loglik = 0.0;
    *out.total_loglik_se = 0.0;
}

void WeightDiagnostics::write_curve(const DiagnosticsOutputs& out, int i, const CurveResult& r, bool linear)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::size_t block = static_cast<std::size_t>(i / kLanes);
    const int lane = i % kLanes;
    const Lanes& d = lanes_[block];
    const bool is_counted = counted(r);
    out.counted[i] = is_counted ? 1 : 0;
    out.exact[i] = r.fate == CurveFate::Linear || (r.fate == CurveFate::LeftOut && linear) ? 1 : 0;
    if (out.pareto_k) {
        // The shape of the curve's largest weights; the fit may reorder them.
        double* heap = heaps_.data() + (block * kLanes + static_cast<std::size_t>(lane)) * tail_;
        out.pareto_k[i] = tail_ == 0 || d.nan[lane] || r.fate == CurveFate::LeftOut ? nan : pareto_k_of_tail(heap, d.tail[lane]);
    }
    if (r.fate == CurveFate::LeftOut) {
        // No draw has weight: the likelihood is 0.
        out.loglik[i] = -inf;
        out.ess[i] = 0.0;
        out.max_weight[i] = nan;
        out.loglik_se[i] = nan;
        return;
    }
    const double M = static_cast<double>(M_);
    const double ubar = d.mean[lane], m2 = d.m2[lane];
    // A linear curve's likelihood is its linear mean weight, as reported.
    const double loglik = r.fate == CurveFate::Linear ? std::log(r.lik) : d.shift[lane] + std::log(ubar);
    out.loglik[i] = loglik;
    out.ess[i] = M / (1.0 + m2 / (M * (ubar * ubar)));
    out.max_weight[i] = 1.0 / (M * ubar);
    // One draw tells nothing of the Monte Carlo error: Inf, unless NaN.
    out.loglik_se[i] = M_ < 2 ? (std::isnan(ubar) ? nan : inf) : std::sqrt(m2 / (M * (M - 1.0))) / ubar;
    if (!is_counted) return;
    *out.total_loglik = *out.total_loglik + loglik;
    const double* sums = batch_sums_.data() + block * static_cast<std::size_t>(batches_) * kLanes;
    for (int b = 0; b < batches_; ++b) {
        const std::size_t bz = static_cast<std::size_t>(b);
        z_[bz] = sums[bz * kLanes + static_cast<std::size_t>(lane)] / (batch_n_[bz] * ubar) + z_[bz];
    }
}

void WeightDiagnostics::finish(const DiagnosticsOutputs& out) const
{
    if (out.batch_z) std::copy(z_.begin(), z_.end(), out.batch_z);
    *out.total_loglik_se = loglik_total_se(z_.data(), batches_ > 0 ? M_ : 0);
}

double loglik_total_se(const double* z, int M_draws)
{
    const int batches = std::min(M_draws, kDiagnosticBatches);
    const double M = static_cast<double>(M_draws);
    if (batches < 2) {
        // One draw (or none): no error can be told, unless nothing is counted.
        double any = 0.0;
        for (int b = 0; b < batches; ++b) any = any + z[b];
        if (std::isnan(any)) return any;
        return batches == 0 || any == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    }
    // Draws per batch, as WeightDiagnostics cuts them.
    std::vector<double> n(static_cast<std::size_t>(batches), 0.0);
    for (int m = 0; m < M_draws; ++m) n[static_cast<std::size_t>(static_cast<long long>(m) * batches / M_draws)] += 1.0;
    double zbar = 0.0;
    for (int b = 0; b < batches; ++b) zbar = n[static_cast<std::size_t>(b)] * z[b] + zbar;
    zbar = zbar / M;
    double v = 0.0;
    for (int b = 0; b < batches; ++b) {
        const double share = n[static_cast<std::size_t>(b)] / M;
        const double dz = z[b] - zbar;
        v = (share * share) * (dz * dz) + v;
    }
    const double B = static_cast<double>(batches);
    return std::sqrt(B / (B - 1.0) * v);
}

}  // namespace warpmc
