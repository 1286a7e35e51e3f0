// libFuzzer harness of one module's entry and gateway (WARPMC_TEST_MODULE: 0
// mcsums_full, 1 mcsums_base, 2 mcpercurve), over the stand-in of the host's
// operations. The fuzz input picks a small well-formed call and then changes
// it: the numbers of inputs and outputs, the dimensions of any input (small,
// three-dimensional, empty with a huge extent, or huge), its kind (complex,
// sparse, single), and special values in the scalars and ranges; then the
// new inputs: draws of each pair's own, grids per curve, log ratios. The call
// must either return or end through the host's error operation with a
// message; nothing else may escape, and no check may read data an input does
// not hold (the stand-in holds none for huge arrays).
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fake_inputs.h"
#include "fake_mex.h"
#include "random_cases.h"

#ifndef WARPMC_TEST_MODULE
#error "WARPMC_TEST_MODULE must name the module's gateway linked in"
#endif

namespace {

constexpr int kModule = WARPMC_TEST_MODULE;

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int in(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
    bool more() const { return pos_ < size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// An extent: small, or at and beyond the 32-bit limit.
std::size_t extent(Bytes& b)
{
    static const std::size_t huge[] = {2147483647u, 2147483648u, 3000000000u, std::size_t{1} << 40, 65536};
    const std::uint8_t k = b.byte();
    return k < 200 ? k % 6 : huge[k % 5];
}

// A new input in place of one: other dimensions, kind or values.
mxArray* changed(Bytes& b, const mxArray* old)
{
    const std::uint8_t how = b.byte() % 6;
    if (how == 0) return fake_mex::make({extent(b), extent(b)});
    if (how == 1) return fake_mex::make({extent(b), extent(b), extent(b)});
    if (how == 2) {
        // huge extents only where the array holds nothing
        return b.byte() % 2 ? fake_mex::make({0, extent(b)}) : fake_mex::make({extent(b), 0});
    }
    if (how == 3) {
        const fake_mex::Kind kinds[] = {fake_mex::Kind::Complex, fake_mex::Kind::Sparse, fake_mex::Kind::Single};
        return fake_mex::make(fake_mex::dims(old), kinds[b.byte() % 3]);
    }
    // the same dimensions, with special values
    static const double special[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), 0.0, -1.0, DBL_MIN / 2, DBL_MAX,
                                     1e-300, 1e300};
    std::vector<double> v = fake_mex::values(old);
    const std::vector<std::size_t> d = fake_mex::dims(old);
    if (v.empty() || d.size() != 2) return fake_mex::make(d);
    for (int k = b.in(1, 3); k > 0; --k) v[b.byte() % v.size()] = special[b.byte() % 9];
    return fake_mex::make(d[0], d[1], v);
}

// A new array of the given dimensions holding `values` (as many as it has).
mxArray* filled(const std::vector<std::size_t>& dims, const std::vector<double>& values)
{
    mxArray* a = fake_mex::make(dims);
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    double* p = mxGetPr(a);
    for (std::size_t k = 0; k < n && k < values.size(); ++k) p[k] = values[k];
    return a;
}

double special_or(Bytes& b, double value)
{
    static const double special[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), 0.0, 800.0, -800.0};
    const std::uint8_t k = b.byte();
    return k < 200 ? value : special[k % 6];
}

// The new inputs, from the bytes after those of the call itself (so that an
// input of the older format gives the call it gave): per-pair draws on N
// pages (or a wrong number of them), grids per curve with missing points, and
// the log ratios, of the right shape or not, with special values.
void new_inputs(Bytes& b, const warpmc_test::RandomCase& c, std::vector<mxArray*>& in)
{
    const std::uint8_t what = b.byte();
    const std::size_t N = static_cast<std::size_t>(c.shape.N), M = static_cast<std::size_t>(c.shape.M);
    const std::size_t draws_at = 10;
    if ((what & 1) && in.size() > draws_at + 1) {
        const std::size_t pages = b.byte() % 8 == 0 ? N + 1 : N;
        for (std::size_t k = draws_at; k < draws_at + 2; ++k) {
            const std::vector<double> one = fake_mex::values(in[k]);
            const std::vector<std::size_t> d = fake_mex::dims(in[k]);
            if (d.size() != 2) continue;
            std::vector<double> all;
            for (std::size_t i = 0; i < pages; ++i) all.insert(all.end(), one.begin(), one.end());
            for (double& v : all) v = special_or(b, v);
            in[k] = filled({d[0], d[1], pages}, all);
        }
    }
    for (std::size_t k : {std::size_t{0}, std::size_t{1}}) {
        if (!(what & (2u << k)) || in.size() <= k) continue;
        const std::vector<double> grid = fake_mex::values(in[k]);
        std::vector<double> rows(N * grid.size());
        for (std::size_t j = 0; j < grid.size(); ++j)
            for (std::size_t i = 0; i < N; ++i) {
                const std::uint8_t r = b.byte();
                rows[i + j * N] = r < 64 ? std::numeric_limits<double>::quiet_NaN() : grid[j] + (r % 16) * 1e-3;
            }
        in[k] = filled({N, grid.size()}, rows);
    }
    if (what & 8) {
        const std::uint8_t shape = b.byte() % 8;
        const std::size_t cols = shape < 4 ? N : shape < 6 ? 1 : N + 1, rows = shape == 7 ? M + 1 : M;
        std::vector<double> r(rows * cols);
        for (double& v : r) v = special_or(b, (b.byte() - 128) / 32.0);
        in.push_back(filled({rows, cols}, r));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("WARPMC_NUM_THREADS", "2", 1);
    // the draws' lines
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes b(data, size);
    warpmc_test::CaseShape s;
    s.N = b.in(0, 4); s.M = b.in(0, 4);
    s.KX = kModule == 1 ? 0 : b.in(0, 2); s.KY = kModule == 1 ? 0 : b.in(0, 2);
    s.JX = b.in(0, 3); s.JY = b.in(0, 3); s.NKS = b.in(0, 3); s.NKT = b.in(0, 3);
    s.ORS = b.in(1, 4); s.ORT = b.in(1, 4); s.nS = b.in(0, 8); s.nT = b.in(0, 8);
    const warpmc_test::RandomCase c = warpmc_test::make_case(s, b.byte());

    std::vector<mxArray*> in = fake_mex::module_inputs(c, kModule);
    int nlhs = warpmc::kModules[kModule]->output_count;
    const std::uint8_t counts = b.byte();
    if (counts >= 240) in.resize(static_cast<std::size_t>(b.in(0, warpmc::kModules[kModule]->inputs + 2)), nullptr);
    else if (counts >= 230) nlhs = b.in(0, warpmc::kModules[kModule]->output_count + 2);
    for (mxArray*& a : in)
        if (!a) a = fake_mex::make({1, 1});
    for (int k = b.in(0, 4); k > 0 && !in.empty(); --k) {
        mxArray*& a = in[b.byte() % in.size()];
        a = changed(b, a);
    }

    new_inputs(b, c, in);

    std::vector<mxArray*> out(static_cast<std::size_t>(nlhs > 0 ? nlhs : 1), nullptr);
    try {
        mexFunction(nlhs, out.data(), static_cast<int>(in.size()), const_cast<const mxArray**>(in.data()));
    } catch (const fake_mex::FakeHostError& e) {
        if (std::strlen(e.what()) == 0) {
            std::fprintf(stderr, "fuzz_gateway: an error without a message\n");
            std::abort();
        }
    }
    fake_mex::release_all();
    return 0;
}
