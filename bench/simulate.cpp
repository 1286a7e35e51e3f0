/*
 * Builds one synthetic benchmark problem from a workload and a seed: grids, mean and component
 * coefficients and diagonal prior matrices by formula, then noisy curve pairs, then the normal
 * draws. A single generator feeds curves and draws in sequence, so adding or reordering a random
 * call changes everything after it. Each curve pair goes from random effects to warped knots and
 * spline coefficients, and curves() then writes one row of X or Y. Matrices are stored by column,
 * and model() and prior() hand out pointers into the finished arrays.
 */
#include "simulate.h"

#include <cmath>
#include <random>

#include "numerics/bspl2.h"
#include "numerics/hwarpinv2.h"
#include "numerics/jupp2.h"

namespace warpmc::bench {
namespace {

// Both ends are included. One point gives just a, which avoids dividing by n - 1 = 0. Three points
// from -0.035 to 1.035 give -0.035, 0.5, 1.035.
std::vector<double> linspace(double a, double b, int n)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) v[k] = n == 1 ? a : a + (b - a) * k / (n - 1);
    return v;
}

// One curve family: its spline curve at the grid warped by knots tau.
void curves(const std::vector<double>& grid, double lo, double hi, int nk, int order, const std::vector<double>& coef,
            const std::vector<double>& tau0, const std::vector<double>& tau, double noise, std::mt19937_64& rng,
            double* row, int N)
{
    NullSink none;
    const int n = static_cast<int>(grid.size());
    std::vector<double> inside(grid), warped(grid.size());
    // Grid points outside [lo, hi] move to the nearer end before warping, so -0.035 is treated as
    // 0 and still gets a value and its noise.
    for (double& t : inside) t = std::min(std::max(t, lo), hi);
    const double range[2] = {lo, hi};
    hwarpinv2(inside.data(), tau.data(), tau0.data(), range, warped.data(), n, static_cast<int>(tau.size()), none);
    std::vector<double> brk(static_cast<std::size_t>(nk) + 2);
    // nk interior breakpoints plus both ends, evenly spaced: nk = 4 on [0, 1] gives 0, 0.2, 0.4,
    // 0.6, 0.8, 1. With order 4 the basis then has Q = 8 columns.
    for (int k = 0; k < nk + 2; ++k) brk[k] = lo + (hi - lo) * k / (nk + 1);
    const int Q = nk + order;
    std::vector<double> B(static_cast<std::size_t>(n) * Q);
    bspl2(warped.data(), order, brk.data(), 0, B.data(), n, nk + 2, none);
    std::normal_distribution<double> gauss;
    for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int c = 0; c < Q; ++c) s += B[j + static_cast<std::size_t>(c) * n] * coef[c];
        // row points at the curve's first element in an N-row matrix stored by column, so
        // consecutive grid points lie N apart.
        row[static_cast<std::size_t>(j) * N] = s + noise * gauss(rng);
    }
}

}  // namespace

// The views borrow this Problem's vectors, so it must outlive them and its arrays must not be
// resized meanwhile. Without components only K becomes 0; the Cx and Cy pointers are still set.
CurveModel Problem::model(bool components) const
{
    CurveModel m;
    m.N = w.N;
    m.M = w.M;
    m.x = {S.data(), w.nS, X.data(), RNGS.data(), w.NKS, w.ORS, MX.data(), Cx.data(), w.NKS + w.ORS,
           components ? w.KX : 0, S2X, TAUX0.data(), w.JX};
    m.y = {T.data(), w.nT, Y.data(), RNGT.data(), w.NKT, w.ORT, MY.data(), Cy.data(), w.NKT + w.ORT,
           components ? w.KY : 0, S2Y, TAUY0.data(), w.JY};
    return m;
}

PriorDraws Problem::prior() const
{
    PriorDraws p;
    p.Emc0 = Emc0.data();
    p.Wmc0 = Wmc0.data();
    p.A = A.data();
    p.sqSw = sqSw.data();
    p.invSw = invSw.data();
    p.sqSe = sqSe.data();
    return p;
}

Problem simulate(const Workload& w, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss;
    Problem p;
    p.w = w;
    // About 93% of each grid lies inside [0, 1].
    p.S = linspace(-0.035, 1.035, w.nS);
    p.T = linspace(-0.035, 1.035, w.nT);
    p.RNGS = {0.0, 1.0};
    p.RNGT = {0.0, 1.0};
    // Counts the grid points within the closed range [0, 1]. For 60 points the step is 1.07 / 59,
    // about 0.0181, so indices 2 to 57 count and nSr is 56.
    for (double s : p.S) p.nSr += (s >= 0 && s <= 1);
    for (double t : p.T) p.nTr += (t >= 0 && t <= 1);
    p.S2X = w.noise * w.noise;
    p.S2Y = w.noise * w.noise;

    const int QX = w.NKS + w.ORS, QT = w.NKT + w.ORT;
    p.MX.resize(QX);
    p.MY.resize(QT);
    for (int c = 0; c < QX; ++c) p.MX[c] = 2.0 * std::sin(6.0 * c / QX) + 1.0;
    for (int c = 0; c < QT; ++c) p.MY[c] = 1.5 * std::cos(5.0 * c / QT);
    p.Cx.resize(static_cast<std::size_t>(QX) * w.KX);
    p.Cy.resize(static_cast<std::size_t>(QT) * w.KY);
    for (int k = 0; k < w.KX; ++k)
        for (int c = 0; c < QX; ++c) p.Cx[c + static_cast<std::size_t>(k) * QX] = 0.5 * std::cos(3.14159 * (k + 1) * c / QX);
    for (int k = 0; k < w.KY; ++k)
        for (int c = 0; c < QT; ++c) p.Cy[c + static_cast<std::size_t>(k) * QT] = 0.5 * std::sin(3.14159 * (k + 1) * (c + 0.5) / QT);
    // Interior knots only, evenly spaced: JX = 3 gives 0.25, 0.5, 0.75.
    for (int j = 0; j < w.JX; ++j) p.TAUX0.push_back((j + 1.0) / (w.JX + 1));
    for (int j = 0; j < w.JY; ++j) p.TAUY0.push_back((j + 1.0) / (w.JY + 1));

    // Prior: amplitude scores with sd 0.5, warping coordinates with sd 0.15,
    // Y effects regressed on X effects with coefficient 0.4 on the diagonal.
    const int pe = w.KX + w.JX, pw = w.KY + w.JY;
    p.Sw.assign(static_cast<std::size_t>(pe) * pe, 0.0);
    p.sqSw = p.Sw;
    p.invSw = p.Sw;
    // Effects are ordered amplitude scores first, then warping coordinates. The matrices are
    // diagonal, so the root is just the sd: 0.5 gives variance 0.25 and inverse 4. The simulation
    // loops below read only these diagonals, so a full covariance would need them changed too.
    for (int k = 0; k < pe; ++k) {
        const double sd = k < w.KX ? 0.5 : 0.15;
        p.Sw[k + k * pe] = sd * sd;
        p.sqSw[k + k * pe] = sd;
        p.invSw[k + k * pe] = 1.0 / (sd * sd);
    }
    p.Se.assign(static_cast<std::size_t>(pw) * pw, 0.0);
    p.sqSe = p.Se;
    for (int k = 0; k < pw; ++k) {
        const double sd = k < w.KY ? 0.3 : 0.1;
        p.Se[k + k * pw] = sd * sd;
        p.sqSe[k + k * pw] = sd;
    }
    p.A.assign(static_cast<std::size_t>(pw) * pe, 0.0);
    // Pairs effects by position, so a Y score is regressed on an X score, and a warping coordinate
    // on a warping coordinate, only where KX equals KY.
    for (int k = 0; k < std::min(pe, pw); ++k) p.A[k + k * pw] = 0.4;

    std::vector<double> phiX0(w.JX), phiY0(w.JY);
    NullSink none;
    // The Jupp transform takes ordered knots to unconstrained coordinates. Random effects are
    // added there and mapped back with "inverse", so the perturbed knots keep their order.
    jupp2(p.TAUX0.data(), 0.0, 1.0, "direct", phiX0.data(), 1, w.JX, none);
    jupp2(p.TAUY0.data(), 0.0, 1.0, "direct", phiY0.data(), 1, w.JY, none);

    p.X.assign(static_cast<std::size_t>(w.N) * w.nS, 0.0);
    p.Y.assign(static_cast<std::size_t>(w.N) * w.nT, 0.0);
    for (int i = 0; i < w.N; ++i) {
        std::vector<double> d(pe), v(pw);
        for (int k = 0; k < pe; ++k) d[k] = p.sqSw[k + k * pe] * gauss(rng);
        for (int k = 0; k < pw; ++k) {
            double t = 0;
            for (int r = 0; r < pe; ++r) t += p.A[k + r * pw] * d[r];
            // v already contains the warping mean phiY0, whereas d is centred. That is why phiX0
            // is added when phix is formed below, but phiy is copied from v as it is.
            v[k] = t + p.sqSe[k + k * pw] * gauss(rng) + (k >= w.KY ? phiY0[k - w.KY] : 0.0);
        }
        std::vector<double> phix(w.JX), taux(w.JX), phiy(w.JY), tauy(w.JY);
        for (int j = 0; j < w.JX; ++j) phix[j] = phiX0[j] + d[w.KX + j];
        for (int j = 0; j < w.JY; ++j) phiy[j] = v[w.KY + j];
        jupp2(phix.data(), 0.0, 1.0, "inverse", taux.data(), 1, w.JX, none);
        jupp2(phiy.data(), 0.0, 1.0, "inverse", tauy.data(), 1, w.JY, none);
        // Each curve's coefficients start from the mean and gain every component times its score;
        // the scores are the first K effects.
        std::vector<double> cx(p.MX), cy(p.MY);
        for (int k = 0; k < w.KX; ++k)
            for (int c = 0; c < QX; ++c) cx[c] += p.Cx[c + static_cast<std::size_t>(k) * QX] * d[k];
        for (int k = 0; k < w.KY; ++k)
            for (int c = 0; c < QT; ++c) cy[c] += p.Cy[c + static_cast<std::size_t>(k) * QT] * v[k];
        curves(p.S, 0, 1, w.NKS, w.ORS, cx, p.TAUX0, taux, w.noise, rng, p.X.data() + i, w.N);
        curves(p.T, 0, 1, w.NKT, w.ORT, cy, p.TAUY0, tauy, w.noise, rng, p.Y.data() + i, w.N);
    }

    // Drawn after all the curves, so changing M alone leaves the simulated curves unchanged, while
    // changing N or a grid size shifts these draws.
    p.Emc0.resize(static_cast<std::size_t>(pe) * w.M);
    p.Wmc0.resize(static_cast<std::size_t>(pw) * w.M);
    for (double& e : p.Emc0) e = gauss(rng);
    for (double& e : p.Wmc0) e = gauss(rng);
    // Draws of the effects themselves: the prior draws, transformed.
    p.Zmc.resize(p.Emc0.size());
    p.Wmc.resize(p.Wmc0.size());
    for (int m = 0; m < w.M; ++m) {
        for (int k = 0; k < pe; ++k)
            p.Zmc[k + static_cast<std::size_t>(m) * pe] =
                (k >= w.KX ? phiX0[k - w.KX] : 0.0) + p.sqSw[k + k * pe] * p.Emc0[k + static_cast<std::size_t>(m) * pe];
        for (int k = 0; k < pw; ++k) {
            // The regression acts on the centred X effect sqSw * Emc0, not on Zmc, which also
            // carries the warping mean. For a score with Emc0 = 1 this adds 0.4 * 0.5 = 0.2.
            double t = 0;
            for (int r = 0; r < pe; ++r)
                t += p.A[k + r * pw] * p.sqSw[r + r * pe] * p.Emc0[r + static_cast<std::size_t>(m) * pe];
            p.Wmc[k + static_cast<std::size_t>(m) * pw] = (k >= w.KY ? phiY0[k - w.KY] : 0.0) + t +
                                                          p.sqSe[k + k * pw] * p.Wmc0[k + static_cast<std::size_t>(m) * pw];
        }
    }
    return p;
}

}  // namespace warpmc::bench
