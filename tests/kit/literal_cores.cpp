#include "literal_cores.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "numerics/bspl2.h"
#include "numerics/jupp2.h"
#include "numerics/warp_exact.h"
#include "numerics/warp_search.h"
#include "io/line_sink.h"
#include "literal_warp.h"

namespace literal {
namespace {

using warpmc::CurveAxis;
using warpmc::CurveModel;
using warpmc::LineSink;

// 2 pi as the likelihood writes it, to ten digits.
constexpr double kTwoPi10 = 6.283185308;
// The likelihood reported for a curve that has none: 2^-52.
constexpr double kLikFloor = 2.220446049250313e-16;
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

enum class Kind { Full, Base, PerCurve };

// What becomes of a curve after the first pass over the draws.
enum class Fate { Linear, Rescaled, LeftOut };

std::size_t sz(int n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

// Column-major offsets of (r, c) in a rows x cols array and of (a, b, c) in an
// n1 x n2 x n3 array.
std::size_t at(int r, int c, int rows) { return sz(r) + sz(c) * sz(rows); }
std::size_t at3(int a, int b, int c, int n1, int n2) { return sz(a) + sz(n1) * (sz(b) + sz(n2) * sz(c)); }

bool normal(double x)
{
    const double a = std::fabs(x);
    return a >= DBL_MIN && a <= DBL_MAX;
}

bool zero_or_normal(double x) { return x == 0.0 || normal(x); }

// One curve family: the X curves on S, or the Y curves on T.
struct Axis {
    const CurveAxis* in = nullptr;
    int N = 0;
    int K = 0;   // amplitude scores at the front of the random effect
    int J = 0;   // warping coordinates after them
    int Q = 0;   // spline coefficients
    int nr = 0;  // grid points inside the range
    bool exact = false;  // warped points solved on their Hermite pieces

    std::vector<double> phi0;   // J: Jupp coordinates of the reference knots
    std::vector<double> knots;  // nknots + 2: equally spaced spline knots, ends included
    std::vector<double> pts;    // nr: the grid points inside the range, in grid order
    std::vector<double> vals;   // N x nr: the curves at those points

    // The current draw.
    std::vector<double> tau;   // J: warping knots
    std::vector<double> star;  // nr: warped grid
    std::vector<double> B;     // nr x Q: spline design on the warped grid
    std::vector<double> mu;    // nr: mean curve
};

Axis make_axis(const CurveAxis& in, int N, bool amplitude)
{
    Axis a;
    a.in = &in;
    a.N = N;
    a.K = amplitude ? in.K : 0;
    a.J = in.J;
    a.Q = in.Q;
    return a;
}

int reference_coordinates(Axis& a, LineSink& out)
{
    a.phi0.assign(sz(a.J), 0.0);
    return warpmc::jupp2(a.in->tau0, a.in->rng[0], a.in->rng[1], "direct", a.phi0.data(), 1, a.J, out);
}

void knots_and_grid(Axis& a)
{
    const double lo = a.in->rng[0], hi = a.in->rng[1];
    const int nk = a.in->nknots;
    a.knots.assign(sz(nk + 2), 0.0);
    const double r = 1.0 / static_cast<double>(nk + 1);
    double k1 = 0.0;
    for (int k = 0; k < nk + 2; ++k) {
        a.knots[sz(k)] = (k1 * (hi - lo)) * r + lo;
        k1 = k1 + 1.0;
    }
    const double* g = a.in->grid;
    a.nr = 0;
    for (int k = 0; k < a.in->n; ++k)
        if (lo <= g[k] && g[k] <= hi) ++a.nr;
    a.pts.assign(sz(a.nr), 0.0);
    a.vals.assign(sz(a.N) * sz(a.nr), 0.0);
    a.star.assign(sz(a.nr), 0.0);
    a.B.assign(sz(a.nr) * sz(a.Q), 0.0);
    a.mu.assign(sz(a.nr), 0.0);
    int col = 0;
    for (int k = 0; k < a.in->n; ++k) {
        if (!(lo <= g[k] && g[k] <= hi)) continue;
        a.pts[sz(col)] = g[k];
        for (int i = 0; i < a.N; ++i) a.vals[at(i, col, a.N)] = a.in->curves[at(i, k, a.N)];
        ++col;
    }
}

// tau = inverse Jupp transform of the warping coordinates effect(K+1 .. K+J).
int draw_knots(Axis& a, const double* effect, LineSink& out)
{
    std::vector<double> phi(sz(a.J));
    for (int j = 0; j < a.J; ++j) phi[sz(j)] = effect[a.K + j];
    a.tau.assign(sz(a.J), 0.0);
    return warpmc::jupp2(phi.data(), a.in->rng[0], a.in->rng[1], "inverse", a.tau.data(), 1, a.J, out);
}

// The warped grid, from copies of the draw's knots and of the reference knots.
// With the exact inverse, each point is then solved on its Hermite piece by
// the numerics' own solver, bracketed by the table's index of the point (the
// solver has tests of its own; this oracle checks what the cores make of it).
int warp_grid(Axis& a, LineSink& out)
{
    std::vector<double> ind(a.tau);
    std::vector<double> ref(a.in->tau0, a.in->tau0 + a.J);
    const int flag = hwarpinv(a.pts.data(), ind.data(), ref.data(), a.in->rng, a.star.data(), a.nr, a.J, out);
    if (flag != 0 || !a.exact) return flag;
    const warpmc::WarpTable table(ref.data(), a.in->rng[0], a.in->rng[1], a.J);
    const warpmc::WarpNodes nodes(table, ind.data());
    if (!nodes.finite()) return 0;  // a jump: the table's points stay
    std::vector<double> hg(sz(warpmc::kWarpGridSize));
    table.tabulate(ind.data(), hg.data());
    std::vector<int> D(sz(a.nr));
    const warpmc::WarpLookup lookup(hg.data());
    for (int j = 0; j < a.nr; ++j) D[sz(j)] = lookup.index(a.pts[sz(j)]);
    warpmc::warp_inverse_exact(table, nodes, a.pts.data(), D.data(), a.nr, a.star.data());
    return 0;
}

void design(Axis& a, LineSink& out)
{
    warpmc::bspl2(a.star.data(), a.in->order, a.knots.data(), 0, a.B.data(), a.nr, a.in->nknots + 2, out);
}

// mu = B (MX + Cx scores(1..K)): the component sum first, then the mean added.
void mean_curve(Axis& a, const double* scores)
{
    std::vector<double> g(sz(a.Q));
    for (int j = 0; j < a.Q; ++j) {
        double s = 0.0;
        for (int k = 0; k < a.K; ++k) s = s + a.in->comps[at(j, k, a.Q)] * scores[k];
        g[sz(j)] = s;
        g[sz(j)] = g[sz(j)] + a.in->mean[j];
    }
    for (int j = 0; j < a.nr; ++j) {
        double s = 0.0;
        for (int c = 0; c < a.Q; ++c) s = s + a.B[at(j, c, a.nr)] * g[sz(c)];
        a.mu[sz(j)] = s;
    }
}

// mu = B MX: the base model has no amplitude components.
void base_mean_curve(Axis& a)
{
    for (int j = 0; j < a.nr; ++j) {
        double s = 0.0;
        for (int c = 0; c < a.Q; ++c) s = s + a.B[at(j, c, a.nr)] * a.in->mean[c];
        a.mu[sz(j)] = s;
    }
}

double rss(const Axis& a, int i)
{
    double s = 0.0;
    for (int j = 0; j < a.nr; ++j) {
        const double r = a.vals[at(i, j, a.N)] - a.mu[sz(j)];
        s = s + r * r;
    }
    return s;
}

// The per-curve partial sums of the full and base models, and where the
// likelihood and the effect sums accumulate.
struct Partial {
    std::vector<double> P1, P2, P3, P4, P5, P6, P7, P8, P9, P10, P11, P12, P13, P14;
    double* lik = nullptr;  // N
    double* Ew = nullptr;   // N x pe
    double* Ev = nullptr;   // N x pw
};

// The per-curve moments of compv, and where its likelihood accumulates.
struct Moments {
    double* lik = nullptr;  // N
    double* ZZ = nullptr;   // pe x pe x N
    double* WZ = nullptr;   // pw x pe x N
};

class Literal {
public:
    Literal(Kind kind, const CurveModel& model, LineSink& out, bool exact_inverse)
        : kind_(kind), model_(model), out_(out), N_(model.N), M_(model.M),
          x_(make_axis(model.x, model.N, kind != Kind::Base)), y_(make_axis(model.y, model.N, kind != Kind::Base))
    {
        pe_ = x_.K + x_.J;
        pw_ = y_.K + y_.J;
        x_.exact = y_.exact = exact_inverse;
    }

    int sums(const warpmc::PriorDraws& prior, const warpmc::SumsOutputs& out);
    int moments(const double* Zmc, const double* Wmc, double* ZZmc, double* WZmc);

private:
    int setup();
    void weight_constants();
    void make_draw(int m);
    int draw_stage(LineSink& out);
    double log_weight(double rssX, double rssY) const;
    double first_pass_weight(int i, double rssX, double rssY);
    Fate fate(int i, double lik) const;
    void prepare_moments();

    Partial partial(double* lik, double* Ew, double* Ev) const;
    void add_sums(int i, double omega, double rssX, double rssY, Partial& P) const;
    void add_axis(const Axis& a, const double* scores, int i, double omega, double rssA, std::vector<double>& PBB,
                  std::vector<double>& PBR, std::vector<double>& PRSS, std::vector<double>& PBBZ,
                  std::vector<double>& PBRZ) const;
    void add_moments(int i, double omega, Moments& P) const;
    void finish_sums(const std::vector<Fate>& fates, const Partial& first, const Partial& second,
                     const warpmc::SumsOutputs& out) const;

    Kind kind_;
    const CurveModel& model_;
    LineSink& out_;
    int N_, M_, pe_ = 0, pw_ = 0;
    Axis x_, y_;
    std::vector<double> muw_, muv_;

    // The draws: from the prior (full and base models) or as they stand.
    const warpmc::PriorDraws* prior_ = nullptr;
    const double* Zmc_ = nullptr;
    const double* Wmc_ = nullptr;

    // The current draw.
    std::vector<double> w_, v_, d_;
    std::vector<double> Dww_, Dvw_;

    // The constants of the weights.
    double rx_ = 0, ry_ = 0, cX_ = 0, cY_ = 0;
    double invS2X_ = 0, invS2Y_ = 0, invcX_ = 0, invcY_ = 0, invM_ = 0;
    bool constants_normal_ = false;

    // Per curve, from the first pass.
    std::vector<char> out_of_range_, nan_rss_;
    std::vector<double> lwmax_;
};

int Literal::setup()
{
    if (reference_coordinates(x_, out_) != 0) return 1;
    if (reference_coordinates(y_, out_) != 0) return 1;
    muw_.assign(sz(pe_), 0.0);
    muv_.assign(sz(pw_), 0.0);
    for (int j = 0; j < pe_ - x_.K; ++j) muw_[sz(x_.K + j)] = x_.phi0[sz(j)];
    for (int j = 0; j < pw_ - y_.K; ++j) muv_[sz(y_.K + j)] = y_.phi0[sz(j)];
    knots_and_grid(x_);
    knots_and_grid(y_);
    w_.assign(sz(pe_), 0.0);
    v_.assign(sz(pw_), 0.0);
    d_.assign(sz(pe_), 0.0);
    weight_constants();
    out_of_range_.assign(sz(N_), 0);
    nan_rss_.assign(sz(N_), 0);
    lwmax_.assign(sz(N_), kMinusInf);
    return 0;
}

// cX = (sqrt(S2X 6.283185308))^nSr is the power as the host's own x^n gives
// it: the correctly rounded result of the exact power, not a product of nSr
// roundings.
void Literal::weight_constants()
{
    rx_ = std::sqrt(model_.x.s2 * kTwoPi10);
    ry_ = std::sqrt(model_.y.s2 * kTwoPi10);
    cX_ = std::pow(rx_, static_cast<double>(x_.nr));
    cY_ = std::pow(ry_, static_cast<double>(y_.nr));
    invS2X_ = 1.0 / model_.x.s2;
    invS2Y_ = 1.0 / model_.y.s2;
    invcX_ = 1.0 / cX_;
    invcY_ = 1.0 / cY_;
    invM_ = 1.0 / static_cast<double>(M_);
    constants_normal_ = normal(cX_) && normal(cY_) && normal(invcX_) && normal(invcY_);
}

void Literal::make_draw(int m)
{
    if (kind_ == Kind::PerCurve) {
        for (int r = 0; r < pe_; ++r) w_[sz(r)] = Zmc_[at(r, m, pe_)];
        for (int r = 0; r < pw_; ++r) v_[sz(r)] = Wmc_[at(r, m, pw_)];
        for (int r = 0; r < pe_; ++r) d_[sz(r)] = w_[sz(r)] - muw_[sz(r)];
        return;
    }
    // w = muw + (sqSw Emc0(:, m))
    for (int r = 0; r < pe_; ++r) {
        double s = 0.0;
        for (int c = 0; c < pe_; ++c) s = s + prior_->sqSw[at(r, c, pe_)] * prior_->Emc0[at(c, m, pe_)];
        w_[sz(r)] = muw_[sz(r)] + s;
    }
    // e = sqSe Wmc0(:, m)
    std::vector<double> e(sz(pw_));
    for (int r = 0; r < pw_; ++r) {
        double s = 0.0;
        for (int c = 0; c < pw_; ++c) s = s + prior_->sqSe[at(r, c, pw_)] * prior_->Wmc0[at(c, m, pw_)];
        e[sz(r)] = s;
    }
    // d = w - muw; t = A d; v = (t + muv) + e
    for (int r = 0; r < pe_; ++r) d_[sz(r)] = w_[sz(r)] - muw_[sz(r)];
    for (int k = 0; k < pw_; ++k) {
        double t = 0.0;
        for (int c = 0; c < pe_; ++c) t = t + prior_->A[at(k, c, pw_)] * d_[sz(c)];
        v_[sz(k)] = (t + muv_[sz(k)]) + e[sz(k)];
    }
}

// Knots, warped grids, designs and mean curves of the current draw, with the
// calls in the order their lines must appear.
int Literal::draw_stage(LineSink& out)
{
    if (draw_knots(x_, w_.data(), out) != 0) return 1;
    if (draw_knots(y_, v_.data(), out) != 0) return 1;
    if (warp_grid(x_, out) != 0) return 1;
    if (warp_grid(y_, out) != 0) return 1;
    design(x_, out);
    design(y_, out);
    if (kind_ == Kind::Base) {
        base_mean_curve(x_);
        base_mean_curve(y_);
    } else {
        mean_curve(x_, w_.data());
        mean_curve(y_, v_.data());
    }
    return 0;
}

// -(rssX 0.5 / S2X) - nSr log(sqrt(S2X 6.283185308)) - (the same for Y), where
// a variance so large that S2X 6.283185308 overflows has the log of the root
// as (log(S2X) + log(6.283185308)) / 2.
double Literal::log_weight(double rssX, double rssY) const
{
    auto log_root = [](double s2, double root) {
        return std::isfinite(root) ? std::log(root) : 0.5 * (std::log(s2) + std::log(kTwoPi10));
    };
    return -(rssX * 0.5 / model_.x.s2) - static_cast<double>(x_.nr) * log_root(model_.x.s2, rx_) -
           (rssY * 0.5 / model_.y.s2) - static_cast<double>(y_.nr) * log_root(model_.y.s2, ry_);
}

// The linear-scale weight of the current draw for curve i; records whether its
// arithmetic stayed in the normal range and the largest log-weight.
double Literal::first_pass_weight(int i, double rssX, double rssY)
{
    const double eX = std::exp(-(rssX * 0.5 * invS2X_));
    const double eY = std::exp(-(rssY * 0.5 * invS2Y_));
    const double lX = eX * invcX_;
    const double lY = eY * invcY_;
    const double omega = lY * lX;
    if (!(zero_or_normal(eX) && zero_or_normal(eY) && zero_or_normal(lX) && zero_or_normal(lY) &&
          zero_or_normal(omega)))
        out_of_range_[sz(i)] = 1;
    if (std::isnan(rssX) || std::isnan(rssY)) nan_rss_[sz(i)] = 1;
    const double lw = log_weight(rssX, rssY);
    if (lw > lwmax_[sz(i)]) lwmax_[sz(i)] = lw;
    return omega;
}

// Linear when its residual sums held a NaN (it propagates as it comes) or when
// all its linear arithmetic stayed normal and its likelihood is a positive
// normal double; left out when every log-weight is -inf; rescaled otherwise.
Fate Literal::fate(int i, double lik) const
{
    if (nan_rss_[sz(i)]) return Fate::Linear;
    if (constants_normal_ && !out_of_range_[sz(i)] && lik > 0.0 && normal(lik)) return Fate::Linear;
    if (lwmax_[sz(i)] == kMinusInf) return Fate::LeftOut;
    return Fate::Rescaled;
}

double rescaled_likelihood(double lwmax, double norm)
{
    const double lik = std::exp(lwmax + std::log(norm));
    return lik == 0.0 ? kLikFloor : lik;
}

Partial Literal::partial(double* lik, double* Ew, double* Ev) const
{
    const std::size_t N = sz(N_), pe = sz(pe_), pw = sz(pw_);
    const std::size_t QX = sz(x_.Q), QT = sz(y_.Q), KX = sz(x_.K), KY = sz(y_.K);
    Partial P;
    P.P1.assign(pe * pe * N, 0.0);
    P.P2.assign(N, 0.0);
    P.P3.assign(pw * N, 0.0);
    P.P4.assign(pw * pe * N, 0.0);
    P.P5.assign(QX * QX * N, 0.0);
    P.P6.assign(QX * N, 0.0);
    P.P7.assign(N, 0.0);
    P.P8.assign(QX * QX * KX * N, 0.0);
    P.P9.assign(QX * KX * N, 0.0);
    P.P10.assign(QT * QT * N, 0.0);
    P.P11.assign(QT * N, 0.0);
    P.P12.assign(N, 0.0);
    P.P13.assign(QT * QT * KY * N, 0.0);
    P.P14.assign(QT * KY * N, 0.0);
    P.lik = lik;
    P.Ew = Ew;
    P.Ev = Ev;
    return P;
}

// The design cross-product, the residual projection, the residual sum and
// the component sums of one axis for curve i.
void Literal::add_axis(const Axis& a, const double* scores, int i, double omega, double rssA,
                       std::vector<double>& PBB, std::vector<double>& PBR, std::vector<double>& PRSS,
                       std::vector<double>& PBBZ, std::vector<double>& PBRZ) const
{
    const int Q = a.Q, K = a.K, n = a.nr;
    const double iM = invM_;
    std::vector<double> xi(sz(n));  // row i of the kept curves, as a column
    for (int j = 0; j < n; ++j) xi[sz(j)] = a.vals[at(i, j, a.N)];

    // G = B' B
    std::vector<double> G(sz(Q) * sz(Q));
    for (int c = 0; c < Q; ++c) {
        for (int r = 0; r < Q; ++r) {
            double s = 0.0;
            for (int j = 0; j < n; ++j) s = s + a.B[at(j, r, n)] * a.B[at(j, c, n)];
            G[at(r, c, Q)] = s;
        }
    }
    for (int e = 0; e < Q * Q; ++e) {
        double& p = PBB[sz(e) + sz(Q) * sz(Q) * sz(i)];
        p = p + (omega * G[sz(e)]) * iM;
    }

    // The residual projection b = B' res.
    auto project = [&](const std::vector<double>& coef, std::vector<double>& b) {
        std::vector<double> f(sz(n)), res(sz(n));
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int c = 0; c < Q; ++c) s = s + a.B[at(j, c, n)] * coef[sz(c)];
            f[sz(j)] = s;
        }
        for (int j = 0; j < n; ++j) res[sz(j)] = xi[sz(j)] - f[sz(j)];
        for (int c = 0; c < Q; ++c) {
            double s = 0.0;
            for (int j = 0; j < n; ++j) s = s + a.B[at(j, c, n)] * res[sz(j)];
            b[sz(c)] = s;
        }
    };

    std::vector<double> u(sz(Q)), b(sz(Q));
    if (kind_ == Kind::Base) {
        // b = B' x_i: nothing is subtracted.
        for (int c = 0; c < Q; ++c) {
            double s = 0.0;
            for (int j = 0; j < n; ++j) s = s + a.B[at(j, c, n)] * xi[sz(j)];
            b[sz(c)] = s;
        }
    } else {
        // u = C scores(1..K); b = B' (x_i - B u).
        for (int j = 0; j < Q; ++j) {
            double s = 0.0;
            for (int k = 0; k < K; ++k) s = s + a.in->comps[at(j, k, Q)] * scores[k];
            u[sz(j)] = s;
        }
        project(u, b);
    }
    for (int c = 0; c < Q; ++c) {
        double& p = PBR[at(c, i, Q)];
        p = p + (omega * b[sz(c)]) * iM;
    }

    PRSS[sz(i)] = PRSS[sz(i)] + (omega * rssA) * iM;

    for (int k = 0; k < K; ++k) {
        const double z = scores[k];
        for (int e = 0; e < Q * Q; ++e) {
            double& p = PBBZ[sz(e) + sz(Q) * sz(Q) * (sz(k) + sz(K) * sz(i))];
            p = p + (((z * z) * G[sz(e)]) * omega) * iM;
        }
        // The draw's coefficients without the k-th component.
        std::vector<double> h(sz(Q));
        for (int j = 0; j < Q; ++j) h[sz(j)] = (u[sz(j)] + a.in->mean[j]) - z * a.in->comps[at(j, k, Q)];
        project(h, b);
        for (int c = 0; c < Q; ++c) {
            double& p = PBRZ[at3(c, k, i, Q, K)];
            p = p + ((z * b[sz(c)]) * omega) * iM;
        }
    }
}

void Literal::add_sums(int i, double omega, double rssX, double rssY, Partial& P) const
{
    const double iM = invM_;
    P.lik[i] = omega * iM + P.lik[i];

    for (int c = 0; c < pe_; ++c) {
        for (int r = 0; r < pe_; ++r) {
            double& p = P.P1[at3(r, c, i, pe_, pe_)];
            p = p + (omega * (d_[sz(r)] * d_[sz(c)])) * iM;
        }
    }

    if (kind_ == Kind::Full) {
        // qf = d' (invSw d)
        std::vector<double> s(sz(pe_));
        for (int r = 0; r < pe_; ++r) {
            double acc = 0.0;
            for (int k = 0; k < pe_; ++k) acc = acc + prior_->invSw[at(r, k, pe_)] * d_[sz(k)];
            s[sz(r)] = acc;
        }
        double qf = 0.0;
        for (int k = 0; k < pe_; ++k) qf = qf + d_[sz(k)] * s[sz(k)];
        P.P2[sz(i)] = P.P2[sz(i)] + (omega * qf) * iM;
    }

    // The residual effect r = (v - muv) - A d.
    for (int k = 0; k < pw_; ++k) {
        double t = 0.0;
        for (int c = 0; c < pe_; ++c) t = t + prior_->A[at(k, c, pw_)] * d_[sz(c)];
        const double rk = (v_[sz(k)] - muv_[sz(k)]) - t;
        double& p = P.P3[at(k, i, pw_)];
        p = p + ((rk * rk) * omega) * iM;
    }

    for (int r = 0; r < pe_; ++r) {
        for (int c = 0; c < pw_; ++c) {
            double& p = P.P4[at3(c, r, i, pw_, pe_)];
            p = p + (omega * (d_[sz(r)] * (v_[sz(c)] - muv_[sz(c)]))) * iM;
        }
    }

    add_axis(x_, w_.data(), i, omega, rssX, P.P5, P.P6, P.P7, P.P8, P.P9);
    add_axis(y_, v_.data(), i, omega, rssY, P.P10, P.P11, P.P12, P.P13, P.P14);

    for (int r = 0; r < pe_; ++r) P.Ew[at(i, r, N_)] = P.Ew[at(i, r, N_)] + (omega * w_[sz(r)]) * iM;
    for (int c = 0; c < pw_; ++c) P.Ev[at(i, c, N_)] = P.Ev[at(i, c, N_)] + (omega * v_[sz(c)]) * iM;
}

void Literal::prepare_moments()
{
    Dww_.assign(sz(pe_) * sz(pe_), 0.0);
    Dvw_.assign(sz(pw_) * sz(pe_), 0.0);
    for (int b = 0; b < pe_; ++b) {
        for (int a = 0; a < pe_; ++a) Dww_[at(a, b, pe_)] = (w_[sz(a)] - muw_[sz(a)]) * (w_[sz(b)] - muw_[sz(b)]);
        for (int a = 0; a < pw_; ++a) Dvw_[at(a, b, pw_)] = (v_[sz(a)] - muv_[sz(a)]) * (w_[sz(b)] - muw_[sz(b)]);
    }
}

void Literal::add_moments(int i, double omega, Moments& P) const
{
    const double iM = invM_;
    P.lik[i] = omega * iM + P.lik[i];
    for (int b = 0; b < pe_; ++b) {
        for (int a = 0; a < pe_; ++a) {
            double& z = P.ZZ[at3(a, b, i, pe_, pe_)];
            z = z + (omega * Dww_[at(a, b, pe_)]) * iM;
        }
        for (int a = 0; a < pw_; ++a) {
            double& z = P.WZ[at3(a, b, i, pw_, pe_)];
            z = z + (omega * Dvw_[at(a, b, pw_)]) * iM;
        }
    }
}

// Each curve's partial sums divided by its likelihood and added over the
// curves in curve order; Ew and Ev rows scaled.
void Literal::finish_sums(const std::vector<Fate>& fates, const Partial& first, const Partial& second,
                          const warpmc::SumsOutputs& out) const
{
    const std::size_t pe = sz(pe_), pw = sz(pw_), QX = sz(x_.Q), QT = sz(y_.Q), KX = sz(x_.K), KY = sz(y_.K);
    const bool full = kind_ == Kind::Full;
    auto zero = [](double* p, std::size_t n) {
        for (std::size_t e = 0; e < n; ++e) p[e] = 0.0;
    };
    zero(out.SumWW, pe * pe);
    if (full) zero(out.SumQW, 1);
    zero(out.SumEE, pw);
    zero(out.SumVW, pw * pe);
    zero(out.SumBBx, QX * QX);
    zero(out.SumBRx, QX);
    zero(out.SumRSSx, 1);
    zero(out.SumBBy, QT * QT);
    zero(out.SumBRy, QT);
    zero(out.SumRSSy, 1);
    if (full) {
        zero(out.SumBBZx, QX * QX * KX);
        zero(out.SumBRZx, QX * KX);
        zero(out.SumBBZy, QT * QT * KY);
        zero(out.SumBRZy, QT * KY);
    }
    // R P + Sum, element by element, for the curve's slice of P.
    auto add = [](double* sum, const std::vector<double>& P, std::size_t slice, int i, double R) {
        for (std::size_t e = 0; e < slice; ++e) sum[e] = R * P[e + slice * sz(i)] + sum[e];
    };
    for (int i = 0; i < N_; ++i) {
        const Fate f = fates[sz(i)];
        if (f == Fate::LeftOut) {
            out.Lik[i] = kLikFloor;
            for (int r = 0; r < pe_; ++r) out.Ew[at(i, r, N_)] = 0.0;
            for (int c = 0; c < pw_; ++c) out.Ev[at(i, c, N_)] = 0.0;
            continue;
        }
        const Partial& P = f == Fate::Rescaled ? second : first;
        const double L = P.lik[i];
        if (L <= 0.0) {
            out.Lik[i] = kLikFloor;
            continue;
        }
        const double R = 1.0 / L;
        if (full) *out.SumQW = P.P2[sz(i)] / L + *out.SumQW;
        add(out.SumWW, P.P1, pe * pe, i, R);
        add(out.SumEE, P.P3, pw, i, R);
        add(out.SumVW, P.P4, pw * pe, i, R);
        add(out.SumBBx, P.P5, QX * QX, i, R);
        *out.SumRSSx = P.P7[sz(i)] / L + *out.SumRSSx;
        add(out.SumBRx, P.P6, QX, i, R);
        if (full) {
            add(out.SumBBZx, P.P8, QX * QX * KX, i, R);
            add(out.SumBRZx, P.P9, QX * KX, i, R);
        }
        add(out.SumBBy, P.P10, QT * QT, i, R);
        *out.SumRSSy = P.P12[sz(i)] / L + *out.SumRSSy;
        add(out.SumBRy, P.P11, QT, i, R);
        if (full) {
            add(out.SumBBZy, P.P13, QT * QT * KY, i, R);
            add(out.SumBRZy, P.P14, QT * KY, i, R);
        }
        for (int r = 0; r < pe_; ++r) out.Ew[at(i, r, N_)] = R * P.Ew[at(i, r, N_)];
        for (int c = 0; c < pw_; ++c) out.Ev[at(i, c, N_)] = R * P.Ev[at(i, c, N_)];
        out.Lik[i] = f == Fate::Rescaled ? rescaled_likelihood(lwmax_[sz(i)], L) : L;
    }
}

int Literal::sums(const warpmc::PriorDraws& prior, const warpmc::SumsOutputs& out)
{
    prior_ = &prior;
    if (setup() != 0) return warpmc::kCoreFailed;

    // First pass: Lik, Ew and Ev accumulate in the outputs.
    Partial first = partial(out.Lik, out.Ew, out.Ev);
    for (int m = 0; m < M_; ++m) {
        make_draw(m);
        if (draw_stage(out_) != 0) return warpmc::kCoreFailed;
        for (int i = 0; i < N_; ++i) {
            const double rssX = rss(x_, i), rssY = rss(y_, i);
            const double omega = first_pass_weight(i, rssX, rssY);
            add_sums(i, omega, rssX, rssY, first);
        }
    }

    std::vector<Fate> fates(sz(N_));
    bool any_rescaled = false;
    for (int i = 0; i < N_; ++i) {
        fates[sz(i)] = fate(i, out.Lik[i]);
        any_rescaled = any_rescaled || fates[sz(i)] == Fate::Rescaled;
    }

    // Second pass, silent, for the rescaled curves: weights exp(lw - max lw).
    std::vector<double> lik2(sz(N_), 0.0), Ew2(sz(N_) * sz(pe_), 0.0), Ev2(sz(N_) * sz(pw_), 0.0);
    Partial second = partial(lik2.data(), Ew2.data(), Ev2.data());
    if (any_rescaled) {
        warpmc::NullSink silent;
        for (int m = 0; m < M_; ++m) {
            make_draw(m);
            draw_stage(silent);
            for (int i = 0; i < N_; ++i) {
                if (fates[sz(i)] != Fate::Rescaled) continue;
                const double rssX = rss(x_, i), rssY = rss(y_, i);
                const double omega = std::exp(log_weight(rssX, rssY) - lwmax_[sz(i)]);
                add_sums(i, omega, rssX, rssY, second);
            }
        }
    }
    finish_sums(fates, first, second, out);
    return warpmc::kCoreOk;
}

int Literal::moments(const double* Zmc, const double* Wmc, double* ZZmc, double* WZmc)
{
    Zmc_ = Zmc;
    Wmc_ = Wmc;
    if (setup() != 0) return warpmc::kCoreFailed;
    const std::size_t zz = sz(pe_) * sz(pe_), wz = sz(pw_) * sz(pe_);

    std::vector<double> lik(sz(N_), 0.0);
    Moments first{lik.data(), ZZmc, WZmc};
    for (int m = 0; m < M_; ++m) {
        make_draw(m);
        if (draw_stage(out_) != 0) return warpmc::kCoreFailed;
        prepare_moments();
        for (int i = 0; i < N_; ++i) {
            const double omega = first_pass_weight(i, rss(x_, i), rss(y_, i));
            add_moments(i, omega, first);
        }
    }

    std::vector<Fate> fates(sz(N_));
    bool any_rescaled = false;
    for (int i = 0; i < N_; ++i) {
        fates[sz(i)] = fate(i, lik[sz(i)]);
        any_rescaled = any_rescaled || fates[sz(i)] == Fate::Rescaled;
    }
    std::vector<double> lik2(sz(N_), 0.0), ZZ2(zz * sz(N_), 0.0), WZ2(wz * sz(N_), 0.0);
    Moments second{lik2.data(), ZZ2.data(), WZ2.data()};
    if (any_rescaled) {
        warpmc::NullSink silent;
        for (int m = 0; m < M_; ++m) {
            make_draw(m);
            draw_stage(silent);
            prepare_moments();
            for (int i = 0; i < N_; ++i) {
                if (fates[sz(i)] != Fate::Rescaled) continue;
                const double omega = std::exp(log_weight(rss(x_, i), rss(y_, i)) - lwmax_[sz(i)]);
                add_moments(i, omega, second);
            }
        }
    }

    for (int i = 0; i < N_; ++i) {
        double* ZZ = ZZmc + zz * sz(i);
        double* WZ = WZmc + wz * sz(i);
        const Fate f = fates[sz(i)];
        const double L = f == Fate::Rescaled ? lik2[sz(i)] : lik[sz(i)];
        if (f == Fate::LeftOut || L <= 0.0) {
            for (std::size_t e = 0; e < zz; ++e) ZZ[e] = 0.0;
            for (std::size_t e = 0; e < wz; ++e) WZ[e] = 0.0;
            continue;
        }
        const double r = 1.0 / L;
        const double* fromZZ = f == Fate::Rescaled ? ZZ2.data() + zz * sz(i) : ZZ;
        const double* fromWZ = f == Fate::Rescaled ? WZ2.data() + wz * sz(i) : WZ;
        for (std::size_t e = 0; e < zz; ++e) ZZ[e] = r * fromZZ[e];
        for (std::size_t e = 0; e < wz; ++e) WZ[e] = r * fromWZ[e];
    }
    return warpmc::kCoreOk;
}

LineSink& sink_of(const warpmc::RunOptions& options, warpmc::StdoutSink& fallback)
{
    return options.out ? *options.out : fallback;
}

}  // namespace

int compsums(const CurveModel& model, const warpmc::PriorDraws& prior, const warpmc::SumsOutputs& out,
             const warpmc::RunOptions& options)
{
    warpmc::StdoutSink stdout_sink;
    Literal core(Kind::Full, model, sink_of(options, stdout_sink), options.inverse == warpmc::InverseMode::Exact);
    return core.sums(prior, out);
}

int compsums0(const CurveModel& model, const warpmc::PriorDraws& prior, const warpmc::SumsOutputs& out,
              const warpmc::RunOptions& options)
{
    warpmc::StdoutSink stdout_sink;
    Literal core(Kind::Base, model, sink_of(options, stdout_sink), options.inverse == warpmc::InverseMode::Exact);
    return core.sums(prior, out);
}

int compv(const CurveModel& model, const double* Zmc, const double* Wmc, double* ZZmc, double* WZmc,
          const warpmc::RunOptions& options)
{
    warpmc::StdoutSink stdout_sink;
    Literal core(Kind::PerCurve, model, sink_of(options, stdout_sink), options.inverse == warpmc::InverseMode::Exact);
    return core.moments(Zmc, Wmc, ZZmc, WZmc);
}

}  // namespace literal
