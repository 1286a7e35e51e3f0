// Minimal reproducers of faults found by the fuzzer and the sanitizer runs,
// one test each, kept after the fix so that they cannot come back. A fault
// that is undefined behaviour without visible effect fails only in the
// sanitizer build (build-asan), where UBSan aborts the test.
#include <gtest/gtest.h>

#include <vector>

#include "cores/cores.h"
#include "io/line_sink.h"
#include "random_cases.h"

namespace {

using warpmc_test::CaseShape;

// No grid point inside a range and more than one curve: the per-curve value
// table of that axis is empty, and its setup offset a null pointer by the
// curve's lane (UBSan: "applying non-zero offset 8 to null pointer", in the
// setup of the kept curve values).
TEST(ReportedFaults, NoGridPointInsideTheRangeWithSeveralCurves)
{
    CaseShape s;
    s.N = 2; s.M = 1; s.JX = 1; s.JY = 1; s.ORS = 2; s.ORT = 2; s.nS = 0; s.nT = 3;
    const warpmc_test::RandomCase c = warpmc_test::make_case(s, 1);
    warpmc::NullSink quiet;
    warpmc::RunOptions options;
    options.out = &quiet;
    warpmc_test::SumsBuffers sums(s);
    EXPECT_EQ(warpmc::compsums(c.model(), c.prior(), sums.view(), options), warpmc::kCoreOk);
    warpmc_test::SumsBuffers base(s);
    warpmc::PriorDraws prior = c.prior();
    prior.invSw = nullptr;
    EXPECT_EQ(warpmc::compsums0(c.model(), prior, base.view(), options), warpmc::kCoreOk);
    warpmc_test::MomentBuffers moments(s);
    EXPECT_EQ(warpmc::compv(c.model(), c.Zmc.data(), c.Wmc.data(), moments.ZZmc.data(), moments.WZmc.data(), options),
              warpmc::kCoreOk);
}

}  // namespace
