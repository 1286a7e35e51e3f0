// libFuzzer harness of the three cores. The fuzz input is decoded into one
// call: which core, the sizes (small, so that a call takes well under a
// millisecond), the thread count, an optional memory limit and every value
// of every input. Sizes always satisfy what the gateways guarantee before a
// core runs (Q = interior knots + order with order >= 1, pe = KX + JX,
// pw = KY + JY, variances positive normal numbers); values are anything:
// NaN, infinities, huge and subnormal numbers, knots out of order or outside
// their range, ranges with lo >= hi.
//
// A call must return 0 or 1, or throw std::bad_alloc when a memory limit is
// set; its lines must be two per draw, with a failure line after the lines of
// the draws before it when it fails; and, when the input asks for it, a
// second run with another thread count must give the same bytes and lines.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cores/cores.h"
#include "cores/modules.h"
#include "io/line_sink.h"

namespace {

// Reads the fuzz input front to back; past its end every byte is 0.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int in(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
    double raw()
    {
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(byte()) << (8 * k);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }

    // A value: mostly moderate, sometimes special, sometimes any bit pattern.
    double value()
    {
        static const double special[] = {
            0.0, -0.0, 1.0, -1.0, 0.5, 2.0,
            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN,
            std::numeric_limits<double>::denorm_min(), 1e-300, 1e300, -1e300, 0x1.0p-52, 1e6, -1e6, 800.0,
            -800.0, 1e-8};
        const std::uint8_t kind = byte();
        if (kind < 160) return static_cast<std::int8_t>(byte()) / 32.0;
        if (kind < 240) return special[kind % (sizeof special / sizeof special[0])];
        return raw();
    }

    // A noise variance that passes the gateways' check: positive and normal.
    double variance()
    {
        static const double table[] = {1.0, 0.5, 2.0, 0.01, 100.0, 1e-300, 1e300, DBL_MIN, DBL_MAX, 1e-6};
        const std::uint8_t kind = byte();
        if (kind < 200) return table[kind % (sizeof table / sizeof table[0])];
        const double x = std::fabs(raw());
        return (x >= DBL_MIN && x <= DBL_MAX) ? x : 1.0;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct Axis {
    std::vector<double> grid, curves, rng, mean, comps, tau0;
    warpmc::CurveAxis view;
};

// A range: ordered most of the time, else anything.
std::vector<double> make_range(Bytes& b)
{
    if (b.byte() < 200) {
        const double lo = b.in(-8, 8) / 4.0;
        return {lo, lo + b.in(1, 16) / 4.0};
    }
    return {b.value(), b.value()};
}

// n points: inside the range in order, anywhere in the range, or any values.
std::vector<double> make_points(Bytes& b, const std::vector<double>& rng, int n)
{
    std::vector<double> p(static_cast<std::size_t>(n));
    const std::uint8_t mode = b.byte() % 4;
    const double lo = rng[0], hi = rng[1];
    for (int k = 0; k < n; ++k) {
        double& x = p[static_cast<std::size_t>(k)];
        if (mode == 0) x = lo + (hi - lo) * (k + 1) / (n + 1);
        else if (mode == 1) x = lo + (hi - lo) * (b.in(-8, 72) / 64.0);
        else x = b.value();
    }
    return p;
}

std::vector<double> make_values(Bytes& b, std::size_t n)
{
    std::vector<double> v(n);
    for (double& x : v) x = b.value();
    return v;
}

void make_axis(Bytes& b, Axis& a, int N, int K, bool base)
{
    warpmc::CurveAxis& v = a.view;
    v.n = b.in(0, 24);
    v.nknots = b.in(0, 6);
    v.order = b.in(1, 6);
    v.Q = v.nknots + v.order;
    v.K = base ? 0 : K;
    v.J = b.in(0, 4);
    a.rng = make_range(b);
    a.grid = make_points(b, a.rng, v.n);
    a.curves = make_values(b, static_cast<std::size_t>(N) * static_cast<std::size_t>(v.n));
    a.mean = make_values(b, static_cast<std::size_t>(v.Q));
    a.comps = make_values(b, static_cast<std::size_t>(v.Q) * static_cast<std::size_t>(v.K));
    a.tau0 = make_points(b, a.rng, v.J);
    v.s2 = b.variance();
    v.grid = a.grid.data();
    v.curves = a.curves.data();
    v.rng = a.rng.data();
    v.mean = a.mean.data();
    v.comps = a.comps.data();
    v.tau0 = a.tau0.data();
}

struct Outcome {
    int flag = -1;
    bool out_of_memory = false;
    std::string lines;
    std::vector<double> outputs;
};

[[noreturn]] void fail(const char* what, const std::string& detail = std::string())
{
    std::fprintf(stderr, "fuzz_cores: %s\n%s\n", what, detail.c_str());
    std::abort();
}

Outcome run(int core, const warpmc::CurveModel& model, const warpmc::PriorDraws& prior, int threads,
            double memory_limit)
{
    const std::size_t N = static_cast<std::size_t>(model.N), pe = static_cast<std::size_t>(model.pe()),
                      pw = static_cast<std::size_t>(model.pw());
    // Every output in one zero-filled array, in the order of the module.
    const warpmc::ModuleTable& full = warpmc::kMcsumsFull;
    const warpmc::ModuleSizes sizes = warpmc::ModuleSizes::of(model);
    std::vector<std::size_t> offset(static_cast<std::size_t>(full.output_count) + 1, 0);
    for (int k = 0; k < full.output_count; ++k) offset[k + 1] = offset[k] + full.outputs[k].elements(sizes);
    Outcome o;
    warpmc::BufferSink sink;
    warpmc::RunOptions options;
    options.threads = threads;
    options.out = &sink;
    options.memory_limit = memory_limit;
    try {
        if (core == 2) {
            o.outputs.assign(pe * pe * N + pw * pe * N, 0.0);
            o.flag = warpmc::compv(model, prior.Emc0, prior.Wmc0, o.outputs.data(), o.outputs.data() + pe * pe * N,
                                   options);
        } else {
            o.outputs.assign(offset.back(), 0.0);
            std::vector<double*> data;
            for (int k = 0; k < full.output_count; ++k) data.push_back(o.outputs.data() + offset[k]);
            const warpmc::SumsOutputs out = warpmc::sums_outputs(full, data.data());
            o.flag = core == 0 ? warpmc::compsums(model, prior, out, options)
                               : warpmc::compsums0(model, prior, out, options);
        }
    } catch (const std::bad_alloc&) {
        if (memory_limit <= 0) fail("std::bad_alloc without a memory limit");
        o.out_of_memory = true;
    }
    o.lines = sink.text();
    return o;
}

// Two spline lines per draw; on failure, those of the draws before the
// failing one and then the failing routine's line.
void check_lines(const Outcome& o, int M)
{
    static const std::string spline = "           0\n";
    static const std::string failures[] = {" Knot sequence is not nondecreasing in JUPP\n",
                                           " Knots outside range in HWARPINV\n"};
    std::size_t pos = 0, count = 0;
    while (o.lines.compare(pos, spline.size(), spline) == 0) {
        pos += spline.size();
        ++count;
    }
    const std::string rest = o.lines.substr(pos);
    if (o.flag == warpmc::kCoreOk) {
        if (!rest.empty() || count != 2 * static_cast<std::size_t>(M)) fail("lines of a successful call", o.lines);
    } else if (o.flag == warpmc::kCoreFailed) {
        // The failing draw (or the setup, when no draw has run) is one of them.
        const std::size_t draws = M > 0 ? static_cast<std::size_t>(M) : 1;
        if (count % 2 != 0 || count / 2 >= draws || (rest != failures[0] && rest != failures[1]))
            fail("lines of a failed call", o.lines);
    } else {
        fail("a core returned neither 0 nor 1");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes b(data, size);
    const int core = b.in(0, 2);
    const bool base = core == 1;
    const std::uint8_t run_mode = b.byte();
    const int threads = 1 + run_mode % 4;
    const bool compare_threads = (run_mode & 0x30) == 0x30;
    const double memory_limit = (run_mode & 0xc0) == 0xc0 ? 8.0 * (1 + b.byte() * 16) : 0.0;

    warpmc::CurveModel model;
    // Up to three lane blocks of curves and two blocks of draws.
    model.N = b.in(0, 20);
    model.M = b.in(0, 40);
    const int KX = b.in(0, 3), KY = b.in(0, 3);
    Axis x, y;
    make_axis(b, x, model.N, KX, base);
    make_axis(b, y, model.N, KY, base);
    model.x = x.view;
    model.y = y.view;
    const std::size_t pe = static_cast<std::size_t>(model.pe()), pw = static_cast<std::size_t>(model.pw());
    const std::size_t M = static_cast<std::size_t>(model.M);

    // The draws (Emc0 and Wmc0, or Zmc and Wmc for compv) and the prior matrices.
    const std::vector<double> draws_x = make_values(b, pe * M), draws_y = make_values(b, pw * M);
    const std::vector<double> A = make_values(b, pw * pe), sqSw = make_values(b, pe * pe),
                              invSw = make_values(b, pe * pe), sqSe = make_values(b, pw * pw);
    const warpmc::PriorDraws prior = {draws_x.data(), draws_y.data(), A.data(), sqSw.data(),
                                      base ? nullptr : invSw.data(), sqSe.data()};

    const Outcome first = run(core, model, prior, threads, memory_limit);
    if (!first.out_of_memory) check_lines(first, model.M);
    if (compare_threads && memory_limit <= 0) {
        const Outcome again = run(core, model, prior, threads == 1 ? 3 : 1, 0.0);
        if (again.flag != first.flag || again.lines != first.lines) fail("another thread count, other lines");
        // A failed call's outputs are incomplete and the gateway drops them.
        if (first.flag == warpmc::kCoreOk && !first.outputs.empty() &&
            std::memcmp(again.outputs.data(), first.outputs.data(), first.outputs.size() * sizeof(double)) != 0)
            fail("another thread count, other bytes");
    }
    return 0;
}
