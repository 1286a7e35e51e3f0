// The exponential of the weights against std::exp: the same bits, around the
// point where the results round to +0 and elsewhere; the diagnostics of the
// weights against a plain computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
