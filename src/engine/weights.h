// Importance weights: the Gaussian likelihood of a curve pair under a draw.
//
// On the linear scale the weight of draw m for curve i is
//   omega = (exp(-(rssY 0.5 (1/S2Y))) (1/cY)) (exp(-(rssX 0.5 (1/S2X))) (1/cX)),
//   cX = (sqrt(S2X 6.283185308))^nSr, cY likewise,
// and a curve keeps it, bit for bit, as long as that arithmetic stays in the
// normal range: cX, cY and their reciprocals normal, every exponential, factor
// and weight 0 or normal, and the likelihood (the mean weight) positive and
// normal at the end. Any other curve is weighted on the log scale with a
// shift per curve,
//   lw = -(rssX 0.5 / S2X) - nSr log(sqrt(S2X 6.283185308)) - (the same for Y),
//   weight = exp(lw - max over the draws of lw),
// which gives the weighted means exact arithmetic gives, whatever the units of
// the data (for a variance so large that S2X 6.283185308 overflows, the log of
// the root is (log(S2X) + log(6.283185308)) / 2, so that such a curve keeps its
// weights); its likelihood is exp(max lw + log(mean weight)). A curve whose
// log-weights are all -inf has no weight at all and is left out. NaN in a
// curve's residual sums keeps it on the linear scale, where it propagates.
//
// Which scale a curve needs is known for sure only after its last draw. The
// engine surveys the weights as it goes and accumulates at the same time: a
// curve starts on the linear scale and moves to the log scale in the draw
// where its linear arithmetic first leaves the range, or where a draw's linear
// weight underflows to 0 although on the log scale it would count (within a
// factor e^-200 of the largest so far). Its sums so far hold weights that were
// all normal, or 0 and negligible, which exp(-shift) carries to the log scale;
// from then on its weights are exp(lw - shift) with the shift the largest lw
// so far, the sums rescaled whenever the shift grows. A curve that moved but
// turns out to keep its linear weights after all, and one whose linear
// likelihood ends out of range, is computed again in a second pass with its
// final weights. Either way the weighted means are those of exact arithmetic,
// to rounding, and linear curves get their linear arithmetic bit for bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include <vector>

#include "engine/aligned.h"
#include "engine/setup.h"

namespace warpmc {

// std::exp(x) for the exponentials of the weights, whose arguments often lie
// far below the range of doubles: below -746, where exp(x) < 2^-1076 is less
// than half the smallest subnormal, the result is +0 at once, without the
// library's slow path for an underflow. -inf gives +0 and NaN NaN, as from
// std::exp.
inline double weight_exp(double x) { return x < -746.0 ? 0.0 : std::exp(x); }

// The weight on the log scale of a draw with log-weight lw, with the shift
// `shift` standing for weight 1: exp(lw - shift), and 0 for no weight (lw =
// -inf, also while the shift is still -inf).
inline double log_scale_weight(double lw, double shift)
{
    return lw == -std::numeric_limits<double>::infinity() ? 0.0 : weight_exp(lw - shift);
}

// The constants of the weights that depend on a curve's numbers of points.
struct CountConstants {
    double inv_cx = 0, inv_cy = 0, log_cx = 0, log_cy = 0;
    bool linear_in_range = false;
};

// The draw-independent constants of the weights.
struct WeightConstants {
    double inv_s2x = 0, inv_s2y = 0, inv_cx = 0, inv_cy = 0, inv_m = 0;
    double s2x = 0, s2y = 0;
    double log_cx = 0, log_cy = 0;  // nSr log(sqrt(S2X 6.283185308)), and for Y
    bool linear_in_range = false;   // cX, cY and their reciprocals are normal
    // Null when every curve has nSr and nTr points; otherwise the curves'
    // own count constants, one per lane slot from the first lane of this
    // view (block()), owned by the caller.
    const CountConstants* slots = nullptr;

    WeightConstants(double S2X, double S2Y, int nSr, int nTr, int M);

    // The view of lane block b, whose lane l is slot b kLanes + l.
    WeightConstants block(int b) const
    {
        WeightConstants c = *this;
        if (slots) c.slots = slots + static_cast<std::ptrdiff_t>(b) * kLanes;
        return c;
    }
    // The count constants of lane (or slot) l of this view.
    double inv_cx_of(int l) const { return slots ? slots[l].inv_cx : inv_cx; }
    double inv_cy_of(int l) const { return slots ? slots[l].inv_cy : inv_cy; }
    double log_cx_of(int l) const { return slots ? slots[l].log_cx : log_cx; }
    double log_cy_of(int l) const { return slots ? slots[l].log_cy : log_cy; }
    bool in_range_of(int l) const { return slots ? slots[l].linear_in_range : linear_in_range; }
};

// The count constants of every lane slot of `blocks` lane blocks, for curves
// with nx[i] and ny[i] points (null: nSr, nTr for every curve); the slots
// past the last of N curves get nSr and nTr.
std::vector<CountConstants> count_constants(double S2X, double S2Y, int nSr, int nTr, int M, int N, int blocks,
                                            const int* nx, const int* ny);

// The log-weight of a draw for a curve with these residual sums (lane or
// slot l of the constants' view).
double log_weight(const WeightConstants& c, double rssx, double rssy, int l = 0);

// With a log importance ratio lr (CurveModel::LogR): the log-weight lw + lr,
// and the linear weight w exp(lr); a ratio of -inf removes the draw (log-weight
// -inf, weight 0, whatever the residual sums), and a ratio of 0 leaves both as
// they are, bit for bit.
inline double ratio_log_weight(double lw, double lr)
{
    return lr == -std::numeric_limits<double>::infinity() ? lr : lw + lr;
}
inline double ratio_linear_weight(double w, double lr)
{
    if (lr == 0.0) return w;
    return lr == -std::numeric_limits<double>::infinity() ? 0.0 : w * std::exp(lr);
}

// What becomes of one curve after the draws.
enum class CurveFate : unsigned char {
    Linear,    // weights on the linear scale
    Rescaled,  // weights on the log scale, with the curve's shift
    LeftOut,   // no weight at all: no share in any sum
};

// The survey of the kLanes curves of one lane block over the draws so far.
struct alignas(64) LaneSurvey {  // one cache line each: blocks are updated by different threads
    double lik[kLanes];         // sum of the linear weights / M
    double lwmax[kLanes];       // largest log-weight
    bool out_of_range[kLanes];  // the linear arithmetic left the normal range
    bool nan_rss[kLanes];       // a residual sum was not a number

    LaneSurvey();
    // The lane still has its linear weights (as far as the draws so far tell).
    bool linear(int lane, const WeightConstants& c) const
    {
        return nan_rss[lane] || (c.in_range_of(lane) && !out_of_range[lane]);
    }
};

// How the kLanes curves of one lane block are being accumulated in the first pass.
struct alignas(64) LaneOnline {
    double lik[kLanes];     // sum of the weights used / M, in the lane's scale
    double shift[kLanes];   // log-scale lanes: the log-weight that weight 1 stands for
    bool log[kLanes];       // the lane is weighted on the log scale

    explicit LaneOnline(bool linear = true);
    // Each lane linear where its curve's constants are in range (c: the lane
    // block's view).
    explicit LaneOnline(const WeightConstants& c);
};

// The likelihoods of the kLanes curves of one lane block, in a second pass.
struct alignas(64) LaneLik {
    double lik[kLanes] = {};
};

struct CurveResult {
    CurveFate fate = CurveFate::Linear;
    double norm = 0;  // the sum of the weights used, over M: divides the curve's sums
    double lik = 0;   // the curve's likelihood as reported
    double lwmax = -std::numeric_limits<double>::infinity();  // its largest log-weight
};

// Whether a curve enters the summed outputs (and gets its weighted means):
// it has weight, and its normaliser is not zero. NaN counts: it is not <= 0.
inline bool counted(const CurveResult& r) { return r.fate != CurveFate::LeftOut && !(r.norm <= 0.0); }

// Where the diagnostics of the weights go: N values per field and two totals.
struct DiagnosticsOutputs {
    double* loglik = nullptr;
    double* ess = nullptr;
    double* max_weight = nullptr;
    double* loglik_se = nullptr;
    unsigned char* counted = nullptr;  // 0 or 1
    unsigned char* exact = nullptr;
    double* total_loglik = nullptr;
    double* total_loglik_se = nullptr;
    // Optional: per curve the shape of a generalised Pareto fitted to its
    // largest weights (numerics/pareto.h); only the pareto_tail_size(M) + 1
    // largest log-weights of each curve are kept for it.
    double* pareto_k = nullptr;
    // Optional: the min(M, kDiagnosticBatches) batch values z(b) behind
    // total_loglik_se (WeightDiagnostics), for a caller that adds calls on
    // the same draws together (loglik_total_se then gives their total's error).
    double* batch_z = nullptr;
};

// total_loglik_se from the batch values z(b) of M draws (WeightDiagnostics).
double loglik_total_se(const double* z, int M);

// The diagnostics of each curve's weights, from the log-weights lw(m) of every
// draw: independent of the scale the sums use, so any summation mode that
// computes the log-weights can feed them. With the running shift s, the
// largest log-weight so far, each draw contributes u = exp(lw - s) to a
// running mean and sum of squared deviations (Welford's update; both are
// rescaled when s grows), so that after the last draw, with s = max lw,
//   ubar = (1/M) sum u,  m2 = sum (u - ubar)^2,
//   loglik = s + log(ubar),  ess = M / (1 + m2 / (M ubar^2)),
//   max_weight = 1 / (M ubar),  loglik_se = sqrt(m2 / (M (M - 1))) / ubar.
// The draws are shared by all curves, so the curves' errors are correlated;
// the total's standard error is the delta method's for the sum of the logs:
// linearised, sum of log(ubar) moves with zbar = (1/M) sum_m z(m), where
// z(m) = sum over the counted curves of u(m) / ubar, so
//   total_loglik_se^2 = Var(zbar),
// estimated by batch means: the draws in B = min(M, kDiagnosticBatches)
// consecutive batches b of n(b) draws, zb(b) the batch mean of z, and
//   total_loglik_se^2 = B / (B - 1) sum_b (n(b) / M)^2 (zb(b) - zbar)^2,
// which for M <= kDiagnosticBatches is sum_m (z(m) - zbar)^2 / (M (M - 1))
// (Inf for M = 1, 0 when no curve counts). A curve left out has loglik -inf,
// ess 0, max_weight and loglik_se NaN; with M = 1 a curve's loglik_se is Inf.
inline constexpr int kDiagnosticBatches = 100;

class WeightDiagnostics {
public:
    // For `blocks` lane blocks (0: nothing is kept) and M draws; `pareto`:
    // keep the largest log-weights of each curve for its pareto_k.
    WeightDiagnostics(int blocks, int M, bool pareto = false);
    // The bytes it takes for them.
    static double bytes(int blocks, int M, bool pareto = false);

    // Adds the next draw's log-weights of lane block b (draws in order).
    void add(int block, const double* lw);

    // After the last draw: zero the totals, write each curve in curve order
    // (`linear`: its linear arithmetic stayed in range, so a curve left out got
    // the linear arithmetic's result as well), then finish the totals.
    void begin(const DiagnosticsOutputs& out) const;
    void write_curve(const DiagnosticsOutputs& out, int i, const CurveResult& r, bool linear);
    void finish(const DiagnosticsOutputs& out) const;

private:
    struct alignas(64) Lanes {  // one cache line per array: blocks belong to different threads
        double shift[kLanes];
        double mean[kLanes];
        double m2[kLanes];
        int draws = 0;
        int tail[kLanes] = {};     // log-weights in the lane's heap
        bool nan[kLanes] = {};     // a log-weight was NaN
    };
    // Keeps lw among the `tail_` largest of a lane (a heap of the smallest on top).
    void keep_largest(double* heap, int& count, double lw) const;

    int M_, batches_;
    int tail_ = 0;                  // pareto_tail_size(M) + 1 log-weights per lane
    std::vector<double> heaps_;     // per block, lane: tail_ doubles
    std::vector<Lanes> lanes_;
    std::vector<int> batch_of_;     // the batch of each draw
    std::vector<double> batch_n_;   // draws per batch
    AlignedDoubles batch_sums_;     // per block, batch, lane: sum of u over the batch
    std::vector<double> z_;         // per batch: sum over counted curves of (batch mean of u) / ubar
};

// The 2^-52 that stands for a likelihood that is zero or absent.
inline constexpr double kLikFloor = 2.220446049250313e-16;

// The per-curve outputs of the summed models for curve i of N, from the
// curve's accumulated weighted effects (ew: pe elements of kLanes doubles,
// ev: pw, the curve in lane `lane`): Lik(i), and rows i of Ew (N x pe) and Ev
// (N x pw) as weighted means when its sums count, as accumulated when its norm
// is 0, untouched when it is left out.
void finish_effect_rows(const CurveResult& r, int i, int N, int pe, int pw, const double* ew, const double* ev,
                        int lane, double* Lik, double* Ew, double* Ev);

// Adds one draw to the survey of a lane block and gives its linear weights
// and log-weights; `logr`, if not null, holds the lanes' log importance ratios
// of the draw (a lane whose ratio is -inf has weight 0 and leaves the survey
// as it is).
void survey_weights(const WeightConstants& c, const double* rssx, const double* rssy, double* omega, double* lw,
                    LaneSurvey& survey, const double* logr = nullptr);

// The weights of one draw for a lane block in the first pass, after the
// survey: the linear weight `linear` or the shifted log-scale weight of the
// log-weight `lw`, by each lane's scale. A linear lane whose linear arithmetic
// has left the range, or whose linear weight is 0 but would count on the log
// scale, moves to the log scale first. Adds weight / M to each lane's lik.
// scale[l] is what lane l's sums must be multiplied by before this draw's
// terms are added (1 for a lane that keeps its scale: one that neither moves
// nor has its shift grow); true when some lane's is not 1.
bool online_scales(const WeightConstants& c, const double* lw, const double* linear, const LaneSurvey& survey,
                   double* omega, LaneOnline& state, double* scale);

// The fate of a curve once every draw is surveyed.
CurveFate curve_fate(const WeightConstants& c, const LaneSurvey& survey, int lane);

// The final weights of one draw for a lane block: the linear weight, the
// shifted log-scale weight or 0, by each lane's fate; adds weight / M to `lik`.
// `logr` as for survey_weights.
void final_weights(const WeightConstants& c, const double* rssx, const double* rssy, const CurveFate* fate,
                   const double* lwmax, double* omega, double* lik, const double* logr = nullptr);

// The likelihood reported for a rescaled curve: exp(lwmax + log(norm)), with
// the floor where it underflows to 0.
double rescaled_likelihood(double lwmax, double norm);

// A rescaling of a lane block's sums in the first pass: before adding draw m
// the sums of draws 0 .. m - 1 were multiplied by `scale` (per lane), as a
// curve moved to the log scale or its shift grew.
struct Rescale {
    int m = 0;
    double scale[kLanes];
};

// What a ledger keeps beyond what the passes need.
struct LedgerOptions {
    bool diagnostics = false;  // the diagnostics of the weights (WeightDiagnostics)
    bool pareto = false;       // with them, each curve's largest log-weights
    // > 0: the history of the first pass, for a reader of its weights after
    // the passes (rescalings, moves to the log scale, and the lanes' shifts
    // at the start of every `checkpoint` draws); 0: none.
    int checkpoint = 0;
    // Each curve gets what a call on it alone gives it (curves on grids of
    // their own): a lane block done again takes the second pass's sums only
    // for its curves whose scale in the first pass was not their fate, and
    // the others keep their first pass's (lane_redone).
    bool lanes_alone = false;
};

// The ledger of the importance weights: the one owner of how every curve is
// weighted. Per lane block it holds the survey, the first pass's scales, the
// curves' fates, the second pass's likelihoods and, when asked, the
// diagnostics and the history of the first pass, each recorded as the
// weighting step decides it. It answers "weigh draw m" (weigh in the first
// pass, weigh_again in the second, replay after both) and "the weight draw m
// had in curve i's sums" (the weight replay gives, times the carry of the
// rescalings that followed it).
//
// Each lane block's record is used by one thread at a time, its draws in draw
// order; different lane blocks may be weighed on different threads at once.
class WeightLedger {
public:
    WeightLedger(const WeightConstants& wc, const LogRatios& logr, int N, int M, const LedgerOptions& options);
    int blocks() const { return static_cast<int>(blocks_.size()); }

    // First pass, draw m of lane block b: surveys its residual sums, adds its
    // log-weights to the diagnostics, gives each lane's weight on its current
    // scale (online_scales) and in `scale` the factors the block's sums take
    // before this draw's terms are added; true when some factor is not 1.
    bool weigh(int b, int m, const double* rssx, const double* rssy, double* omega, double* scale);

    // After the first pass: each curve's fate. Returns the lane blocks with a
    // curve whose scale in the first pass is not its fate (a linear curve whose
    // likelihood ended out of range, a curve carried to the log scale that
    // keeps its linear weights after all): their sums are to be cleared and
    // done again, in a second pass, with the final weights of weigh_again.
    std::vector<int> settle();
    bool redone(int b) const { return blocks_[static_cast<std::size_t>(b)].redone; }
    // Lane `lane` of block b has the second pass's sums: with
    // LedgerOptions::lanes_alone the lanes of a block done again whose scale
    // in the first pass was not their fate, otherwise every lane of it.
    bool lane_redone(int b, int lane) const { return blocks_[static_cast<std::size_t>(b)].lane_redone[lane]; }
    bool lanes_alone() const { return options_.lanes_alone; }

    // Second pass, draw m of a lane block done again: the final weights.
    void weigh_again(int b, int m, const double* rssx, const double* rssy, double* omega);

    // Curve i's fate, normaliser and likelihood, from the pass that gave its sums.
    CurveResult result(int i) const;

    // The diagnostics of every curve, given each curve's result.
    void write_diagnostics(const DiagnosticsOutputs& out, const std::vector<CurveResult>& results);

    // With a history (LedgerOptions::checkpoint): how the rescalings after a
    // draw carry its weight into curve i's final sums. Appends to `ends` and
    // `carry`: a draw before ends[s] (and from ends[s - 1] on) is multiplied by
    // carry[s]; later draws keep their weights. Nothing for a curve never
    // rescaled, or one done again in the second pass.
    void carry_of(int i, std::vector<int>& ends, std::vector<double>& carry) const;
    // The weights draw m had when lane block b's sums took it, from the
    // draw's residual sums, draw after draw: `shift` (kLanes values) carries
    // the lanes' shifts, set by replay_from for the first draw of checkpoint
    // interval c and then by each replayed draw, in draw order.
    void replay_from(int b, int c, double* shift) const;
    void replay(int b, int m, const double* rssx, const double* rssy, double* shift, double* omega) const;

private:
    struct alignas(64) Block {  // one record per lane block: blocks are weighed by different threads
        LaneSurvey survey;
        LaneOnline online;
        LaneLik redo;  // the second pass's likelihoods
        CurveFate fate[kLanes];
        bool redone = false;
        bool lane_redone[kLanes] = {};
        // The history: rescalings after draw 0, in draw order; per lane the
        // first draw it weighs on the log scale (0 for a curve on it from the
        // start, M for one never on it) and its shift then; the checkpoint
        // intervals whose starting shifts differ from the one's before, and
        // their lanes' shifts (those before the first are -inf).
        std::vector<Rescale> rescales;
        int log_from[kLanes];
        double move_shift[kLanes];
        std::vector<int> shift_checkpoints;
        std::vector<double> shifts;
    };
    // Records what the first pass decided on draw m of a block.
    void record(Block& k, int m, const bool* was_log, bool rescaled, const double* scale);

    const WeightConstants& wc_;
    const LogRatios& logr_;
    int N_, M_;
    LedgerOptions options_;
    std::vector<Block> blocks_;
    WeightDiagnostics diagnostics_;  // empty without LedgerOptions::diagnostics
};

}  // namespace warpmc
