// The control of a running core (stop and progress), and the quiet sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cores/cores.h"
#include "io/line_sink.h"
#include "random_cases.h"

namespace {

using warpmc_test::CaseShape;
using warpmc_test::RandomCase;

// Stops at its `stop_at`-th question (never when 0), and keeps every report.
class CountingControl final : public warpmc::CallControl {
public:
    explicit CountingControl(int stop_at) : stop_at_(stop_at) {}
    bool stop_requested() override { return ++asked_ == stop_at_; }
    void progress(long long done, long long total) override { reports.push_back({done, total}); }

    struct Report {
        long long done, total;
    };
    std::vector<Report> reports;

private:
    int stop_at_;
    int asked_ = 0;
};

CaseShape medium_shape()
{
    CaseShape s;
    s.N = 21;
    s.M = 300;
    s.KX = 2;
    s.KY = 1;
    s.JX = 2;
    s.JY = 3;
    s.NKS = 3;
    s.NKT = 2;
    s.ORS = 4;
    s.ORT = 3;
    s.nS = 15;
    s.nT = 12;
    return s;
}

struct CallResult {
    int flag = -1;
    std::string lines;
    std::vector<std::vector<double>> outputs;
};

// compsums or compv on the case, with the given control and sink around the lines.
CallResult run(const RandomCase& c, bool per_curve, int threads, warpmc::CallControl* control, bool quiet = false)
{
    warpmc::BufferSink sink;
    warpmc::QuietSink quiet_sink(sink);
    warpmc::RunOptions options;
    options.threads = threads;
    options.out = quiet ? static_cast<warpmc::LineSink*>(&quiet_sink) : &sink;
    options.control = control;
    CallResult r;
    if (per_curve) {
        warpmc_test::MomentBuffers b(c.shape);
        r.flag = warpmc::compv(c.model(), c.Zmc.data(), c.Wmc.data(), b.ZZmc.data(), b.WZmc.data(), options);
        r.outputs = {b.ZZmc, b.WZmc};
    } else {
        warpmc_test::SumsBuffers b(c.shape);
        r.flag = warpmc::compsums(c.model(), c.prior(), b.view(), options);
        for (const auto* o : b.all()) r.outputs.push_back(*o);
    }
    r.lines = sink.text();
    return r;
}

std::string value_lines(int draws)
{
    std::string s;
    for (int k = 0; k < 2 * draws; ++k) s += "           0\n";
    return s;
}

// The control is asked at least once per block of draws (the case has ten
// blocks of 32 with up to 8 threads), and more often on fewer threads.
TEST(CallControl, StopsWithTheLinesOfTheDrawBlocksDoneAndTheirProgress)
{
    const RandomCase c = warpmc_test::make_case(medium_shape(), 71);
    for (bool per_curve : {false, true}) {
        for (int threads : {1, 4}) {
            for (int stop_at : {1, 2, 7, 10}) {
                SCOPED_TRACE((per_curve ? "compv, " : "compsums, ") + std::to_string(threads) + " threads, stop at " +
                             std::to_string(stop_at));
                CountingControl control(stop_at);
                const CallResult r = run(c, per_curve, threads, &control);
                EXPECT_EQ(r.flag, warpmc::kCoreInterrupted);
                // The lines of whole draws: at least those reported done
                // (the lines of a block are written before its sums).
                const long long done = control.reports.empty() ? 0 : control.reports.back().done;
                const int written = static_cast<int>(std::count(r.lines.begin(), r.lines.end(), '\n')) / 2;
                EXPECT_EQ(r.lines, value_lines(written));
                EXPECT_GE(written, done);
                EXPECT_LT(written, c.shape.M);
                long long before = 0;
                for (const auto& p : control.reports) {
                    EXPECT_GT(p.done, before);
                    EXPECT_EQ(p.total, c.shape.M);
                    before = p.done;
                }
            }
        }
    }
}

TEST(CallControl, AControlThatNeverStopsChangesNoBitAndReportsEveryDraw)
{
    const RandomCase c = warpmc_test::make_case(medium_shape(), 72);
    for (bool per_curve : {false, true}) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE((per_curve ? "compv, " : "compsums, ") + std::to_string(threads) + " threads");
            const CallResult plain = run(c, per_curve, threads, nullptr);
            CountingControl control(0);
            const CallResult controlled = run(c, per_curve, threads, &control);
            EXPECT_EQ(controlled.flag, warpmc::kCoreOk);
            EXPECT_EQ(controlled.lines, plain.lines);
            EXPECT_EQ(controlled.outputs, plain.outputs);
            ASSERT_FALSE(control.reports.empty());
            EXPECT_EQ(control.reports.back().done, control.reports.back().total);
        }
    }
}

// Many short calls, each on many threads with a control that is asked and told
// the progress while the other threads finish the last blocks: every call
// returns, with the bits of a call without control.
TEST(CallControl, ShortCallsOnManyThreadsAllReturn)
{
    CaseShape s = medium_shape();
    s.N = 9;
    s.M = 40;
    const RandomCase c = warpmc_test::make_case(s, 74);
    for (bool per_curve : {false, true}) {
        const CallResult plain = run(c, per_curve, 1, nullptr);
        for (int call = 0; call < 200; ++call) {
            CountingControl control(0);
            const CallResult r = run(c, per_curve, 8, &control);
            ASSERT_EQ(r.flag, warpmc::kCoreOk);
            ASSERT_EQ(r.outputs, plain.outputs);
        }
    }
}

// Stops at its first question once progress has told of the second pass
// (draws counted beyond M, of 2M), and records whether it did.
class StopInSecondPass final : public warpmc::CallControl {
public:
    bool stop_requested() override { return stop_; }
    void progress(long long done, long long total) override
    {
        if (total == 2 * M) second_pass = stop_ = true;
        last_done = done;
    }
    long long M = 0;
    bool second_pass = false;
    long long last_done = 0;

private:
    bool stop_ = false;
};

// The first draw fits every curve so badly that its linear weight is 0, yet as
// the largest so far it counts on the log scale: the curves move to the log
// scale at once, turn out linear after all, and are computed again in a
// second pass. A stop there must end the call as interrupted, as in the first.
TEST(CallControl, AStopInTheSecondPassInterruptsTheCall)
{
    CaseShape s = medium_shape();
    s.M = 400;
    RandomCase c = warpmc_test::make_case(s, 75);
    // Draw 0's first score far out, and only that score (the other effects
    // do not depend on it).
    const int pe = s.pe();
    for (int row = 1; row < pe; ++row) c.sqSw[static_cast<std::size_t>(row)] = 0.0;
    c.Emc0[0] = 300.0;
    c.Zmc[0] = 300.0;
    for (bool per_curve : {false, true}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE((per_curve ? "compv, " : "compsums, ") + std::to_string(threads) + " threads");
            CountingControl never(0);
            const CallResult plain = run(c, per_curve, threads, &never);
            ASSERT_EQ(plain.flag, warpmc::kCoreOk);
            ASSERT_EQ(never.reports.back().total, 2 * s.M) << "the case has no second pass";
            StopInSecondPass stop;
            stop.M = s.M;
            const CallResult r = run(c, per_curve, threads, &stop);
            EXPECT_TRUE(stop.second_pass);
            EXPECT_EQ(r.flag, warpmc::kCoreInterrupted);
            EXPECT_LT(stop.last_done, 2 * s.M) << "the second pass went on to its end";
            // Every draw's lines were written by the first pass.
            EXPECT_TRUE(r.lines == value_lines(s.M));
        }
    }
}

TEST(QuietSink, DropsTheValueLinesAndKeepsTheMessages)
{
    const RandomCase c = warpmc_test::make_case(medium_shape(), 73);
    const CallResult loud = run(c, false, 4, nullptr);
    const CallResult quiet = run(c, false, 4, nullptr, true);
    EXPECT_EQ(loud.lines, value_lines(c.shape.M));
    EXPECT_EQ(quiet.lines, "");
    EXPECT_EQ(quiet.outputs, loud.outputs);
    // A reference knot sequence that decreases: the setup's message stays.
    RandomCase bad = c;
    std::swap(bad.TAUX0[0], bad.TAUX0[1]);
    const CallResult failed = run(bad, false, 4, nullptr, true);
    EXPECT_EQ(failed.flag, warpmc::kCoreFailed);
    EXPECT_EQ(failed.lines, " Knot sequence is not nondecreasing in JUPP\n");
}

}  // namespace
