#include "host/gateway_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "host/memory.h"
#include "io/line_sink.h"
#include "numerics/hwarpinv2.h"
#include "numerics/jupp2.h"

namespace warpmc::host {
namespace {

// A vector input whose values the core reads: class, shape, length.
int read_vector(const Inputs& in, int k)
{
    // The class is tested before the shape, so a sparse or integer matrix is reported for its
    // class first. An empty array passes with length 0.
    in.require_double(k);
    require_vector(in, k);
    return size32(in.length(k), std::string("Input ") + in.name(k));
}

// A grid: a vector (one grid for every pair), or a two-dimensional matrix of
// more than one row and column with a row per curve pair (the rows of X, for
// T as for S), row i pair i's own grid (sets `rows`). Every shape a vector
// may have stays a vector; anything else is refused as a vector would be.
int read_grid(const Inputs& in, int k, int x_curves, int& rows)
{
    in.require_double(k);
    if (!in.is_vector(k) && in.ndims(k) == 2 && in.rows(k) == in.rows(x_curves)) {
        rows = size32(in.rows(k), std::string("Input ") + in.name(k));
        return size32(in.cols(k), std::string("Input ") + in.name(k));
    }
    require_vector(in, k);
    return size32(in.length(k), std::string("Input ") + in.name(k));
}

// Refuses outputs of `elements` doubles that cannot fit. Octave converts the
// outputs into its own arrays after the call, so for a moment they exist twice.
void require_output_memory(double elements)
{
#if defined(HAVE_OCTAVE)
    const double copies = 2;
#else
    const double copies = 1;
#endif
    // At 8 bytes a double, 1e8 elements ask for 8e8 bytes, or 1.6e9 under Octave. The count is a
    // double, so a huge product cannot wrap round to a small one.
    require_memory(copies * 8.0 * elements);
}

// A host that cannot allocate may throw its own error (Octave does, with its
// own prefix) or return nothing: either way, this message.
CallError host_refused(double elements)
{
    char text[256];
    std::snprintf(text, sizeof text, "Out of memory: the host could not create the outputs (about %.3g GiB).",
                  8.0 * elements / 1073741824.0);
    return CallError(text);
}

// The optional log importance ratios: M x N, or M x 1 for draws shared by
// the pairs; finite or -inf (which removes a draw from a pair).
void read_log_ratios(const Inputs& in, int k, CheckedInputs& c)
{
    in.require_double(k);
    const std::size_t M = static_cast<std::size_t>(c.model.M), N = static_cast<std::size_t>(c.model.N);
    const std::size_t cols = in.cols(k);
    require(in.ndims(k) == 2 && in.rows(k) == M && (cols == N || (cols == 1 && !c.prior.per_curve)),
            c.prior.per_curve ? "Input LogR must be M x N: one column of log ratios per curve pair, one row per draw."
                              : "Input LogR must be M x N (one column per curve pair) or M x 1 (one for every pair), "
                                "one row per draw.");
    const double* r = in.data(k);
    const std::size_t n = M * cols;
    for (std::size_t e = 0; e < n; ++e) {
        if (!std::isnan(r[e]) && r[e] != HUGE_VAL) continue;
        char text[200];
        std::snprintf(text, sizeof text,
                      "Input LogR must hold finite log ratios or -Inf (a draw left out): LogR(%zu, %zu) is %s.",
                      e % M + 1, e / M + 1, std::isnan(r[e]) ? "NaN" : "+Inf");
        throw CallError(text);
    }
    c.model.LogR = n > 0 ? r : nullptr;
    c.model.logr_columns = static_cast<int>(cols);
}

}  // namespace

InputSlots::InputSlots(const ModuleInputs& m) : module(m)
{
    int next = MY + 1;
    if (m.components) {
        Cx = next++;
        Cy = next++;
    }
    S2X = next++;
    S2Y = next++;
    if (m.prior) {
        A = next++;
        Sw = next++;
        sqSw = next++;
        invSw = next++;
        Se = next++;
        sqSe = next++;
    }
    TAUX0 = next++;
    TAUY0 = next++;
    LogR = next++;
    const std::pair<int, const char*> named[] = {
        {S, "S"},       {T, "T"},         {X, "X"},         {Y, "Y"},         {RNGS, "RNGS"},   {RNGT, "RNGT"},
        {NKSV, "NKSV"}, {NKTV, "NKTV"},   {ORSV, "ORSV"},   {ORTV, "ORTV"},   {draws_x, m.draws_x},
        {draws_y, m.draws_y},             {MX, "MX"},       {MY, "MY"},       {Cx, "Cx"},       {Cy, "Cy"},
        {S2X, "S2X"},   {S2Y, "S2Y"},     {A, "A"},         {Sw, "Sw"},       {sqSw, "sqSw"},   {invSw, "invSw"},
        {Se, "Se"},     {sqSe, "sqSe"},   {TAUX0, "TAUX0"}, {TAUY0, "TAUY0"}, {LogR, "LogR"}};
    for (const auto& [slot, name] : named)
        if (slot >= 0) names[slot] = name;
}

CheckedInputs check_inputs(int nlhs, int nrhs, const mxArray* const* prhs, const InputSlots& s)
{
    const ModuleTable& table = *s.module.table;
    require(nrhs == table.inputs || nrhs == table.inputs + 1,
            (std::to_string(table.inputs) + " inputs required.").c_str());
    if (nlhs > table.output_count + 1) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Too many outputs: %d are required and %d at most (the last holds the diagnostics).",
                      table.output_count, table.output_count + 1);
        throw CallError(text);
    }
    require(nlhs >= table.output_count, (std::to_string(table.output_count) + " outputs required.").c_str());
    const Inputs in(prhs, s.names);
    CheckedInputs c;
    c.diagnostics = nlhs == table.output_count + 1;
    CurveAxis& x = c.model.x;
    CurveAxis& y = c.model.y;

    x.n = read_grid(in, s.S, s.X, x.grid_rows);
    y.n = read_grid(in, s.T, s.X, y.grid_rows);
    in.require_double(s.X);
    require(in.cols(s.X) == static_cast<std::size_t>(x.n), "#Columns of X must be length(S).");
    c.model.N = size32(in.rows(s.X), "Input X");
    in.require_double(s.Y);
    require(in.rows(s.Y) == static_cast<std::size_t>(c.model.N), "#Rows(Y) must be equal to #rows(X).");
    require(in.cols(s.Y) == static_cast<std::size_t>(y.n), "#Columns of Y must be length(T).");
    read_vector(in, s.RNGS);
    require(in.length(s.RNGS) == 2, "Length(RNGS) must be 2.");
    read_vector(in, s.RNGT);
    require(in.length(s.RNGT) == 2, "Length(RNGT) must be 2.");
    // Only the lengths of these four count; their values are never read.
    int* lengths[4] = {&x.nknots, &y.nknots, &x.order, &y.order};
    const int slots[4] = {s.NKSV, s.NKTV, s.ORSV, s.ORTV};
    for (int k = 0; k < 4; ++k) {
        require_vector(in, slots[k]);
        *lengths[k] = size32(in.extent(slots[k]), std::string("Input ") + in.name(slots[k]));
    }

    in.require_double(s.draws_x);
    in.require_double(s.draws_y);
    c.pe = size32(in.rows(s.draws_x), std::string("Input ") + in.name(s.draws_x));
    c.model.M = size32(in.dim(s.draws_x, 1), std::string("Input ") + in.name(s.draws_x));
    c.pw = size32(in.rows(s.draws_y), std::string("Input ") + in.name(s.draws_y));
    require(in.dim(s.draws_y, 1) == static_cast<std::size_t>(c.model.M), s.module.draws_message);
    // Draws of each pair's own: one page per pair in both arrays.
    const std::size_t pages = in.pages(s.draws_x);
    if (pages != 1 || in.pages(s.draws_y) != 1) {
        const std::string dx = in.name(s.draws_x), dy = in.name(s.draws_y);
        require(pages == in.pages(s.draws_y),
                ("Inputs " + dx + " and " + dy + " must both hold draws of each curve pair's own (pe x M x N and "
                 "pw x M x N) or both hold draws shared by the pairs (pe x M and pw x M).").c_str());
        for (const int k : {s.draws_x, s.draws_y})
            require(in.ndims(k) <= 3, (std::string("Input ") + in.name(k) +
                                       " must have at most three dimensions (draws x M x N).").c_str());
        require(pages == static_cast<std::size_t>(c.model.N),
                ("Inputs " + dx + " and " + dy + " hold draws of each curve pair's own: their third dimension "
                 "must be #rows(X).").c_str());
        c.prior.per_curve = true;
    }

    x.Q = read_vector(in, s.MX);
    y.Q = read_vector(in, s.MY);
    if (s.Cx >= 0) {
        in.require_double(s.Cx);
        x.K = size32(in.cols(s.Cx), "Input Cx");
        require(in.rows(s.Cx) == static_cast<std::size_t>(x.Q), "#Rows(Cx) must be equal to length(MX).");
        in.require_double(s.Cy);
        y.K = size32(in.cols(s.Cy), "Input Cy");
        require(in.rows(s.Cy) == static_cast<std::size_t>(y.Q), "#Rows(Cy) must be equal to length(MYs).");
    }
    in.require_double(s.S2X);
    require(in.is_scalar(s.S2X), "Input S2X must be a scalar.");
    in.require_double(s.S2Y);
    require(in.is_scalar(s.S2Y), "Input S2Y must be a scalar.");

    if (s.A >= 0) {
        const std::size_t pe = static_cast<std::size_t>(c.pe), pw = static_cast<std::size_t>(c.pw);
        in.require_double(s.A);
        require(in.has_shape(s.A, pw, pe), "Wrong dimensions of A.");
        require(in.has_shape(s.Sw, pe, pe), "Wrong dimensions of Sw.");
        in.require_double(s.sqSw);
        require(in.has_shape(s.sqSw, pe, pe), "Wrong dimensions of sqSw.");
        if (s.module.reads_invSw) in.require_double(s.invSw);
        require(in.has_shape(s.invSw, pe, pe), "Wrong dimensions of invSw.");
        require(in.has_shape(s.Se, pw, pw), "Wrong dimensions of Se.");
        in.require_double(s.sqSe);
        require(in.has_shape(s.sqSe, pw, pw), "Wrong dimensions of sqSe.");
    }
    x.J = read_vector(in, s.TAUX0);
    y.J = read_vector(in, s.TAUY0);
    require(static_cast<long long>(x.order) + x.nknots == x.Q, "Input QX, NKS and ORS inconsistent.");
    require(static_cast<long long>(y.order) + y.nknots == y.Q, "Input QT, NKT and ORT inconsistent.");

    // What the cores rely on beyond the checks above.
    require_spline_order(x.order, in.name(s.ORSV));
    require_spline_order(y.order, in.name(s.ORTV));
    require_effect_length(c.pe, in.name(s.draws_x), x.K, s.Cx >= 0 ? "Cx" : nullptr, x.J, "TAUX0");
    require_effect_length(c.pw, in.name(s.draws_y), y.K, s.Cy >= 0 ? "Cy" : nullptr, y.J, "TAUY0");
    x.s2 = *in.data(s.S2X);
    y.s2 = *in.data(s.S2Y);
    require_variance(x.s2, "S2X");
    require_variance(y.s2, "S2Y");

    if (nrhs == table.inputs + 1) read_log_ratios(in, s.LogR, c);

    x.grid = in.data(s.S);
    y.grid = in.data(s.T);
    x.curves = in.data(s.X);
    y.curves = in.data(s.Y);
    x.rng = in.data(s.RNGS);
    y.rng = in.data(s.RNGT);
    x.mean = in.data(s.MX);
    y.mean = in.data(s.MY);
    if (s.Cx >= 0) {
        x.comps = in.data(s.Cx);
        y.comps = in.data(s.Cy);
    }
    x.tau0 = in.data(s.TAUX0);
    y.tau0 = in.data(s.TAUY0);
    c.prior.Emc0 = in.data(s.draws_x);
    c.prior.Wmc0 = in.data(s.draws_y);
    if (s.A >= 0) {
        c.prior.A = in.data(s.A);
        c.prior.sqSw = in.data(s.sqSw);
        c.prior.invSw = s.module.reads_invSw ? in.data(s.invSw) : nullptr;
        c.prior.sqSe = in.data(s.sqSe);
    }
    return c;
}

namespace {

// A double in the fewest digits (up to 17) that give it back.
std::string shortest(double v)
{
    char text[32];
    // 0.1 comes back from 15 digits and prints as 0.1, while 0.1 + 0.2 needs 17 and prints as
    // 0.30000000000000004. Seventeen digits are enough for any finite double, so the last pass
    // leaves a faithful text.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

// The reference knots of one axis with its range ends, as the Jupp transform sees them.
struct ReferenceKnots {
    const CurveAxis& axis;
    const char* tau;  // "TAUX0"
    const char* rng;  // "RNGS"
    std::vector<double> phi;

    // Transforms the knots silently; false where the transform fails.
    bool transform()
    {
        NullSink quiet;
        // Sized here because require_finite reads phi, so transform must have run, and succeeded,
        // before it.
        phi.assign(static_cast<std::size_t>(axis.J), 0.0);
        return jupp2(axis.tau0, axis.rng[0], axis.rng[1], "direct", phi.data(), 1, axis.J, quiet) == 0;
    }
    bool warpable() const
    {
        NullSink quiet;
        return warp_check_knots(axis.tau0, axis.tau0, axis.rng[0], axis.rng[1], axis.J, quiet) == 0;
    }
    // Point k of (lo, knots, hi) and its name.
    double point(int k) const { return k == 0 ? axis.rng[0] : k == axis.J + 1 ? axis.rng[1] : axis.tau0[k - 1]; }
    // Names follow the same numbering as point: with 3 knots, point 0 is RNGS(1), point 2 is
    // TAUX0(2) and point 4 is RNGS(2).
    std::string name(int k) const
    {
        if (k == 0) return std::string(rng) + "(1)";
        if (k == axis.J + 1) return std::string(rng) + "(2)";
        return std::string(tau) + "(" + std::to_string(k) + ")";
    }

    // Refuses the first coordinate that stands for an infinite one.
    void require_finite() const
    {
        for (int j = 0; j < axis.J; ++j) {
            // A NaN coordinate fails this comparison too, so it is reported rather than passed
            // over.
            if (std::fabs(phi[static_cast<std::size_t>(j)]) < kJuppLogInf) continue;
            // Coordinate j is the log of the ratio of the spacings on either
            // side of knot j + 1 (points j, j + 1, j + 2).
            char text[512];
            // tie is the left point of an equal pair, or -1 if the three points differ. For knots
            // 2, 5, 5 and coordinate j = 1, points 1 to 3 are 2, 5, 5, so tie is 2 and the message
            // names TAUX0(2) and TAUX0(3).
            const int tie = point(j + 1) == point(j) ? j : point(j + 2) == point(j + 1) ? j + 1 : -1;
            if (tie >= 0)
                std::snprintf(text, sizeof text,
                              "Input %s must hold strictly increasing knots: %s and %s are both %s, which makes "
                              "the warping coordinates infinite.",
                              tau, name(tie).c_str(), name(tie + 1).c_str(), shortest(point(tie)).c_str());
            else
                std::snprintf(text, sizeof text,
                              "Input %s makes a warping coordinate infinite: the spacings on either side of %s = %s "
                              "(from %s = %s, to %s = %s) differ too much in size.",
                              tau, name(j + 1).c_str(), shortest(point(j + 1)).c_str(), name(j).c_str(),
                              shortest(point(j)).c_str(), name(j + 2).c_str(), shortest(point(j + 2)).c_str());
            throw CallError(text);
        }
    }
};

}  // namespace

namespace {

// Refuses a range or reference knot that is not a finite number: every
// comparison with a NaN is false, so such a value passes the core's checks and
// silently drops grid points or distorts every warping.
void require_finite_values(const double* v, int n, const char* name)
{
    for (int k = 0; k < n; ++k) {
        if (std::isfinite(v[k])) continue;
        char text[256];
        std::snprintf(text, sizeof text, "Input %s must hold finite numbers: %s(%d) is %s.", name, name, k + 1,
                      std::isnan(v[k]) ? "NaN" : v[k] > 0 ? "Inf" : "-Inf");
        throw CallError(text);
    }
}

}  // namespace

void require_finite_warping(const CurveModel& model)
{
    ReferenceKnots x{model.x, "TAUX0", "RNGS", {}}, y{model.y, "TAUY0", "RNGT", {}};
    // A transform that fails, and knots that fail the warping's checks, end
    // the call in the core, with its line.
    if (!x.transform() || !y.transform() || !x.warpable() || !y.warpable()) return;
    require_finite_values(model.x.rng, 2, "RNGS");
    require_finite_values(model.y.rng, 2, "RNGT");
    require_finite_values(model.x.tau0, model.x.J, "TAUX0");
    require_finite_values(model.y.tau0, model.y.J, "TAUY0");
    x.require_finite();
    y.require_finite();
}

void create_outputs(mxArray* plhs[], const ModuleTable& module, const ModuleSizes& sizes, double** data)
{
    const int count = module.output_count;
    double elements = 0;
    for (int k = 0; k < count; ++k) {
        const OutputSpec& z = module.outputs[k];
        // The depth is multiplied in for plain matrices as well, so the table must give those a
        // depth whose size is 1 for the total to be right.
        elements += static_cast<double>(sizes[z.rows]) * static_cast<double>(sizes[z.cols]) *
                    static_cast<double>(sizes[z.depth]);
    }
    require_output_memory(elements);
    for (int k = 0; k < count; ++k) {
        const OutputSpec& z = module.outputs[k];
        try {
            plhs[k] = z.three_d ? create_double_array3(sizes[z.rows], sizes[z.cols], sizes[z.depth])
                                : create_double_matrix(sizes[z.rows], sizes[z.cols]);
        } catch (const std::exception&) {
            plhs[k] = nullptr;
        }
        // An exception and a null return have both become nullptr by now, so one test covers them.
        // Arrays created earlier in the loop stay in plhs.
        if (!plhs[k]) throw host_refused(elements);
        data[k] = get_pr(plhs[k]);
    }
}

void create_struct_output(mxArray** slot, const FieldShape* fields, int count, void** data)
{
    double elements = 0;
    // Room for 16 names, so count must not exceed that; create_diagnostics_output passes at most
    // 12.
    const char* names[16];
    for (int k = 0; k < count && k < 16; ++k) {
        double n = 1;
        for (int d = 0; d < fields[k].ndims; ++d) n *= static_cast<double>(fields[k].dims[d]);
        // Logical fields are counted like doubles, which makes the estimate err on the high side.
        elements += n;
        names[k] = fields[k].name;
    }
    require_output_memory(elements);
    // Each array goes into the host's keeping (the slot, then a field) as soon
    // as it exists, so that a failure later leaks nothing.
    try {
        *slot = create_struct(names, count);
    } catch (const std::exception&) {
        *slot = nullptr;
    }
    if (!*slot) throw host_refused(elements);
    for (int k = 0; k < count; ++k) {
        const FieldShape& f = fields[k];
        mxArray* a = nullptr;
        try {
            // A logical field is always a matrix: only its first two dimensions are used, whatever
            // ndims says.
            a = f.logical ? create_logical_matrix(f.dims[0], f.dims[1]) : create_double_array(f.ndims, f.dims);
        } catch (const std::exception&) {
            a = nullptr;
        }
        if (!a) throw host_refused(elements);
        set_field(*slot, f.name, a);
        // The element type differs between fields, so the caller must cast each pointer back
        // according to the field's logical flag.
        data[k] = f.logical ? static_cast<void*>(get_logicals(a)) : static_cast<void*>(get_pr(a));
    }
}

void create_diagnostics_output(mxArray** slot, std::size_t N, DiagnosticsOutputs& out, const FieldShape* extra,
                               int extra_count, double** extra_data)
{
    FieldShape fields[16] = {{"loglik", 2, {N, 1}},     {"ess", 2, {N, 1}},
                             {"max_weight", 2, {N, 1}}, {"loglik_se", 2, {N, 1}},
                             {"counted", 2, {N, 1}, true}, {"exact", 2, {N, 1}, true},
                             {"total_loglik", 2, {1, 1}}, {"total_loglik_se", 2, {1, 1}},
                             {"pareto_k", 2, {N, 1}}};
    constexpr int kOwn = 9;
    extra_count = std::min(extra_count, 16 - kOwn);
    for (int k = 0; k < extra_count; ++k) fields[kOwn + k] = extra[k];
    void* data[16] = {};
    create_struct_output(slot, fields, kOwn + extra_count, data);
    out.loglik = static_cast<double*>(data[0]);
    out.ess = static_cast<double*>(data[1]);
    out.max_weight = static_cast<double*>(data[2]);
    out.loglik_se = static_cast<double*>(data[3]);
    out.counted = static_cast<unsigned char*>(data[4]);
    out.exact = static_cast<unsigned char*>(data[5]);
    out.total_loglik = static_cast<double*>(data[6]);
    out.total_loglik_se = static_cast<double*>(data[7]);
    out.pareto_k = static_cast<double*>(data[8]);
    for (int k = 0; k < extra_count; ++k) extra_data[k] = static_cast<double*>(data[kOwn + k]);
}

}  // namespace warpmc::host
