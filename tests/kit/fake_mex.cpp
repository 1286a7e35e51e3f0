#include "fake_mex.h"

#include <cfenv>
#include <cstring>
#include <memory>
#include <utility>

#include "quit.h"

// What the host's interrupt check (octave_quit, inline in quit.h) reads and calls.
extern "C" {
volatile sig_atomic_t octave_signal_caught = 0;
void octave_handle_signal(void) { throw fake_mex::HostInterrupt(); }
}

namespace fake_mex {
namespace {

struct Array {
    std::vector<std::size_t> dims;
    std::vector<mwSize> host_dims;  // dims as the host's type, for mxGetDimensions
    Kind kind = Kind::Double;
    std::vector<double> data;
    std::vector<unsigned char> logicals;                  // Kind::Logical
    std::vector<std::pair<std::string, mxArray*>> fields;  // Kind::Struct
};

bool refusing = false;
int allowed = -1;  // arrays still allowed before refusing; -1: no limit

std::vector<std::unique_ptr<Array>>& arrays()
{
    static std::vector<std::unique_ptr<Array>> all;
    return all;
}

Array* as_array(const mxArray* a) { return static_cast<Array*>(const_cast<mxArray*>(a)); }

std::size_t count(const std::vector<std::size_t>& d)
{
    std::size_t n = 1;
    for (std::size_t x : d) n *= x;
    return n;
}

// Reads the state without touching any floating-point value: with traps
// enabled by the caller, this code runs under them.
SeenState state_now() { return {std::fegetround(), fegetexcept()}; }

mxArray* add(std::vector<std::size_t> d, Kind kind)
{
    auto a = std::make_unique<Array>();
    a->dims = std::move(d);
    a->kind = kind;
    // Only arrays of a reasonable size hold data: a test may pass a huge
    // empty-looking shape whose data no check may read.
    const std::size_t n = count(a->dims);
    if (kind == Kind::Logical)
        a->logicals.assign(n, 0);
    else if (kind != Kind::Struct && n <= (std::size_t{1} << 24))
        a->data.assign(n, 0.0);
    arrays().push_back(std::move(a));
    return arrays().back().get();
}

}  // namespace

mxArray* make(const std::vector<std::size_t>& d, Kind kind) { return add(d, kind); }

mxArray* make(std::size_t rows, std::size_t cols, const std::vector<double>& v)
{
    mxArray* a = add({rows, cols}, Kind::Double);
    std::memcpy(as_array(a)->data.data(), v.data(), rows * cols * sizeof(double));
    return a;
}

std::vector<std::size_t> dims(const mxArray* a) { return as_array(a)->dims; }
std::vector<double> values(const mxArray* a) { return as_array(a)->data; }
std::vector<unsigned char> logicals(const mxArray* a) { return as_array(a)->logicals; }
bool is_logical(const mxArray* a) { return as_array(a)->kind == Kind::Logical; }

const mxArray* field(const mxArray* s, const std::string& name)
{
    for (const auto& [key, value] : as_array(s)->fields)
        if (key == name) return value;
    return nullptr;
}

std::vector<std::string> field_names(const mxArray* s)
{
    std::vector<std::string> names;
    for (const auto& f : as_array(s)->fields) names.push_back(f.first);
    return names;
}

void refuse_outputs(bool on)
{
    refusing = on;
    allowed = -1;
}
void refuse_after(int count) { allowed = count; }
void request_interrupt() { octave_signal_caught = 1; }
void release_all() { arrays().clear(); }
std::size_t live_arrays() { return arrays().size(); }

SeenState& seen_at_create()
{
    static SeenState s;
    return s;
}

SeenState& seen_at_error()
{
    static SeenState s;
    return s;
}

}  // namespace fake_mex

// The host operations the module uses, with the host's names and C linkage.
extern "C" {

double* mxGetPr(const mxArray* a)
{
    auto* x = fake_mex::as_array(a);
    return x->data.empty() ? nullptr : x->data.data();
}

size_t mxGetM(const mxArray* a) { return fake_mex::as_array(a)->dims[0]; }

size_t mxGetN(const mxArray* a)
{
    const auto& d = fake_mex::as_array(a)->dims;
    std::size_t n = 1;
    for (std::size_t k = 1; k < d.size(); ++k) n *= d[k];
    return n;
}

size_t mxGetNumberOfElements(const mxArray* a) { return fake_mex::count(fake_mex::as_array(a)->dims); }

mwSize mxGetNumberOfDimensions(const mxArray* a) { return static_cast<mwSize>(fake_mex::as_array(a)->dims.size()); }

const mwSize* mxGetDimensions(const mxArray* a)
{
    auto* x = fake_mex::as_array(a);
    x->host_dims.assign(x->dims.begin(), x->dims.end());
    return x->host_dims.data();
}

bool mxIsDouble(const mxArray* a)
{
    const fake_mex::Kind k = fake_mex::as_array(a)->kind;
    return k == fake_mex::Kind::Double || k == fake_mex::Kind::Complex || k == fake_mex::Kind::Sparse;
}
bool mxIsComplex(const mxArray* a) { return fake_mex::as_array(a)->kind == fake_mex::Kind::Complex; }
bool mxIsSparse(const mxArray* a) { return fake_mex::as_array(a)->kind == fake_mex::Kind::Sparse; }

}  // extern "C"

namespace {

// Outputs the stand-in will not hold fail as Octave's do: with the host's
// own error, thrown through the module.
mxArray* create(std::vector<std::size_t> d, fake_mex::Kind kind = fake_mex::Kind::Double)
{
    fake_mex::seen_at_create() = fake_mex::state_now();
    if (fake_mex::allowed == 0) fake_mex::refusing = true;
    if (fake_mex::allowed > 0) --fake_mex::allowed;
    if (fake_mex::refusing || fake_mex::count(d) > (std::size_t{1} << 24))
        throw std::runtime_error("fake host: out of memory");
    return fake_mex::add(std::move(d), kind);
}

}  // namespace

extern "C" {

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity)
{
    return create({static_cast<std::size_t>(m), static_cast<std::size_t>(n)});
}

mxArray* mxCreateNumericArray(mwSize ndims, const mwSize* dims, mxClassID, mxComplexity)
{
    return create(std::vector<std::size_t>(dims, dims + ndims));
}

mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n)
{
    return create({static_cast<std::size_t>(m), static_cast<std::size_t>(n)}, fake_mex::Kind::Logical);
}

mxLogical* mxGetLogicals(const mxArray* a)
{
    auto* x = fake_mex::as_array(a);
    return x->logicals.empty() ? nullptr : reinterpret_cast<mxLogical*>(x->logicals.data());
}

// A struct's fields start empty (no array), as the host's do.
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int count, const char** names)
{
    mxArray* s = create({static_cast<std::size_t>(m), static_cast<std::size_t>(n)}, fake_mex::Kind::Struct);
    for (int k = 0; k < count; ++k) fake_mex::as_array(s)->fields.emplace_back(names[k], nullptr);
    return s;
}

void mxSetField(mxArray* s, mwIndex, const char* name, mxArray* value)
{
    for (auto& f : fake_mex::as_array(s)->fields)
        if (f.first == name) {
            f.second = value;
            return;
        }
    throw std::runtime_error(std::string("fake host: no field ") + name);
}

void mexErrMsgTxt(const char* text)
{
    fake_mex::seen_at_error() = fake_mex::state_now();
    throw fake_mex::FakeHostError(text);
}

}  // extern "C"
