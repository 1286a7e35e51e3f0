/*
 * Generates input cases from a seed and owns the arrays that the cores read and write. A single
 * Variates stream feeds the helper functions in a fixed call order, so adding, removing or
 * reordering a draw changes all that is drawn after it for the same seed. make_case draws the
 * ranges first, then the grids and curves that depend on them, then coefficients, knots, draws and
 * factors. Matrices are stored by columns. The view methods hand out raw pointers into the
 * vectors, so the owning object must outlive its views and its vectors must not be reallocated
 * meanwhile.
 */
#include "random_cases.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace warpmc_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Uniform and normal variates computed here from the raw 64-bit stream, so
// that a seed gives the same case with any standard library.
class Variates {
public:
    explicit Variates(std::uint64_t seed) : rng_(seed) {}

    // Keeps the top 53 bits, as many as a double holds exactly, so the largest result is 1 - 2^-53
    // and 1 is never returned.
    double uniform() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }  // [0, 1)
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    // Both ends are included: integer(0, 3) takes the raw value modulo 4. Needs lo <= hi, since hi
    // = lo - 1 would make the modulus zero.
    int integer(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<std::uint64_t>(hi - lo + 1)); }
    bool chance(double p) { return uniform() < p; }
    double normal()
    {
        // Turning [0, 1) into (0, 1] keeps the logarithm below finite. Being a statement of its
        // own, it also fixes which of the two uniforms comes first in the stream.
        const double u = 1.0 - uniform();  // (0, 1]
        // The Box-Muller transform with its sine partner dropped, so each normal uses up exactly
        // two raw values and no state is carried between calls.
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * uniform());
    }

private:
    std::mt19937_64 rng_;
};

// Negative sizes become 0, so they cannot wrap to a huge unsigned count.
std::size_t sz(int n) { return static_cast<std::size_t>(std::max(n, 0)); }

// A range [lo, hi] of width 0.5 to 3.
std::vector<double> random_range(Variates& r)
{
    const double lo = r.uniform(-1.0, 1.0);
    return {lo, lo + r.uniform(0.5, 3.0)};
}

// n grid points: most inside the range, some below or above it, now and then
// exactly on an end or NaN; sorted or in random order.
std::vector<double> random_grid(Variates& r, const std::vector<double>& rng, int n)
{
    const double lo = rng[0], hi = rng[1], width = hi - lo;
    // Both choices are made once per grid and hold for all its points.
    const bool sorted = r.chance(0.5);
    const bool outside = r.chance(0.7);
    std::vector<double> g(sz(n));
    for (double& x : g) {
        // Picks the kind of point: 75 % inside, 10 % below, 10 % above, 2 % on each end, and the
        // last 1 % NaN. A sorted grid gets hi in place of NaN, because NaN has no place in the
        // ordering std::sort requires: u = 0.995 gives hi when sorted and NaN otherwise.
        const double u = r.uniform();
        if (!outside || u < 0.75) x = lo + width * r.uniform();
        else if (u < 0.85) x = lo - width * (0.01 + 0.3 * r.uniform());
        else if (u < 0.95) x = hi + width * (0.01 + 0.3 * r.uniform());
        else if (u < 0.97) x = lo;
        else if (u < 0.99 || sorted) x = hi;
        else x = std::numeric_limits<double>::quiet_NaN();
    }
    if (sorted) {
        std::sort(g.begin(), g.end());
    } else {
        // A Fisher-Yates shuffle written out, since the standard does not fix how std::shuffle
        // uses its generator. With n of 0 or 1 the loop does not run.
        for (int k = n - 1; k > 0; --k) std::swap(g[sz(k)], g[sz(r.integer(0, k))]);
    }
    return g;
}

// N curves on the grid g: a smooth curve of random amplitude plus noise inside
// the range, NaN outside it.
std::vector<double> random_curves(Variates& r, const std::vector<double>& g, const std::vector<double>& rng, int N)
{
    const std::size_t n = g.size(), rows = sz(N);
    std::vector<double> X(rows * n);
    for (std::size_t i = 0; i < rows; ++i) {
        // One amplitude and one shift per curve; the sine below makes one full period over the
        // range.
        const double amp = r.uniform(-1.5, 1.5), shift = r.uniform(-0.5, 0.5);
        for (std::size_t j = 0; j < n; ++j) {
            const double s = g[j];
            // A NaN grid point fails both comparisons and so gets a NaN value too. Noise is drawn
            // only for points inside, so the stream position after this call depends on the grid.
            X[i + j * rows] = (rng[0] <= s && s <= rng[1])
                                  ? shift + amp * std::sin(2.0 * kPi * (s - rng[0]) / (rng[1] - rng[0])) +
                                        0.7 * r.normal()
                                  : std::numeric_limits<double>::quiet_NaN();
        }
    }
    return X;
}

// J reference knots well inside the range, strictly increasing: one in each
// of J equal strata of the middle 80 % of the range.
std::vector<double> reference_knots(Variates& r, const std::vector<double>& rng, int J)
{
    std::vector<double> tau(sz(J));
    const double width = rng[1] - rng[0];
    // The offset stays within 0.2 to 0.8 of a stratum, which keeps neighbours apart. With J = 4,
    // knot 0 lies between 0.14 and 0.26 of the width and knot 1 starts at 0.34. For J = 0 the
    // division is never reached.
    for (int j = 0; j < J; ++j)
        tau[sz(j)] = rng[0] + width * (0.1 + 0.8 * (j + 0.2 + 0.6 * r.uniform()) / J);
    return tau;
}

std::vector<double> normals(Variates& r, std::size_t n, double sd)
{
    std::vector<double> v(n);
    for (double& x : v) x = sd * r.normal();
    return v;
}

// Lower triangular p x p factor: diagonal in [score_lo, score_hi] for the K
// score rows and in [warp_lo, warp_hi] for the warping rows, small entries
// below it.
std::vector<double> factor(Variates& r, int K, int p, double score_lo, double score_hi, double warp_lo,
                           double warp_hi)
{
    std::vector<double> F(sz(p) * sz(p), 0.0);
    for (int c = 0; c < p; ++c) {
        for (int row = c; row < p; ++row) {
            // Column c starts at c * p; rows above the diagonal keep the zero they were filled
            // with.
            double& x = F[sz(row) + sz(c) * sz(p)];
            if (row == c) x = row < K ? r.uniform(score_lo, score_hi) : r.uniform(warp_lo, warp_hi);
            else x = 0.05 * r.normal();
        }
    }
    return F;
}

}  // namespace

CaseShape random_shape(std::mt19937_64& rng, int min_order, int max_order)
{
    // Takes exactly one value from the caller's generator, so the caller's stream advances equally
    // whatever the order limits are.
    Variates r(rng());
    CaseShape s;
    s.N = r.integer(0, 20);
    s.M = r.integer(0, 40);
    s.KX = r.integer(0, 3);
    s.KY = r.integer(0, 3);
    s.JX = r.integer(0, 4);
    s.JY = r.integer(0, 4);
    s.NKS = r.integer(0, 6);
    s.NKT = r.integer(0, 6);
    s.ORS = r.integer(min_order, max_order);
    s.ORT = r.integer(min_order, max_order);
    s.nS = r.integer(0, 30);
    s.nT = r.integer(0, 30);
    return s;
}

RandomCase make_case(const CaseShape& shape, std::uint64_t seed)
{
    Variates r(seed);
    RandomCase c;
    c.shape = shape;
    const int pe = shape.pe(), pw = shape.pw();
    const std::size_t M = sz(shape.M);
    c.RNGS = random_range(r);
    c.RNGT = random_range(r);
    c.S = random_grid(r, c.RNGS, shape.nS);
    c.T = random_grid(r, c.RNGT, shape.nT);
    c.X = random_curves(r, c.S, c.RNGS, shape.N);
    c.Y = random_curves(r, c.T, c.RNGT, shape.N);
    c.MX = normals(r, sz(shape.QX()), 1.0);
    c.MY = normals(r, sz(shape.QT()), 1.0);
    c.Cx = normals(r, sz(shape.QX()) * sz(shape.KX), 0.5);
    c.Cy = normals(r, sz(shape.QT()) * sz(shape.KY), 0.5);
    // Uniform on the log scale between 0.4 and its reciprocal 2.5, so variances below and above 1
    // are equally likely.
    c.S2X = std::exp(r.uniform(std::log(0.4), std::log(2.5)));
    c.S2Y = std::exp(r.uniform(std::log(0.4), std::log(2.5)));
    c.TAUX0 = reference_knots(r, c.RNGS, shape.JX);
    c.TAUY0 = reference_knots(r, c.RNGT, shape.JY);
    c.Emc0 = normals(r, sz(pe) * M, 1.0);
    c.Wmc0 = normals(r, sz(pw) * M, 1.0);
    c.A.resize(sz(pw) * sz(pe));
    // Rows below KY get the larger spread 0.3; the warping rows get 0.05, which keeps the warping
    // coordinates small.
    for (int col = 0; col < pe; ++col)
        for (int row = 0; row < pw; ++row) c.A[sz(row) + sz(col) * sz(pw)] = (row < shape.KY ? 0.3 : 0.05) * r.normal();
    c.sqSw = factor(r, shape.KX, pe, 0.3, 1.0, 0.05, 0.25);
    c.sqSe = factor(r, shape.KY, pw, 0.1, 0.5, 0.03, 0.15);
    // Drawn independently of sqSw, not computed from it. Each value goes into both triangles, so
    // the matrix is exactly symmetric.
    c.invSw.assign(sz(pe) * sz(pe), 0.0);
    for (int col = 0; col < pe; ++col) {
        for (int row = col; row < pe; ++row) {
            const double x = row == col ? r.uniform(1.0, 3.0) : 0.3 * r.normal();
            c.invSw[sz(row) + sz(col) * sz(pe)] = x;
            c.invSw[sz(col) + sz(row) * sz(pe)] = x;
        }
    }
    // Draws as they stand: amplitude scores of order 1, small warping coordinates.
    c.Zmc.resize(sz(pe) * M);
    c.Wmc.resize(sz(pw) * M);
    for (std::size_t m = 0; m < M; ++m) {
        for (int k = 0; k < pe; ++k) c.Zmc[sz(k) + m * sz(pe)] = (k < shape.KX ? 1.0 : 0.2) * r.normal();
        for (int k = 0; k < pw; ++k) c.Wmc[sz(k) + m * sz(pw)] = (k < shape.KY ? 1.0 : 0.2) * r.normal();
    }
    return c;
}

void scale_units(RandomCase& c, double factor)
{
    // Residuals scale by the factor and their squares by its square, as the variances do, so their
    // ratio is kept: a factor of 2 multiplies both by 4. Grids, knots and draws have other units
    // and stay as they are.
    for (auto* v : {&c.X, &c.Y, &c.MX, &c.MY, &c.Cx, &c.Cy})
        for (double& x : *v) x *= factor;
    c.S2X *= factor * factor;
    c.S2Y *= factor * factor;
}

// Sizes and variances are copied while arrays are passed by pointer, so a later change to S2X
// needs a new model, but a changed element of X shows through.
warpmc::CurveModel RandomCase::model() const
{
    warpmc::CurveModel m;
    m.N = shape.N;
    m.M = shape.M;
    // Filled by position: two neighbouring integers swapped here, such as QX and KX, would still
    // compile.
    m.x = {S.data(), shape.nS, X.data(), RNGS.data(), shape.NKS, shape.ORS, MX.data(), Cx.data(),
           shape.QX(), shape.KX, S2X, TAUX0.data(), shape.JX};
    m.y = {T.data(), shape.nT, Y.data(), RNGT.data(), shape.NKT, shape.ORT, MY.data(), Cy.data(),
           shape.QT(), shape.KY, S2Y, TAUY0.data(), shape.JY};
    return m;
}

warpmc::PriorDraws RandomCase::prior() const
{
    // Six pointers of the same type, matched by position only.
    return {Emc0.data(), Wmc0.data(), A.data(), sqSw.data(), invSw.data(), sqSe.data()};
}

SumsBuffers::SumsBuffers(const CaseShape& s)
{
    const warpmc::ModuleSizes z{sz(s.N), sz(s.pe()), sz(s.pw()), sz(s.QX()), sz(s.QT()), sz(s.KX), sz(s.KY)};
    const std::vector<std::vector<double>*> outputs = all();
    // Sizes come from the module's table by index, so all() must list the vectors in the table's
    // order or they get each other's lengths.
    for (std::size_t k = 0; k < outputs.size(); ++k)
        outputs[k]->assign(warpmc::kMcsumsFull.outputs[k].elements(z), 0.0);
}

warpmc::SumsOutputs SumsBuffers::view()
{
    std::vector<double*> data;
    for (std::vector<double>* v : all()) data.push_back(v->data());
    return warpmc::sums_outputs(warpmc::kMcsumsFull, data.data());
}

std::vector<std::vector<double>*> SumsBuffers::all()
{
    // Tests also address outputs by this position, for example 4 for SumBBx and 14 for Lik.
    return {&SumWW,  &SumQW,  &SumEE,   &SumVW,   &SumBBx,  &SumBRx, &SumRSSx, &SumBBZx, &SumBRZx,
            &SumBBy, &SumBRy, &SumRSSy, &SumBBZy, &SumBRZy, &Lik,    &Ew,      &Ev};
}

const char* SumsBuffers::name(int index)
{
    return index >= 0 && index < warpmc::kMcsumsFull.output_count ? warpmc::kMcsumsFull.outputs[index].name : "?";
}

DiagnosticBuffers::DiagnosticBuffers(const CaseShape& s)
    : loglik(sz(s.N)), ess(sz(s.N)), max_weight(sz(s.N)), loglik_se(sz(s.N)), pareto_k(sz(s.N)), totals(2),
      counted(sz(s.N)), exact(sz(s.N))
{
    // Each joint sum holds one Q x Q block per component, or per pair of components: QX = 8 and KX
    // = 2 give 128 and 256 elements.
    const std::size_t QX = sz(s.QX()), QT = sz(s.QT()), KX = sz(s.KX), KY = sz(s.KY);
    SumBBWx.assign(QX * QX * KX, 0.0);
    SumBBWWx.assign(QX * QX * KX * KX, 0.0);
    SumBBWy.assign(QT * QT * KY, 0.0);
    SumBBWWy.assign(QT * QT * KY * KY, 0.0);
}

warpmc::DiagnosticsOutputs DiagnosticBuffers::view()
{
    warpmc::DiagnosticsOutputs d;
    d.loglik = loglik.data();
    d.ess = ess.data();
    d.max_weight = max_weight.data();
    d.loglik_se = loglik_se.data();
    d.counted = counted.data();
    d.exact = exact.data();
    // The two totals share one vector: element 0 is the log likelihood, element 1 its standard
    // error.
    d.total_loglik = &totals[0];
    d.total_loglik_se = &totals[1];
    d.pareto_k = pareto_k.data();
    return d;
}

void DiagnosticBuffers::attach_joint(warpmc::SumsOutputs& out)
{
    // Kept apart from view(), so that a test can ask for the diagnostics without the joint sums.
    out.SumBBWx = SumBBWx.data();
    out.SumBBWWx = SumBBWWx.data();
    out.SumBBWy = SumBBWy.data();
    out.SumBBWWy = SumBBWWy.data();
}

std::vector<double> DiagnosticBuffers::values() const
{
    std::vector<double> v;
    for (const std::vector<double>* f : {&loglik, &ess, &max_weight, &loglik_se, &pareto_k})
        v.insert(v.end(), f->begin(), f->end());
    // The flags are bytes, so they need a loop of their own; insert converts them to 0.0 and 1.0.
    for (const std::vector<unsigned char>* f : {&counted, &exact}) v.insert(v.end(), f->begin(), f->end());
    v.insert(v.end(), totals.begin(), totals.end());
    for (const std::vector<double>* f : {&SumBBWx, &SumBBWWx, &SumBBWy, &SumBBWWy})
        v.insert(v.end(), f->begin(), f->end());
    return v;
}

MomentBuffers::MomentBuffers(const CaseShape& s)
    : ZZmc(sz(s.pe()) * sz(s.pe()) * sz(s.N), 0.0), WZmc(sz(s.pw()) * sz(s.pe()) * sz(s.N), 0.0)
{
}

}  // namespace warpmc_test
