// Minimal reproducers of faults found by the fuzzer, the sanitizer runs and
// the hostile probes in the host, one test each, kept after the fix so that
// they cannot come back. Most compare the cores' results with the literal
// cores'; a fault that is
// undefined behaviour without visible effect fails only in the sanitizer
// build (build-asan), where UBSan aborts the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <pthread.h>
#endif

#include "cores/cores.h"
#include "engine/workers.h"
#include "io/line_sink.h"
#include "literal_cores.h"
#include "random_cases.h"
#include "same_bits.h"

namespace {

using warpmc_test::CaseShape;
using warpmc_test::MomentBuffers;
using warpmc_test::RandomCase;
using warpmc_test::SumsBuffers;

// The three cores and their literal counterparts on one case: the same flag,
// lines and bits of every output. The base model gets no invSw, which it
// never reads.
void expect_literal_results(const RandomCase& c)
{
    warpmc::RunOptions options;
    for (int base = 0; base < 2; ++base) {
        SCOPED_TRACE(base ? "compsums0" : "compsums");
        warpmc::PriorDraws prior = c.prior();
        if (base) prior.invSw = nullptr;
        SumsBuffers real(c.shape), lit(c.shape);
        warpmc::BufferSink real_lines, lit_lines;
        options.out = &real_lines;
        const int flag = base ? warpmc::compsums0(c.model(), prior, real.view(), options)
                              : warpmc::compsums(c.model(), prior, real.view(), options);
        options.out = &lit_lines;
        const int want = base ? literal::compsums0(c.model(), prior, lit.view(), options)
                              : literal::compsums(c.model(), prior, lit.view(), options);
        EXPECT_EQ(flag, warpmc::kCoreOk);
        EXPECT_EQ(flag, want);
        EXPECT_EQ(real_lines.text(), lit_lines.text());
        const auto a = real.all(), b = lit.all();
        for (std::size_t k = 0; k < a.size(); ++k)
            EXPECT_TRUE(warpmc_test::same_bits(SumsBuffers::name(static_cast<int>(k)), *a[k], *b[k]));
    }
    SCOPED_TRACE("compv");
    MomentBuffers real(c.shape), lit(c.shape);
    warpmc::BufferSink real_lines, lit_lines;
    options.out = &real_lines;
    EXPECT_EQ(warpmc::compv(c.model(), c.Zmc.data(), c.Wmc.data(), real.ZZmc.data(), real.WZmc.data(), options),
              warpmc::kCoreOk);
    options.out = &lit_lines;
    EXPECT_EQ(literal::compv(c.model(), c.Zmc.data(), c.Wmc.data(), lit.ZZmc.data(), lit.WZmc.data(), options),
              warpmc::kCoreOk);
    EXPECT_EQ(real_lines.text(), lit_lines.text());
    EXPECT_TRUE(warpmc_test::same_bits("ZZmc", real.ZZmc, lit.ZZmc));
    EXPECT_TRUE(warpmc_test::same_bits("WZmc", real.WZmc, lit.WZmc));
}

// No grid point inside a range and more than one curve: the per-curve value
// table of that axis is empty, and its setup offset a null pointer by the
// curve's lane (UBSan: "applying non-zero offset 8 to null pointer", in the
// setup of the kept curve values).
TEST(ReportedFaults, NoGridPointInsideTheRangeWithSeveralCurves)
{
    CaseShape s;
    s.N = 2; s.M = 1; s.JX = 1; s.JY = 1; s.ORS = 2; s.ORT = 2; s.nS = 0; s.nT = 3;
    expect_literal_results(warpmc_test::make_case(s, 1));
}

// Noise variances so large that S2X 6.283185308 overflows (above about
// 2.86e307) made every log-weight -Inf, so every curve was left out: zero
// sums and Ew, with no error. Such a variance makes every weight of a curve
// equal, exactly as a variance just below the overflow does, so all outputs
// but Lik must be those of S2X = S2Y = 2.8e307, bit for bit, in all three
// cores (with and without grid points on an axis).
TEST(ReportedFaults, HugeNoiseVariancesKeepEveryCurve)
{
    for (const int nS : {7, 0}) {
        CaseShape s;
        s.N = 3; s.M = 9; s.KX = 1; s.KY = 1; s.JX = 2; s.JY = 1; s.NKS = 2; s.NKT = 1; s.ORS = 3; s.ORT = 2;
        s.nS = nS; s.nT = 6;
        warpmc_test::RandomCase c = warpmc_test::make_case(s, 5);
        warpmc::NullSink quiet;
        warpmc::RunOptions options;
        options.out = &quiet;
        auto run = [&](double variance, warpmc_test::SumsBuffers& full, warpmc_test::SumsBuffers& base,
                       warpmc_test::MomentBuffers& moments) {
            c.S2X = c.S2Y = variance;
            ASSERT_EQ(warpmc::compsums(c.model(), c.prior(), full.view(), options), warpmc::kCoreOk);
            warpmc::PriorDraws prior = c.prior();
            prior.invSw = nullptr;
            ASSERT_EQ(warpmc::compsums_without_quadratic_form(c.model(), prior, base.view(), options),
                      warpmc::kCoreOk);
            ASSERT_EQ(warpmc::compv(c.model(), c.Zmc.data(), c.Wmc.data(), moments.ZZmc.data(), moments.WZmc.data(),
                                    options),
                      warpmc::kCoreOk);
        };
        warpmc_test::SumsBuffers full0(s), base0(s);
        warpmc_test::MomentBuffers moments0(s);
        run(2.8e307, full0, base0, moments0);
        bool some_weight = false;
        for (double e : full0.Ew) some_weight = some_weight || e != 0.0;
        EXPECT_TRUE(some_weight) << "nS = " << nS;
        for (const double variance : {2.9e307, DBL_MAX}) {
            warpmc_test::SumsBuffers full(s), base(s);
            warpmc_test::MomentBuffers moments(s);
            run(variance, full, base, moments);
            const auto want = full0.all(), got = full.all(), want0 = base0.all(), got0 = base.all();
            for (std::size_t k = 0; k < want.size(); ++k) {
                if (k == 14) continue;  // Lik: the scale of the density itself changes
                EXPECT_EQ(*got[k], *want[k]) << warpmc_test::SumsBuffers::name(static_cast<int>(k)) << ", S2 = "
                                             << variance << ", nS = " << nS;
                EXPECT_EQ(*got0[k], *want0[k]) << "without the quadratic form: "
                                               << warpmc_test::SumsBuffers::name(static_cast<int>(k));
            }
            for (double lik : full.Lik) EXPECT_GT(lik, 0.0);
            EXPECT_EQ(moments.ZZmc, moments0.ZZmc) << "S2 = " << variance << ", nS = " << nS;
            EXPECT_EQ(moments.WZmc, moments0.WZmc) << "S2 = " << variance << ", nS = " << nS;
        }
        // And as the literal cores weight them (without amplitude components,
        // which the base model has none of).
        s.KX = s.KY = 0;
        RandomCase b = warpmc_test::make_case(s, 6);
        b.S2X = b.S2Y = 2.9e307;
        expect_literal_results(b);
    }
}

// NaNs of both signs in one sum: the X curves all quiet NaNs (so is every
// weight), and a Y range from -DBL_MAX, whose invalid operations give the Y
// design the processor's default NaN, of the other sign. A product or sum of
// two NaNs passes one of them on, and which one is the compiler's choice of
// operand order, made apart for each half of a lane block: built with Clang, a
// pair in lane 4 of a shared call got Y design sums of the other sign than the
// same pair alone, so draws and grids of each pair's own, the same for every
// pair, no longer gave the shared call's bits. Every NaN output must be the
// one quiet NaN, and those layouts the shared call's outputs bit for bit, in
// all three cores.
TEST(ReportedFaults, NaNDataGiveTheSameBitsInEveryLaneAndLayout)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t quiet_nan;
    std::memcpy(&quiet_nan, &nan, sizeof quiet_nan);
    enum Core { Full, Base, PerCurve };
    for (Core core : {Full, Base, PerCurve}) {
        SCOPED_TRACE(core == Full ? "compsums" : core == Base ? "compsums0" : "compv");
        CaseShape s;
        s.N = 6; s.M = 9; s.KX = 1; s.KY = 2; s.JX = 2; s.JY = 2; s.NKS = 1; s.NKT = 2; s.ORS = 3; s.ORT = 2;
        s.nS = 8; s.nT = 9;
        if (core == Base) s.KX = s.KY = 0;
        RandomCase c = warpmc_test::make_case(s, 3);
        std::fill(c.X.begin(), c.X.end(), nan);
        c.RNGT[0] = -DBL_MAX;  // keeps every T point, the Y data there included

        const int N = s.N;
        auto pages = [N](const std::vector<double>& v) {
            std::vector<double> all;
            for (int i = 0; i < N; ++i) all.insert(all.end(), v.begin(), v.end());
            return all;
        };
        auto rows = [N](const std::vector<double>& grid) {
            std::vector<double> m;
            for (double x : grid) m.insert(m.end(), static_cast<std::size_t>(N), x);
            return m;
        };
        const std::vector<double> Emc0 = pages(c.Emc0), Wmc0 = pages(c.Wmc0), Zmc = pages(c.Zmc),
                                  Wmc = pages(c.Wmc), S = rows(c.S), T = rows(c.T);
        // Every output, with draws of each pair's own and grids of each pair's own or not.
        auto run = [&](bool own_draws, bool own_grids) {
            warpmc::CurveModel model = c.model();
            if (own_grids) {
                model.x.grid = S.data();
                model.x.grid_rows = N;
                model.y.grid = T.data();
                model.y.grid_rows = N;
            }
            warpmc::NullSink quiet;
            warpmc::RunOptions options;
            options.out = &quiet;
            options.threads = 3;
            std::vector<double> all;
            if (core == PerCurve) {
                MomentBuffers b(s);
                EXPECT_EQ(warpmc::compv(model, own_draws ? Zmc.data() : c.Zmc.data(),
                                        own_draws ? Wmc.data() : c.Wmc.data(), b.ZZmc.data(), b.WZmc.data(),
                                        options, nullptr, own_draws),
                          warpmc::kCoreOk);
                all = b.ZZmc;
                all.insert(all.end(), b.WZmc.begin(), b.WZmc.end());
                return all;
            }
            SumsBuffers b(s);
            warpmc::PriorDraws prior = c.prior();
            if (own_draws) {
                prior.Emc0 = Emc0.data();
                prior.Wmc0 = Wmc0.data();
                prior.per_curve = true;
            }
            if (core == Base) prior.invSw = nullptr;
            EXPECT_EQ(core == Full ? warpmc::compsums(model, prior, b.view(), options)
                                   : warpmc::compsums0(model, prior, b.view(), options),
                      warpmc::kCoreOk);
            for (const std::vector<double>* v : b.all()) all.insert(all.end(), v->begin(), v->end());
            return all;
        };
        const std::vector<double> shared = run(false, false);
        std::size_t nans = 0;
        for (std::size_t k = 0; k < shared.size(); ++k) {
            if (!std::isnan(shared[k])) continue;
            ++nans;
            std::uint64_t bits;
            std::memcpy(&bits, &shared[k], sizeof bits);
            EXPECT_EQ(bits, quiet_nan) << "output element " << k << ": " << warpmc_test::describe(shared[k]);
        }
        EXPECT_GT(nans, shared.size() / 2);
        for (const auto& [own_draws, own_grids] : {std::pair{true, false}, {false, true}, {true, true}}) {
            SCOPED_TRACE(std::string(own_draws ? "own draws" : "shared draws") + (own_grids ? ", own grids" : ""));
            EXPECT_TRUE(warpmc_test::same_bits("outputs", run(own_draws, own_grids), shared));
        }
    }
}

#if defined(__GLIBC__)
// Threads started without a size of their own take the process's default
// stack, the calling environment's limit (ulimit -s 64 gives 64 KiB). Worker
// threads then crashed in the warping tabulation, which kept two tables of 500
// doubles on the stack when a draw's knots were not finite. With the smallest
// default the system allows, the workers must still have a stack of 1 MiB or
// more, and a core called from a thread with the stack `ulimit -s 64` gives,
// on one thread and on four, must run draws with NaN knots (which take that
// path) to the same results.
TEST(ReportedFaults, SmallThreadStacks)
{
    pthread_attr_t saved, small;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_attr_init(&small), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&small, PTHREAD_STACK_MIN), 0);
    ASSERT_EQ(pthread_setattr_default_np(&small), 0);

    std::vector<std::size_t> stacks(4, 0);
    {
        warpmc::WorkerPool pool(4);
        pool.run(64, [&](int, int thread) {
            pthread_attr_t a;
            if (pthread_getattr_np(pthread_self(), &a) != 0) return;
            std::size_t size = 0;
            pthread_attr_getstacksize(&a, &size);
            pthread_attr_destroy(&a);
            stacks[static_cast<std::size_t>(thread)] = size;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    int workers_seen = 0;
    for (std::size_t t = 1; t < stacks.size(); ++t) {
        if (stacks[t] == 0) continue;
        ++workers_seen;
        EXPECT_GE(stacks[t], std::size_t{1} << 20) << "worker " << t;
    }
    EXPECT_GT(workers_seen, 0);

    CaseShape s;
    s.N = 9; s.M = 40; s.KX = 1; s.KY = 1; s.JX = 2; s.JY = 2; s.NKS = 2; s.NKT = 2; s.ORS = 3; s.ORT = 3;
    s.nS = 12; s.nT = 10;
    warpmc_test::RandomCase c = warpmc_test::make_case(s, 11);
    for (int m = 3; m < s.M; m += 7) c.Zmc[static_cast<std::size_t>(m * s.pe() + s.KX)] = std::nan("");
    // The caller gets the stack that `ulimit -s 64` gives a thread of the
    // host; AddressSanitizer's red zones make every frame several times
    // larger, so its builds give the caller more.
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t kCallerStack = std::size_t{256} << 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr std::size_t kCallerStack = std::size_t{256} << 10;
#else
    constexpr std::size_t kCallerStack = std::size_t{64} << 10;
#endif
#else
    constexpr std::size_t kCallerStack = std::size_t{64} << 10;
#endif
    ASSERT_EQ(pthread_attr_setstacksize(&small, kCallerStack), 0);
    ASSERT_EQ(pthread_setattr_default_np(&small), 0);
    std::vector<double> results[2];
    for (int k = 0; k < 2; ++k) {
        std::thread caller([&] {  // a thread with the small default stack
            warpmc::NullSink quiet;
            warpmc::RunOptions options;
            options.out = &quiet;
            options.threads = k == 0 ? 1 : 4;
            warpmc_test::MomentBuffers b(s);
            if (warpmc::compv(c.model(), c.Zmc.data(), c.Wmc.data(), b.ZZmc.data(), b.WZmc.data(), options) ==
                warpmc::kCoreOk)
                results[k] = b.ZZmc;
        });
        caller.join();
    }
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&small);
    pthread_attr_destroy(&saved);
    ASSERT_FALSE(results[0].empty());
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
}
#endif

}  // namespace
