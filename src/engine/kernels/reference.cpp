/*
 * Computes each lane kernel with scalar loops, where element e of lane l sits at e * kLanes + l.
 * The forms for several draws call the one-draw form once per draw, so both share one order of
 * additions. The design kernels touch only a row's band entries and find the coefficient by adding
 * the band offset to the run's or row's first column. No state is kept between calls. The weighted
 * adds, scale_lanes and the G of gram_runs update what the caller left there, while the other
 * outputs are cleared or overwritten.
 */
#include "engine/kernels/reference.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace warpmc::reference {
namespace {

// Element e, lane l of a lane-interleaved array.
inline double& at(double* p, std::ptrdiff_t e, int l) { return p[e * kLanes + l]; }
inline double at(const double* p, std::ptrdiff_t e, int l) { return p[e * kLanes + l]; }

}  // namespace

void add_weighted(double* P, const double* a, int n, const double* omega, double invM)
{
    // The grouping fixes the rounding: omega times a, then invM, then the addition. Regrouping,
    // such as forming omega[l] * invM once, could change the last bits.
    for (int e = 0; e < n; ++e)
        for (int l = 0; l < kLanes; ++l) at(P, e, l) = at(P, e, l) + (omega[l] * a[e]) * invM;
}

void add_weighted_lanes(double* P, const double* a, int n, const double* omega, double invM)
{
    for (int e = 0; e < n; ++e)
        for (int l = 0; l < kLanes; ++l) at(P, e, l) = at(P, e, l) + (omega[l] * at(a, e, l)) * invM;
}

void add_scaled_weighted_lanes(double* P, double s, const double* a, int n, const double* omega, double invM)
{
    for (int e = 0; e < n; ++e)
        for (int l = 0; l < kLanes; ++l) at(P, e, l) = at(P, e, l) + ((s * at(a, e, l)) * omega[l]) * invM;
}

void add_weighted_draws(double* P, const double* const* a, int n, const double* const* omega, int g, double invM)
{
    // Each draw's term is added to P separately, because summing the terms first can round
    // differently. With P = 1 and two terms of 2^-53, adding in turn leaves 1, while adding their
    // sum gives 1 + 2^-52.
    for (int q = 0; q < g; ++q) add_weighted(P, a[q], n, omega[q], invM);
}

void add_weighted_lanes_draws(double* P, const double* const* a, int n, const double* const* omega, int g,
                              double invM)
{
    for (int q = 0; q < g; ++q) add_weighted_lanes(P, a[q], n, omega[q], invM);
}

void add_scaled_weighted_lanes_draws(double* P, const double* s, const double* const* a, int n,
                                     const double* const* omega, int g, double invM)
{
    for (int q = 0; q < g; ++q) add_scaled_weighted_lanes(P, s[q], a[q], n, omega[q], invM);
}

void scale_lanes(double* P, int n, const double* scale)
{
    for (int e = 0; e < n; ++e)
        for (int l = 0; l < kLanes; ++l) at(P, e, l) = at(P, e, l) * scale[l];
}

void lane_rss(const double* values, const double* mu, int n, double* rss)
{
    for (int l = 0; l < kLanes; ++l) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) {
            const double r = at(values, j, l) - mu[j];
            s = s + r * r;
        }
        rss[l] = s;
    }
}

void lane_rss_draws(const double* values, const double* const* mu, int g, int n, double* const* rss)
{
    for (int q = 0; q < g; ++q) lane_rss(values, mu[q], n, rss[q]);
}

void lane_rss_present(const double* values, const double* has, const double* mu, int n, double* rss)
{
    for (int l = 0; l < kLanes; ++l) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) {
            // The skip comes before the subtraction, so a NaN stored for an absent point never
            // reaches s. The comparison is numeric, so -0 also counts as absent.
            if (at(has, j, l) == 0.0) continue;
            const double r = at(values, j, l) - mu[j];
            s = s + r * r;
        }
        rss[l] = s;
    }
}

void lane_rss_present_draws(const double* values, const double* has, const double* const* mu, int g, int n,
                            double* const* rss)
{
    for (int q = 0; q < g; ++q) lane_rss_present(values, has, mu[q], n, rss[q]);
}

void project_residuals(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b)
{
    std::fill(b, b + static_cast<std::ptrdiff_t>(nf) * Q * kLanes, 0.0);
    for (int k = 0; k < nf; ++k) {
        const double* fk = f + static_cast<std::ptrdiff_t>(k) * band.n;
        double* bk = b + static_cast<std::ptrdiff_t>(k) * Q * kLanes;
        for (const DesignBand::Run& run : band.runs)
            for (int j = run.start; j < run.end; ++j)
                for (int o = 0; o < band.order; ++o)
                    for (int l = 0; l < kLanes; ++l) {
                        // With run.first = 3 and o = 2 this is coefficient 5 of subtrahend k.
                        // run.first + band.order must not exceed Q, or the sum would land in the
                        // next subtrahend's block.
                        double& c = at(bk, run.first + o, l);
                        c = c + band.values(j)[o] * (at(x, j, l) - fk[j]);
                    }
    }
}

void project_residuals_lane0(const DesignBand& band, const double* x, const double* f, int nf, int Q, double* b)
{
    // All lanes of x are read, so the unused ones must be readable too. Their results are then
    // assigned 0 rather than multiplied by it, so a NaN there does not survive.
    project_residuals(band, x, f, nf, Q, b);
    for (std::ptrdiff_t e = 0; e < static_cast<std::ptrdiff_t>(nf) * Q; ++e)
        for (int l = 1; l < kLanes; ++l) at(b, e, l) = 0.0;
}

// G accumulates across calls and must be cleared by the caller before the first, whereas f is
// overwritten at the points the runs cover. Since k runs to K inclusive, h and f hold K + 1
// blocks.
void gram_runs(const DesignBand& band, const double* h, int K, int Q, double* G, double* f)
{
    const int ord = band.order;
    for (const DesignBand::Run& run : band.runs)
        for (int j = run.start; j < run.end; ++j) {
            const double* B = band.values(j);
            for (int p = 0; p < ord; ++p)
                for (int q = p; q < ord; ++q) {
                    // Only the upper triangle is stored, by distance from the diagonal. With order
                    // 4, run.first = 2, p = 1 and q = 3, columns 3 and 5 meet at G[3 * 4 + 2] =
                    // G[14].
                    double& g = G[static_cast<std::ptrdiff_t>(run.first + p) * ord + (q - p)];
                    g = g + B[p] * B[q];
                }
            for (int k = 0; k <= K; ++k) {
                double sum = 0.0;
                for (int o = 0; o < ord; ++o) sum = sum + B[o] * h[static_cast<std::ptrdiff_t>(k) * Q + run.first + o];
                f[static_cast<std::ptrdiff_t>(k) * band.n + j] = sum;
            }
        }
}

namespace {

// A mask with every bit set is a NaN when read as a double, so the raw bits are tested. Only +0
// means absent; -0 has its sign bit set and counts as present.
bool has_point(double mask)
{
    unsigned long long bits;
    std::memcpy(&bits, &mask, sizeof bits);
    return bits != 0;
}

}  // namespace

void masked_rss(const int* kept, int n, const double* x, const double* mask, const double* mu, double* rss)
{
    for (int l = 0; l < kLanes; ++l) {
        double s = 0.0;
        for (int e = 0; e < n; ++e) {
            // x and mask are indexed by entry, mu by kept time: with kept = {4, 9}, entry 1 is
            // compared with mu[9].
            const double r = has_point(at(mask, e, l)) ? at(x, e, l) - mu[kept[e]] : 0.0;
            s = s + r * r;
        }
        rss[l] = s;
    }
}

void masked_terms(const int* kept, int n, const int* row_of_kept, const int* first, const double* values, int order,
                  const double* x, const double* mask, const double* f, int f_step, int nf, int Q, double* proj,
                  double* G)
{
    std::fill(proj, proj + static_cast<std::ptrdiff_t>(nf) * Q * kLanes, 0.0);
    std::fill(G, G + static_cast<std::ptrdiff_t>(Q) * order * kLanes, 0.0);
    for (int e = 0; e < n; ++e) {
        const int u = kept[e], R = row_of_kept[u], c0 = first[R];
        // An entry without a design row adds to neither proj nor G, though masked_rss still counts
        // its residual.
        if (c0 < 0) continue;
        const double* B = values + static_cast<std::ptrdiff_t>(R) * order;
        for (int l = 0; l < kLanes; ++l) {
            if (!has_point(at(mask, e, l))) continue;
            for (int k = 0; k < nf; ++k) {
                const double r = at(x, e, l) - f[static_cast<std::ptrdiff_t>(k) * f_step + u];
                for (int o = 0; o < order; ++o) {
                    double& c = at(proj, static_cast<std::ptrdiff_t>(k) * Q + c0 + o, l);
                    c = c + B[o] * r;
                }
            }
            for (int p = 0; p < order; ++p)
                for (int q = p; q < order; ++q) {
                    // Unlike in gram_runs, G has a lane dimension, because each curve has its own
                    // set of points and so its own products.
                    double& g = at(G, static_cast<std::ptrdiff_t>(c0 + p) * order + (q - p), l);
                    g = g + B[p] * B[q];
                }
        }
    }
}

void weighted_curve_sums(const double* wt, int rows, int nc, const double* panels, int np, double* out)
{
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < np; ++j) {
            double s = 0.0;
            // Points are grouped in panels of kLanes, each holding nc rows. With kLanes = 8, nc =
            // 3, j = 10 and k = 2, the value is point 2 of panel 1, at (1 * 3 + 2) * 8 + 2 = 42.
            for (int k = 0; k < nc; ++k)
                s = s + wt[weight_at(r, k, nc)] *
                            panels[(static_cast<std::ptrdiff_t>(j / kLanes) * nc + k) * kLanes + j % kLanes];
            out[static_cast<std::ptrdiff_t>(r) * np + j] = s;
        }
}

}  // namespace warpmc::reference
