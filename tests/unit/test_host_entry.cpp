// The module entry under a caller's hostile floating-point environment: a
// rounding mode other than to nearest, trapping exceptions, flush-to-zero.
// The entry and one gateway (chosen by WARPMC_TEST_MODULE: 0 mcsums_full,
// 1 mcsums_base, 2 mcpercurve) run against a stand-in of the host's
// operations. Whether the call succeeds, fails a check, fails in its core or
// finds the host unable to create its outputs, the caller's environment is
// the same afterwards; the computation runs in the default environment (as
// the host operations it calls see it) and gives the same bits as under a
// default caller; an error is reported only after the caller's environment
// is back.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define WARPMC_TEST_X86 1
#endif

#include "fake_inputs.h"
#include "fake_mex.h"
#include "random_cases.h"
#include "host/mexmain.h"
#include "host/settings.h"

#ifndef WARPMC_TEST_MODULE
#error "WARPMC_TEST_MODULE must name the module's gateway linked in"
#endif

namespace {

using warpmc_test::CaseShape;
using warpmc_test::RandomCase;

constexpr int kModule = WARPMC_TEST_MODULE;

// The caller's floating-point environment.
struct Environment {
    const char* name;
    int round;
    int traps;     // exceptions unmasked, so that they trap
    int raised;    // exception flags already raised (only without traps)
    bool flush;    // flush-to-zero and denormals-are-zero (x86)
};

const Environment kDefault = {"default", FE_TONEAREST, 0, 0, false};
const Environment kHostile[] = {
    {"upward, trapping division by zero, invalid and overflow", FE_UPWARD, FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW,
     0, false},
    {"toward zero, trapping underflow and inexact", FE_TOWARDZERO, FE_UNDERFLOW | FE_INEXACT, 0, false},
    {"downward, flush to zero, invalid and inexact raised", FE_DOWNWARD, 0, FE_INVALID | FE_INEXACT, true},
};

// Everything of the environment a caller could notice.
struct State {
    int round = 0, traps = 0, flags = 0;
    unsigned mxcsr = 0;
    unsigned short x87 = 0;
    bool operator==(const State& o) const
    {
        return round == o.round && traps == o.traps && flags == o.flags && mxcsr == o.mxcsr && x87 == o.x87;
    }
};

State state_now()
{
    State s;
    s.round = std::fegetround();
    s.traps = fegetexcept();
    s.flags = std::fetestexcept(FE_ALL_EXCEPT);
#ifdef WARPMC_TEST_X86
    s.mxcsr = _mm_getcsr();
    __asm__ volatile("fnstcw %0" : "=m"(s.x87));
#endif
    return s;
}

void enter(const Environment& e)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    if (e.raised) std::feraiseexcept(e.raised);
    std::fesetround(e.round);
#ifdef WARPMC_TEST_X86
    if (e.flush) _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    if (e.traps) feenableexcept(e.traps);
}

struct Outcome {
    State before, after;
    bool failed = false;
    std::string message;
    std::vector<std::vector<double>> outputs;
};

// Calls the entry under `env` with the case's inputs, as changed by `edit`,
// and `nlhs` outputs; nothing between entering and leaving the environment
// touches a floating-point value.
template <class Edit>
Outcome call(const RandomCase& c, const Environment& env, int nlhs, Edit edit)
{
    std::vector<mxArray*> in = fake_mex::module_inputs(c, kModule);
    edit(in);
    std::vector<mxArray*> out(static_cast<std::size_t>(nlhs > 0 ? nlhs : 1), nullptr);
    fake_mex::seen_at_create() = {};
    fake_mex::seen_at_error() = {};
    Outcome o;
    enter(env);
    o.before = state_now();
    try {
        mexFunction(nlhs, out.data(), static_cast<int>(in.size()), const_cast<const mxArray**>(in.data()));
    } catch (const fake_mex::FakeHostError& e) {
        o.failed = true;
        o.message = e.what();
    }
    o.after = state_now();
    std::fesetenv(FE_DFL_ENV);
    if (!o.failed)
        for (int k = 0; k < nlhs; ++k) o.outputs.push_back(fake_mex::values(out[static_cast<std::size_t>(k)]));
    fake_mex::release_all();
    return o;
}

RandomCase base_case()
{
    CaseShape s;
    s.N = 11; s.M = 40; s.KX = kModule == 1 ? 0 : 2; s.KY = kModule == 1 ? 0 : 1;
    s.JX = 3; s.JY = 2; s.NKS = 3; s.NKT = 2; s.ORS = 4; s.ORT = 3; s.nS = 25; s.nT = 18;
    return warpmc_test::make_case(s, 2024);
}

struct CallKind {
    const char* name;
    int nlhs_change;                      // added to the module's output count
    void (*edit)(std::vector<mxArray*>&); // changes the inputs
    bool fails;
    bool host_refuses = false;            // the host fails to create the outputs
    const char* message = nullptr;        // the start of the expected message
};

int index_of_s2x() { return kModule == 1 ? 14 : 16; }
int index_of_taux0(std::size_t count) { return static_cast<int>(count) - 2; }

const CallKind kCalls[] = {
    {"a successful call", 0, [](std::vector<mxArray*>&) {}, false},
    {"the first check failing (outputs)", -1, [](std::vector<mxArray*>&) {}, true},
    {"a late check failing (variance)", 0,
     [](std::vector<mxArray*>& in) { in[static_cast<std::size_t>(index_of_s2x())] = fake_mex::make(1, 1, {-1.0}); },
     true},
    {"a failing core (decreasing reference knots)", 0,
     [](std::vector<mxArray*>& in) {
         const std::size_t k = static_cast<std::size_t>(index_of_taux0(in.size()));
         std::vector<double> tau = fake_mex::values(in[k]);
         std::swap(tau.front(), tau.back());
         in[k] = fake_mex::make(1, tau.size(), tau);
     },
     true},
    {"the host failing to create the outputs", 0, [](std::vector<mxArray*>&) {}, true, true,
     "Out of memory: the host could not create the outputs"},
    {"the diagnostics asked for", 1, [](std::vector<mxArray*>&) {}, false},
    {"too many outputs", 2, [](std::vector<mxArray*>&) {}, true, false, "Too many outputs: "},
};

class HostEntry : public ::testing::Test {
protected:
    void SetUp() override { setenv("WARPMC_NUM_THREADS", "4", 1); }
    void TearDown() override { unsetenv("WARPMC_NUM_THREADS"); }
};

TEST_F(HostEntry, CallerEnvironmentIsTheSameAfterEveryKindOfCall)
{
    const RandomCase c = base_case();
    const int nlhs = warpmc::kModules[kModule]->output_count;
    const Outcome reference = call(c, kDefault, nlhs, kCalls[0].edit);
    ASSERT_FALSE(reference.failed) << reference.message;
    for (const Environment& env : kHostile) {
        for (const CallKind& kind : kCalls) {
            SCOPED_TRACE(std::string(env.name) + ", " + kind.name);
            fake_mex::refuse_outputs(kind.host_refuses);
            const Outcome o = call(c, env, nlhs + kind.nlhs_change, kind.edit);
            fake_mex::refuse_outputs(false);
            EXPECT_EQ(o.failed, kind.fails) << o.message;
            if (kind.message) {
                EXPECT_EQ(o.message.rfind(kind.message, 0), 0u) << o.message;
            }
            EXPECT_TRUE(o.after == o.before) << "rounding " << o.before.round << " -> " << o.after.round
                                             << ", traps " << o.before.traps << " -> " << o.after.traps
                                             << ", flags " << o.before.flags << " -> " << o.after.flags
                                             << ", mxcsr " << o.before.mxcsr << " -> " << o.after.mxcsr;
            if (fake_mex::seen_at_create().round != -1) {
                // outputs created: the gateway ran in the default environment
                EXPECT_EQ(fake_mex::seen_at_create().round, FE_TONEAREST);
                EXPECT_EQ(fake_mex::seen_at_create().traps, 0);
            }
            if (o.failed) {
                // reported from the caller's environment, once it is back
                EXPECT_EQ(fake_mex::seen_at_error().round, env.round);
                EXPECT_EQ(fake_mex::seen_at_error().traps, env.traps);
            } else {
                // (the diagnostics, when asked for, change none of the outputs)
                ASSERT_GE(o.outputs.size(), reference.outputs.size());
                for (std::size_t k = 0; k < reference.outputs.size(); ++k) {
                    const std::vector<double>& a = o.outputs[k];
                    const std::vector<double>& b = reference.outputs[k];
                    ASSERT_EQ(a.size(), b.size()) << "output " << k + 1;
                    EXPECT_TRUE(a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0)
                        << "output " << k + 1 << " differs from the call under the default environment";
                }
            }
        }
    }
}

// The diagnostics are a 1 x 1 struct of N x 1 fields (two of them logical)
// and two scalars, then the N x 1 pareto_k, and for the full model four more sums of the stated
// shapes; one output more than that is refused with the counts.
TEST_F(HostEntry, DiagnosticsAreAStructOfTheStatedFields)
{
    const RandomCase c = base_case();
    const int nlhs = warpmc::kModules[kModule]->output_count + 1;
    std::vector<mxArray*> in = fake_mex::module_inputs(c, kModule);
    std::vector<mxArray*> out(static_cast<std::size_t>(nlhs), nullptr);
    mexFunction(nlhs, out.data(), static_cast<int>(in.size()), const_cast<const mxArray**>(in.data()));
    const mxArray* d = out.back();
    std::vector<std::string> names = {"loglik", "ess", "max_weight", "loglik_se", "counted", "exact",
                                      "total_loglik", "total_loglik_se", "pareto_k"};
    if (kModule == 0) {
        for (const char* n : {"SumBBWx", "SumBBWWx", "SumBBWy", "SumBBWWy"}) names.push_back(n);
    }
    if (kModule == 2) names.push_back("VVmc");
    ASSERT_EQ(fake_mex::field_names(d), names);
    const std::size_t N = static_cast<std::size_t>(c.shape.N);
    for (const std::string& n : names) {
        const mxArray* f = fake_mex::field(d, n);
        ASSERT_NE(f, nullptr) << n << " is not set";
        const bool logical = n == "counted" || n == "exact";
        EXPECT_EQ(fake_mex::is_logical(f), logical) << n;
        if (n.rfind("Sum", 0) == 0 || n == "VVmc") continue;
        const std::vector<std::size_t> want = n.rfind("total", 0) == 0 ? std::vector<std::size_t>{1, 1}
                                                                         : std::vector<std::size_t>{N, 1};
        EXPECT_EQ(fake_mex::dims(f), want) << n;
    }
    if (kModule == 0) {
        const std::size_t QX = static_cast<std::size_t>(c.shape.NKS + c.shape.ORS);
        const std::size_t QT = static_cast<std::size_t>(c.shape.NKT + c.shape.ORT);
        const std::size_t KX = static_cast<std::size_t>(c.shape.KX), KY = static_cast<std::size_t>(c.shape.KY);
        EXPECT_EQ(fake_mex::dims(fake_mex::field(d, "SumBBWx")), (std::vector<std::size_t>{QX, QX, KX}));
        EXPECT_EQ(fake_mex::dims(fake_mex::field(d, "SumBBWWx")), (std::vector<std::size_t>{QX, QX, KX, KX}));
        EXPECT_EQ(fake_mex::dims(fake_mex::field(d, "SumBBWy")), (std::vector<std::size_t>{QT, QT, KY}));
        EXPECT_EQ(fake_mex::dims(fake_mex::field(d, "SumBBWWy")), (std::vector<std::size_t>{QT, QT, KY, KY}));
    }
    if (kModule == 2) {
        const std::size_t pw = static_cast<std::size_t>(c.shape.pw());
        EXPECT_EQ(fake_mex::dims(fake_mex::field(d, "VVmc")), (std::vector<std::size_t>{pw, pw, N}));
    }
    // every pair of the case has weight: counted, with a finite log likelihood
    const std::vector<unsigned char> counted = fake_mex::logicals(fake_mex::field(d, "counted"));
    const std::vector<double> loglik = fake_mex::values(fake_mex::field(d, "loglik"));
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(counted[i], 1) << "pair " << i;
        EXPECT_TRUE(std::isfinite(loglik[i])) << "pair " << i;
    }
    fake_mex::release_all();

    in = fake_mex::module_inputs(c, kModule);
    out.assign(static_cast<std::size_t>(nlhs + 1), nullptr);
    try {
        mexFunction(nlhs + 1, out.data(), static_cast<int>(in.size()), const_cast<const mxArray**>(in.data()));
        ADD_FAILURE() << "one output too many was accepted";
    } catch (const fake_mex::FakeHostError& e) {
        const std::string want = "Too many outputs: " + std::to_string(nlhs - 1) + " are required and " +
                                 std::to_string(nlhs) + " at most (the last holds the diagnostics).";
        EXPECT_EQ(std::string(e.what()), want);
    }
    fake_mex::release_all();

    // the host failing to create the struct, or its first field
    for (int created : {nlhs - 1, nlhs}) {
        in = fake_mex::module_inputs(c, kModule);
        out.assign(static_cast<std::size_t>(nlhs), nullptr);
        fake_mex::refuse_after(created);
        try {
            mexFunction(nlhs, out.data(), static_cast<int>(in.size()), const_cast<const mxArray**>(in.data()));
            ADD_FAILURE() << "the host refused an array after " << created << " and the call succeeded";
        } catch (const fake_mex::FakeHostError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Out of memory: the host could not create the outputs", 0), 0u)
                << e.what();
        }
        fake_mex::refuse_outputs(false);
        fake_mex::release_all();
    }
}

// An interrupt pending in the host when the core first asks: the host's own
// interrupt leaves the entry, raised after the caller's environment is back,
// and the next call gives the results of a call that nothing interrupted.
TEST_F(HostEntry, TheHostsInterruptLeavesTheEntryAndTheNextCallIsWhole)
{
    const RandomCase c = base_case();
    const int nlhs = warpmc::kModules[kModule]->output_count;
    const Outcome reference = call(c, kDefault, nlhs, kCalls[0].edit);
    ASSERT_FALSE(reference.failed) << reference.message;
    for (const Environment& env : kHostile) {
        SCOPED_TRACE(env.name);
        std::vector<mxArray*> in = fake_mex::module_inputs(c, kModule);
        std::vector<mxArray*> out(static_cast<std::size_t>(nlhs), nullptr);
        fake_mex::request_interrupt();
        bool interrupted = false;
        enter(env);
        const State before = state_now();
        try {
            mexFunction(nlhs, out.data(), static_cast<int>(in.size()), const_cast<const mxArray**>(in.data()));
        } catch (const fake_mex::HostInterrupt&) {
            interrupted = true;
        }
        const State after = state_now();
        std::fesetenv(FE_DFL_ENV);
        fake_mex::release_all();
        EXPECT_TRUE(interrupted);
        EXPECT_TRUE(after == before);
        const Outcome next = call(c, kDefault, nlhs, kCalls[0].edit);
        ASSERT_FALSE(next.failed) << next.message;
        EXPECT_EQ(next.outputs, reference.outputs);
    }
}

// The thread count the settings take from WARPMC_NUM_THREADS: whole numbers
// from 1 to 1024 as written, anything else refused with the variable, its
// value and the range (no thread is started: only the setting is read).
TEST(Settings, ThreadCountsFromOneTo1024)
{
    const char* var = "WARPMC_NUM_THREADS";
    const std::string why = "the number of threads must be a whole number from 1 to 1024.";
    const struct {
        const char* text;
        int threads;  // 0: refused
    } cases[] = {{"1", 1}, {"2", 2}, {"1023", 1023}, {"1024", 1024}, {"0001024", 1024}, {"1025", 0},
                 {"0", 0},  {"2048", 0}, {"4294967297", 0}, {"-1", 0}, {"1024.0", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        setenv(var, c.text, 1);
        if (c.threads > 0) {
            EXPECT_EQ(warpmc::host::read_settings().threads, c.threads);
        } else {
            try {
                warpmc::host::read_settings();
                ADD_FAILURE() << "accepted";
            } catch (const warpmc::CallError& e) {
                EXPECT_EQ(std::string(e.what()), std::string(var) + " is \"" + c.text + "\": " + why);
            }
        }
    }
    unsetenv(var);
}

}  // namespace
