// The cores with the exact warping inverse: the literal cores' bits for any
// thread count, and the aggregated summation mode giving way to the exact one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cores/cores.h"
#include "io/line_sink.h"
#include "literal_cores.h"
#include "random_cases.h"
#include "same_bits.h"

namespace {

using warpmc::InverseMode;
using warpmc::SumsMode;
using warpmc_test::CaseShape;
using warpmc_test::RandomCase;
using warpmc_test::same_bits;

enum class Core { Full, Base, PerCurve };
const char* core_name(Core c) { return c == Core::Full ? "compsums" : c == Core::Base ? "compsums0" : "compv"; }

struct Result {
    int flag = -1;
    std::string lines;
    std::vector<std::vector<double>> outputs;
};

Result run(Core core, bool literal, const RandomCase& c, InverseMode inverse, int threads,
           SumsMode sums = SumsMode::Exact)
{
    warpmc::BufferSink sink;
    warpmc::RunOptions options;
    options.threads = threads;
    options.out = &sink;
    options.inverse = inverse;
    options.sums = sums;
    const warpmc::CurveModel model = c.model();
    Result r;
    if (core == Core::PerCurve) {
        warpmc_test::MomentBuffers b(c.shape);
        r.flag = literal ? literal::compv(model, c.Zmc.data(), c.Wmc.data(), b.ZZmc.data(), b.WZmc.data(), options)
                         : warpmc::compv(model, c.Zmc.data(), c.Wmc.data(), b.ZZmc.data(), b.WZmc.data(), options);
        r.outputs = {b.ZZmc, b.WZmc};
    } else {
        warpmc_test::SumsBuffers b(c.shape);
        const warpmc::PriorDraws prior = c.prior();
        if (core == Core::Full)
            r.flag = literal ? literal::compsums(model, prior, b.view(), options)
                             : warpmc::compsums(model, prior, b.view(), options);
        else
            r.flag = literal ? literal::compsums0(model, prior, b.view(), options)
                             : warpmc::compsums0(model, prior, b.view(), options);
        for (std::vector<double>* o : b.all()) r.outputs.push_back(*o);
    }
    r.lines = sink.text();
    return r;
}

void expect_identical(const Result& got, const Result& want)
{
    EXPECT_EQ(got.flag, want.flag);
    EXPECT_EQ(got.lines, want.lines);
    ASSERT_EQ(got.outputs.size(), want.outputs.size());
    for (std::size_t k = 0; k < got.outputs.size(); ++k)
        EXPECT_TRUE(same_bits("output " + std::to_string(k + 1), got.outputs[k], want.outputs[k]));
}

CaseShape shape(int N, int M, int KX, int KY, int JX, int JY, int NKS, int NKT, int ORS, int ORT, int nS, int nT)
{
    CaseShape s;
    s.N = N, s.M = M, s.KX = KX, s.KY = KY, s.JX = JX, s.JY = JY;
    s.NKS = NKS, s.NKT = NKT, s.ORS = ORS, s.ORT = ORT, s.nS = nS, s.nT = nT;
    return s;
}

TEST(ExactInverse, CoresEqualTheLiteralCoresForAnyThreadCount)
{
    // Shapes that take the engine's paths: few curves with many draws (the
    // per-draw work projects each curve), many curves (lane blocks), spline
    // orders with and without a fixed-length sum, no warping knots, and random
    // shapes with grids partly outside their range, unsorted or with a NaN.
    std::vector<std::pair<CaseShape, std::uint64_t>> cases = {
        {shape(11, 300, 1, 1, 2, 2, 6, 6, 4, 4, 30, 30), 81},
        {shape(37, 40, 2, 2, 3, 3, 4, 4, 3, 5, 20, 25), 82},
        {shape(70, 12, 1, 2, 2, 1, 5, 3, 6, 2, 40, 17), 83},
        {shape(9, 20, 1, 1, 0, 2, 3, 3, 4, 4, 15, 15), 84},
    };
    std::mt19937_64 gen(85u);
    for (int k = 0; k < 6; ++k) cases.push_back({warpmc_test::random_shape(gen), 90u + k});
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int differs_from_table = 0;
    for (const auto& [s, seed] : cases) {
        for (Core core : {Core::Full, Core::Base, Core::PerCurve}) {
            CaseShape cs = s;
            if (core == Core::Base) cs.KX = cs.KY = 0;
            const RandomCase c = warpmc_test::make_case(cs, seed);
            SCOPED_TRACE(std::string(core_name(core)) + ", case " + std::to_string(seed));
            const Result want = run(core, true, c, InverseMode::Exact, 1);
            for (int threads : {1, 2, 3, 8, all}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                expect_identical(run(core, false, c, InverseMode::Exact, threads), want);
            }
            const Result table = run(core, false, c, InverseMode::Table, 2);
            for (std::size_t o = 0; o < table.outputs.size(); ++o)
                if (table.outputs[o] != want.outputs[o]) ++differs_from_table;
        }
    }
    // The setting is followed: the results are not the table's.
    EXPECT_GT(differs_from_table, 0);
}

TEST(ExactInverse, AggregatedSumsRunInTheExactMode)
{
    // The aggregated mode reuses the candidate rows, which an exact inverse
    // does not have: with it, the sums are those of the exact mode.
    const RandomCase c = warpmc_test::make_case(shape(21, 60, 2, 1, 2, 3, 4, 5, 4, 3, 25, 22), 86);
    for (Core core : {Core::Full, Core::Base}) {
        SCOPED_TRACE(core_name(core));
        RandomCase cc = c;
        if (core == Core::Base) {
            CaseShape s = c.shape;
            s.KX = s.KY = 0;
            cc = warpmc_test::make_case(s, 86);
        }
        expect_identical(run(core, false, cc, InverseMode::Exact, 4, SumsMode::Aggregated),
                         run(core, false, cc, InverseMode::Exact, 4, SumsMode::Exact));
    }
}

}  // namespace
