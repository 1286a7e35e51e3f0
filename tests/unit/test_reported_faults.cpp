// Minimal reproducers of faults found by the fuzzer and the sanitizer runs,
// one test each, kept after the fix so that they cannot come back. Each
// compares the cores' results with the literal cores'; a fault that is
// undefined behaviour without visible effect fails only in the sanitizer
// build (build-asan), where UBSan aborts the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cores/cores.h"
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

}  // namespace
