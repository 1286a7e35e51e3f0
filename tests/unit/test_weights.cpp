// The exponential of the weights against std::exp: the same bits, around the
// point where the results round to +0 and elsewhere; the diagnostics of the
// weights against a plain computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/weights.h"
#include "same_bits.h"

namespace {

TEST(WeightExp, EqualsTheLibraryExp)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // exp(x) rounds to the smallest subnormal down to about -745.133 and to 0
    // below it; weight_exp answers 0 itself below -746.
    std::vector<double> x = {-746.0,
                             std::nextafter(-746.0, -inf),
                             std::nextafter(-746.0, 0.0),
                             -745.5,
                             -745.1332191019412,
                             -745.13321910194110,
                             -744.44007192138122,
                             -708.39641853226408,
                             -708.5,
                             -747.0,
                             -1000.0,
                             -1e300,
                             -std::numeric_limits<double>::max(),
                             -inf,
                             nan,
                             -nan,
                             -0.0,
                             0.0,
                             std::numeric_limits<double>::denorm_min(),
                             -1.0,
                             1.0,
                             -20.25,
                             709.78,
                             710.0,
                             inf};
    // A sweep across the threshold in steps that are not powers of two.
    for (double v = -760.0; v < -730.0; v += 0.0123) x.push_back(v);
    std::vector<double> got, want;
    for (const double v : x) {
        got.push_back(warpmc::weight_exp(v));
        want.push_back(std::exp(v));
    }
    EXPECT_TRUE(warpmc_test::same_bits("weight_exp", got, want));
}

}  // namespace

// ---------------------------------------------------------------------------
// The diagnostics of the weights against a plain two-pass computation from
// every log-weight held at once (in long double): per curve with
// s = max lw, u = exp(lw - s), ubar = mean u and m2 = sum (u - ubar)^2,
//   loglik = s + log(ubar), ess = M / (1 + m2 / (M ubar^2)),
//   max_weight = 1 / (M ubar), loglik_se = sqrt(m2 / (M (M - 1))) / ubar,
// and for the counted curves together, with z(m) = sum_i u_i(m) / ubar_i
// and B = min(M, 100) batches of consecutive draws (draw m in batch
// floor(m B / M)),
//   total_loglik_se^2 = B / (B - 1) sum_b (n_b / M)^2 (zb_b - zbar)^2.
// The log-weights are made so that the largest so far grows inside batches
// of many draws, jumps by hundreds, starts at -inf, and stays put.

namespace diagnostics {

using warpmc::kLanes;

struct Reference {
    std::vector<double> loglik, ess, max_weight, loglik_se;
    double total_loglik = 0, total_loglik_se = 0;
};

// lw[i][m]; `counted` curves enter the totals.
Reference reference(const std::vector<std::vector<double>>& lw, const std::vector<bool>& counted, int M)
{
    Reference r;
    const std::size_t N = lw.size();
    std::vector<std::vector<long double>> u(N);
    std::vector<long double> ubar(N);
    for (std::size_t i = 0; i < N; ++i) {
        long double top = -INFINITY;
        for (double x : lw[i]) top = std::max<long double>(top, x);
        long double sum = 0, m2 = 0;
        for (double x : lw[i]) u[i].push_back(std::exp(static_cast<long double>(x) - top));
        for (long double v : u[i]) sum += v;
        ubar[i] = sum / M;
        for (long double v : u[i]) m2 += (v - ubar[i]) * (v - ubar[i]);
        r.loglik.push_back(static_cast<double>(top + std::log(ubar[i])));
        r.ess.push_back(static_cast<double>(M / (1 + m2 / (M * ubar[i] * ubar[i]))));
        r.max_weight.push_back(static_cast<double>(1 / (M * ubar[i])));
        r.loglik_se.push_back(M < 2 ? INFINITY : static_cast<double>(std::sqrt(m2 / (M * (M - 1.0L))) / ubar[i]));
        if (counted[i]) r.total_loglik += r.loglik.back();
    }
    const int B = std::min(M, warpmc::kDiagnosticBatches);
    std::vector<long double> zb(static_cast<std::size_t>(B), 0), n(static_cast<std::size_t>(B), 0);
    for (int m = 0; m < M; ++m) {
        long double z = 0;
        for (std::size_t i = 0; i < N; ++i)
            if (counted[i]) z += u[i][static_cast<std::size_t>(m)] / ubar[i];
        const std::size_t b = static_cast<std::size_t>(static_cast<long long>(m) * B / M);
        zb[b] += z;
        n[b] += 1;
    }
    long double zbar = 0, v = 0;
    for (std::size_t b = 0; b < zb.size(); ++b) zbar += zb[b];
    zbar /= M;
    for (std::size_t b = 0; b < zb.size(); ++b) {
        const long double d = zb[b] / n[b] - zbar;
        v += (n[b] / M) * (n[b] / M) * d * d;
    }
    r.total_loglik_se = M < 2 ? INFINITY : static_cast<double>(std::sqrt(B / (B - 1.0L) * v));
    return r;
}

// Log-weight of draw m for curve i, by the kind of curve i.
double log_weight(int i, int m, int M, std::mt19937_64& gen)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch (i % 8) {
    case 0:  // the largest grows at every draw, slowly
        return -50.0 + 20.0 * m / M + 0.5 * unit(gen);
    case 1:  // scattered, with a jump of 300 in the middle of a batch
        return -40.0 * unit(gen) + (m >= M / 2 + 3 ? 300.0 : 0.0);
    case 2:  // far apart: most weights underflow beside the largest
        return -800.0 * unit(gen) * unit(gen);
    case 3:  // no weight in the first draws, then growing steps
        return m < M / 3 ? -INFINITY : -1e4 + 9e3 * (m / std::max(1, M / 7)) + unit(gen);
    case 4:  // one log-weight: every weight 1
        return -7.25;
    case 5:  // far below the range of doubles, and rising in steps inside batches
        return -2e5 + (m % 7 == 3 ? 5.0 * m / M : 0.0) - unit(gen);
    case 6:  // a falling trend: the first draw leads
        return -0.01 * m - unit(gen);
    default:  // heavy tail
        return std::log(unit(gen)) * 3.0;
    }
}

}  // namespace diagnostics

TEST(WeightDiagnostics, EqualTheTwoPassComputationForManyDrawsPerBatch)
{
    using namespace diagnostics;
    for (int M : {2, 3, 100, 101, 250, 1000, 4321}) {
        SCOPED_TRACE("M = " + std::to_string(M));
        const int blocks = 2, N = 13;  // the second lane block part-filled
        std::mt19937_64 gen(static_cast<std::uint64_t>(M));
        std::vector<std::vector<double>> lw(N, std::vector<double>(static_cast<std::size_t>(M)));
        for (int m = 0; m < M; ++m)
            for (int i = 0; i < N; ++i) lw[static_cast<std::size_t>(i)][static_cast<std::size_t>(m)] = log_weight(i, m, M, gen);
        warpmc::WeightDiagnostics d(blocks, M);
        for (int m = 0; m < M; ++m) {
            for (int b = 0; b < blocks; ++b) {
                double lanes[kLanes];
                for (int l = 0; l < kLanes; ++l) {
                    const int i = b * kLanes + l;
                    lanes[l] = i < N ? lw[static_cast<std::size_t>(i)][static_cast<std::size_t>(m)]
                                     : -std::numeric_limits<double>::infinity();
                }
                d.add(b, lanes);
            }
        }
        // Every curve rescaled and counted but curve 9, which is counted out
        // of the totals (its normaliser 0).
        std::vector<bool> counted(N, true);
        counted[9] = false;
        const Reference want = reference(lw, counted, M);

        std::vector<double> loglik(N), ess(N), max_weight(N), se(N), totals(2);
        std::vector<unsigned char> is_counted(N), exact(N);
        warpmc::DiagnosticsOutputs out;
        out.loglik = loglik.data();
        out.ess = ess.data();
        out.max_weight = max_weight.data();
        out.loglik_se = se.data();
        out.counted = is_counted.data();
        out.exact = exact.data();
        out.total_loglik = &totals[0];
        out.total_loglik_se = &totals[1];
        d.begin(out);
        for (int i = 0; i < N; ++i) {
            warpmc::CurveResult r;
            r.fate = warpmc::CurveFate::Rescaled;
            r.norm = counted[static_cast<std::size_t>(i)] ? 1.0 : 0.0;
            d.write_curve(out, i, r, false);
        }
        d.finish(out);
        auto close = [](double got, double expected, double tol) {
            return got == expected || std::fabs(got - expected) <= tol * std::fabs(expected);
        };
        for (int i = 0; i < N; ++i) {
            SCOPED_TRACE("curve " + std::to_string(i));
            const std::size_t k = static_cast<std::size_t>(i);
            EXPECT_EQ(is_counted[k], counted[k] ? 1 : 0);
            EXPECT_EQ(exact[k], 0);
            EXPECT_PRED3(close, loglik[k], want.loglik[k], 1e-13);
            EXPECT_PRED3(close, ess[k], want.ess[k], 1e-11);
            EXPECT_PRED3(close, max_weight[k], want.max_weight[k], 1e-11);
            EXPECT_PRED3(close, se[k], want.loglik_se[k], 1e-9);
        }
        EXPECT_PRED3(close, totals[0], want.total_loglik, 1e-13);
        EXPECT_PRED3(close, totals[1], want.total_loglik_se, 1e-10);
    }
}

// A curve without any weight, and a linear curve whose log likelihood is
// that of its likelihood as reported; one draw tells no error.
TEST(WeightDiagnostics, LeftOutLinearAndOneDraw)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (int M : {1, 5}) {
        SCOPED_TRACE("M = " + std::to_string(M));
        warpmc::WeightDiagnostics d(1, M);
        for (int m = 0; m < M; ++m) {
            double lanes[warpmc::kLanes];
            for (int l = 0; l < warpmc::kLanes; ++l) lanes[l] = l == 0 ? -inf : -1.0 - 0.5 * m * l;
            d.add(0, lanes);
        }
        std::vector<double> loglik(2), ess(2), max_weight(2), se(2), totals(2);
        std::vector<unsigned char> is_counted(2), exact(2);
        warpmc::DiagnosticsOutputs out{loglik.data(), ess.data(),        max_weight.data(), se.data(),
                                       is_counted.data(), exact.data(), &totals[0],        &totals[1]};
        d.begin(out);
        warpmc::CurveResult left;
        left.fate = warpmc::CurveFate::LeftOut;
        d.write_curve(out, 0, left, true);
        warpmc::CurveResult linear;
        linear.fate = warpmc::CurveFate::Linear;
        linear.lik = 0.125;
        linear.norm = 0.125;
        d.write_curve(out, 1, linear, true);
        d.finish(out);
        EXPECT_EQ(loglik[0], -inf);
        EXPECT_EQ(ess[0], 0.0);
        EXPECT_TRUE(std::isnan(max_weight[0]) && std::isnan(se[0]));
        EXPECT_EQ(is_counted[0], 0);
        EXPECT_EQ(exact[0], 1);
        EXPECT_EQ(loglik[1], std::log(0.125));
        EXPECT_EQ(exact[1], 1);
        EXPECT_EQ(totals[0], std::log(0.125));
        if (M == 1) {
            EXPECT_EQ(se[1], inf);
            EXPECT_EQ(totals[1], inf);
            EXPECT_EQ(ess[1], 1.0);
        } else {
            EXPECT_TRUE(std::isfinite(se[1]) && se[1] > 0);
            EXPECT_TRUE(std::isfinite(totals[1]) && totals[1] > 0);
        }
    }
}

// ---------------------------------------------------------------------------
// The ledger of the weights over one call's draws, driven as the passes drive
// it: thirteen curves in two lane blocks whose residual sums are made to reach
// each way a curve is weighed. Curve 0 and 5 to 7 stay linear; curve 1's
// linear weight turns subnormal at draw 5, so it moves to the log scale
// there and its shift grows at every later draw; curve 2 has log ratios, -inf
// for every third draw; curve 3 has no weight at all; curve 4 a NaN residual
// sum; curve 8 moves at its first draw, whose linear weight is 0 but counts on
// the log scale, and keeps its linear weights after all, so that its lane
// block is done again; curves 9 to 12 are linear, curve 9's residual sums
// falling draw by draw. With constants whose linear arithmetic leaves the
// range every curve is on the log scale from the start.
// With grids of each curve's own, curve 9 has so many points that it is on
// the log scale from the start, its shift growing draw by draw, while the
// others stay as on a shared grid: its lane block is done again for curve 8
// alone, and curve 9 keeps its first pass's sums, rescalings and weights.
//
// One element of sums per curve is kept as the engine keeps its sums: times
// the scale before a draw whose weights rescale them, plus weight / M. The
// ledger's normaliser is that element, bit for bit; its replay from each
// checkpoint gives every weight the sums took, bit for bit; and those weights
// carried through the later rescalings add up to the element, to rounding.
namespace ledger_case {

constexpr int N = 13, M = 40, kEvery = 8;
constexpr int L = warpmc::kLanes;

double rss_x(int i, int m)
{
    switch (i) {
    case 1: return m < 5 ? 10.0 + m : m == 5 ? 1440.0 : 9.0 - 0.1 * (m - 5);
    case 2: return 4.0 + m % 4;
    case 3: return HUGE_VAL;
    case 4: return m == 7 ? std::numeric_limits<double>::quiet_NaN() : 3.0 + m % 2;
    case 8: return m == 0 ? 1500.0 : 5.0 + m % 3;
    case 9: return 20.0 - 0.25 * m;
    default: return i < N ? 2.0 + (m * (i + 1)) % 7 : 0.0;
    }
}

double log_ratio(int i, int m)
{
    if (i != 2) return 0.0;
    return m % 3 == 0 ? -HUGE_VAL : 0.5 * (m % 5) - 1.0;
}

}  // namespace ledger_case

TEST(WeightLedger, ReplaysTheFirstPassAndCarriesItsWeightsIntoTheSums)
{
    using namespace ledger_case;
    const int blocks = (N + L - 1) / L;
    std::vector<double> ratios(static_cast<std::size_t>(M) * N);
    for (int i = 0; i < N; ++i)
        for (int m = 0; m < M; ++m) ratios[static_cast<std::size_t>(m + i * M)] = log_ratio(i, m);
    warpmc::LogRatios logr;
    logr.data = ratios.data();
    logr.M = M;
    logr.N = N;
    logr.columns = N;
    struct Constants {
        const char* name;
        double s2;
        int n;
        bool own_grids;
    };
    for (const Constants& k : {Constants{"linear in range", 1.0, 10, false},
                               Constants{"log from the start", 1e-3, 400, false},
                               Constants{"grids of each curve's own", 1.0, 10, true}}) {
        SCOPED_TRACE(k.name);
        warpmc::WeightConstants wc(k.s2, 1.0, k.n, 10, M);
        ASSERT_EQ(wc.linear_in_range, k.s2 == 1.0);
        // Each curve's own numbers of points, as with grids of their own.
        std::vector<int> nx(N, k.n), ny(N, 10);
        nx[9] = 1000;  // (2 pi)^500 overflows
        const std::vector<warpmc::CountConstants> slots =
            warpmc::count_constants(k.s2, 1.0, k.n, 10, M, N, blocks, nx.data(), ny.data());
        if (k.own_grids) wc.slots = slots.data();
        warpmc::LedgerOptions with_history, exact;
        with_history.checkpoint = kEvery;
        with_history.lanes_alone = exact.lanes_alone = k.own_grids;
        warpmc::WeightLedger ledger(wc, logr, N, M, with_history);
        // The ledger of the exact mode, without a history: the same weights.
        warpmc::WeightLedger plain(wc, logr, N, M, exact);

        std::vector<double> sums(static_cast<std::size_t>(blocks) * L, 0.0);
        std::vector<double> weights(static_cast<std::size_t>(M) * blocks * L);  // draw m, lane slot
        // Per block, the draws before which its sums were rescaled.
        std::vector<std::vector<int>> rescaled_at(static_cast<std::size_t>(blocks));
        double rx[L], ry[L];
        auto residuals = [&](int b, int m) {
            for (int l = 0; l < L; ++l) {
                rx[l] = rss_x(b * L + l, m);
                ry[l] = b * L + l < N ? 1.0 : 0.0;
            }
        };
        for (int b = 0; b < blocks; ++b) {
            for (int m = 0; m < M; ++m) {
                residuals(b, m);
                double omega[L], scale[L], omega2[L], scale2[L];
                const bool r = ledger.weigh(b, m, rx, ry, omega, scale);
                ASSERT_EQ(plain.weigh(b, m, rx, ry, omega2, scale2), r);
                EXPECT_EQ(0, std::memcmp(omega, omega2, sizeof omega)) << "draw " << m;
                double* s = sums.data() + static_cast<std::size_t>(b) * L;
                for (int l = 0; l < L; ++l) {
                    if (r) s[l] *= scale[l];
                    s[l] = omega[l] * wc.inv_m + s[l];
                }
                if (r && m > 0) rescaled_at[static_cast<std::size_t>(b)].push_back(m);
                std::copy(omega, omega + L, weights.data() + (static_cast<std::size_t>(m) * blocks + b) * L);
            }
        }
        const std::vector<int> again = ledger.settle();
        EXPECT_EQ(plain.settle(), again);
        // The second pass gives its sums and weights to the lanes done again;
        // the others keep the first pass's.
        for (const int b : again) {
            double* s = sums.data() + static_cast<std::size_t>(b) * L;
            for (int l = 0; l < L; ++l)
                if (ledger.lane_redone(b, l)) s[l] = 0.0;
            for (int m = 0; m < M; ++m) {
                residuals(b, m);
                double omega[L], omega2[L];
                ledger.weigh_again(b, m, rx, ry, omega);
                plain.weigh_again(b, m, rx, ry, omega2);
                EXPECT_EQ(0, std::memcmp(omega, omega2, sizeof omega)) << "draw " << m;
                double* w = weights.data() + (static_cast<std::size_t>(m) * blocks + b) * L;
                for (int l = 0; l < L; ++l) {
                    if (!ledger.lane_redone(b, l)) continue;
                    s[l] = omega[l] * wc.inv_m + s[l];
                    w[l] = omega[l];
                }
            }
        }

        // The fates the residual sums were made for.
        using warpmc::CurveFate;
        if (wc.linear_in_range) {
            EXPECT_EQ(again, std::vector<int>{1});
            EXPECT_EQ(ledger.result(0).fate, CurveFate::Linear);
            EXPECT_EQ(ledger.result(1).fate, CurveFate::Rescaled);
            EXPECT_EQ(ledger.result(4).fate, CurveFate::Linear);
            EXPECT_EQ(ledger.result(8).fate, CurveFate::Linear);
            EXPECT_FALSE(rescaled_at[0].empty());
            // Of block 1 only curve 8 (lane 0) is done again with grids of
            // each curve's own; curve 9 stays on the log scale it had.
            for (int l = 0; l < L; ++l) EXPECT_EQ(ledger.lane_redone(1, l), !k.own_grids || l == 0) << l;
            EXPECT_EQ(ledger.result(9).fate, k.own_grids ? CurveFate::Rescaled : CurveFate::Linear);
        } else {
            // The NaN keeps curve 4 on the linear scale, which it was not on.
            EXPECT_EQ(again, std::vector<int>{0});
            EXPECT_EQ(ledger.result(4).fate, CurveFate::Linear);
            EXPECT_EQ(ledger.result(8).fate, CurveFate::Rescaled);
        }
        EXPECT_EQ(ledger.result(3).fate, CurveFate::LeftOut);

        for (int i = 0; i < N; ++i) {
            SCOPED_TRACE("curve " + std::to_string(i));
            const int b = i / L;
            const warpmc::CurveResult r = ledger.result(i);
            const warpmc::CurveResult p = plain.result(i);
            EXPECT_EQ(r.fate, p.fate);
            EXPECT_TRUE(warpmc_test::same_bits("norm", {r.norm, r.lik, r.lwmax}, {p.norm, p.lik, p.lwmax}));
            EXPECT_TRUE(warpmc_test::same_bits("norm", {r.norm}, {sums[static_cast<std::size_t>(i)]}));
            // Rescalings only where the first pass rescaled, none for a block done again.
            std::vector<int> ends;
            std::vector<double> carry;
            ledger.carry_of(i, ends, carry);
            ASSERT_EQ(ends.size(), carry.size());
            for (const int e : ends) {
                const std::vector<int>& at = rescaled_at[static_cast<std::size_t>(b)];
                EXPECT_TRUE(std::find(at.begin(), at.end(), e) != at.end()) << e;
            }
            if (ledger.lane_redone(b, i % L)) {
                EXPECT_TRUE(ends.empty());
            } else if (i == 9 && k.own_grids) {
                EXPECT_EQ(ends.size(), static_cast<std::size_t>(M - 1));  // its shift grew at every draw
            } else if (i == 1 && wc.linear_in_range) {
                EXPECT_EQ(ends.size(), static_cast<std::size_t>(M - 5));  // the move, then every draw
            }
            // Each draw's weight carried into the sums, added up.
            long double total = 0;
            for (int m = 0; m < M; ++m) {
                double w = weights[(static_cast<std::size_t>(m) * blocks + b) * L + i % L];
                const auto s = std::upper_bound(ends.begin(), ends.end(), m);
                if (s != ends.end()) w = w * carry[static_cast<std::size_t>(s - ends.begin())];
                total += static_cast<long double>(w) * wc.inv_m;
            }
            const double norm = r.norm;
            if (std::isnan(norm)) EXPECT_TRUE(std::isnan(static_cast<double>(total)));
            else EXPECT_NEAR(static_cast<double>(total), norm, 1e-14 * std::fabs(norm));
        }

        // The replay from every checkpoint: the weights the sums took, bit for bit.
        for (int b = 0; b < blocks; ++b) {
            for (int c = 0; c * kEvery < M; ++c) {
                double shift[L];
                ledger.replay_from(b, c, shift);
                for (int m = c * kEvery; m < std::min(M, (c + 1) * kEvery); ++m) {
                    residuals(b, m);
                    double omega[L];
                    ledger.replay(b, m, rx, ry, shift, omega);
                    const double* want = weights.data() + (static_cast<std::size_t>(m) * blocks + b) * L;
                    EXPECT_TRUE(warpmc_test::same_bits("block " + std::to_string(b) + ", draw " + std::to_string(m),
                                                       std::vector<double>(omega, omega + L),
                                                       std::vector<double>(want, want + L)));
                }
            }
        }
    }
}
