/*
 * Evaluates B-splines point by point and assembles them into a column-major design matrix. For
 * derivatives, bspl2 calls itself with order and derivative order both one lower until the latter
 * is 0, then differences the scaled columns on the way back.
 */
#include "numerics/bspl2.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace warpmc {

void bspline_augmented_knots(const double* brk, int nbrk, int ord, double* tt)
{
    const int copies = ord - 1;
    int p = 0;
    for (int k = 0; k < copies; ++k) tt[p++] = brk[0];
    for (int k = 0; k < nbrk; ++k) tt[p++] = brk[k];
    for (int k = 0; k < copies; ++k) tt[p++] = brk[nbrk - 1];
}

int bspline_row(double x, int ord, const double* tt, int L, double* b, double* dr, double* dl)
{
    // 1-based position of the last augmented knot <= x, over the whole sequence.
    int l = 0;
    // Relies on nondecreasing knots; equal knots resolve to the last copy. NaN fails every
    // comparison and leaves l at 0.
    for (int p = 1; p <= L; ++p)
        if (tt[p - 1] <= x) l = p;
    if (l == 0) return -1;
    // The last ord knots are equal, so this steps back to the knot before them: ord 4 on
    // breakpoints 0, 1, 2 has L = 9, giving l = 5 (knot 1) and first column 1.
    if (l == L) l = L - ord;

    b[0] = 1.0;
    // Each pass raises the order by one in place; saved carries part of each old value into the
    // next entry. For ord 2 on breakpoints 0, 1 at x = 0.25, dr is 0.75 and dl 0.25, so b becomes
    // 0.75, 0.25.
    for (int j = 1; j <= ord - 1; ++j) {
        dr[j - 1] = tt[l + j - 1] - x;
        dl[j - 1] = x - tt[l - j];
        double saved = 0.0;
        for (int r = 1; r <= j; ++r) {
            const double term = b[r - 1] / (dr[r - 1] + dl[j - r]);
            b[r - 1] = saved + dr[r - 1] * term;
            saved = dl[j - r] * term;
        }
        b[j] = saved;
    }
    return l - ord;
}

void bspl2_line(int nder, LineSink& out)
{
    // Every draw writes two of these lines: a sink that drops them is not
    // given the formatting to drop.
    if (!out.keeps_values()) return;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%12d", nder);
    out.value_line(std::string_view(text, static_cast<std::size_t>(n)));
}

namespace {

// The derivative of order nder >= ord is zero; only the lines of the nested
// calls remain to be written.
void lines_of_nested_calls(int nder, LineSink& out)
{
    for (int k = nder; k >= 0; --k) bspl2_line(k, out);
}

}  // namespace

void bspl2(const double* pts, int ord, const double* brk, int nder, double* bmat, int npts,
           int nbrk, LineSink& out)
{
    const std::ptrdiff_t rows = std::max(npts, 0);
    const std::ptrdiff_t cols = std::max(bspline_count(ord, nbrk), 0);
    const bool valid = ord >= 1 && nbrk >= 2 && nder >= 0 && nder < ord;
    if (!valid) {
        // For a negative nder the countdown would write nothing, so its one line is written
        // directly.
        if (nder >= 0) lines_of_nested_calls(nder, out);
        else bspl2_line(nder, out);
        std::fill(bmat, bmat + rows * cols, 0.0);
        return;
    }
    bspl2_line(nder, out);
    std::fill(bmat, bmat + rows * cols, 0.0);

    if (nder == 0) {
        const int L = nbrk + 2 * (ord - 1);
        std::vector<double> tt(static_cast<std::size_t>(L));
        std::vector<double> b(static_cast<std::size_t>(ord));
        std::vector<double> dr(static_cast<std::size_t>(ord));
        std::vector<double> dl(static_cast<std::size_t>(ord));
        bspline_augmented_knots(brk, nbrk, ord, tt.data());
        for (std::ptrdiff_t i = 0; i < rows; ++i) {
            const int first = bspline_row(pts[i], ord, tt.data(), L, b.data(), dr.data(), dl.data());
            if (first < 0) continue;
            for (int r = 0; r < ord; ++r) bmat[i + (first + r) * rows] = b[r];
        }
        return;
    }

    // Derivative: difference of the scaled columns of the order ord - 1 design.
    const int lower = ord - 1;
    // Since 1 <= nder < ord here, lower is at least 1 and the nested call's arguments are valid
    // too.
    std::vector<double> tt(static_cast<std::size_t>(nbrk + 2 * (lower - 1)));
    bspline_augmented_knots(brk, nbrk, lower, tt.data());
    const std::ptrdiff_t lcols = bspline_count(lower, nbrk);
    std::vector<double> yrec(static_cast<std::size_t>(rows * lcols));
    bspl2(pts, lower, brk, nder - 1, yrec.data(), npts, nbrk, out);

    std::vector<double> msp(yrec.size());
    for (std::ptrdiff_t i = 0; i < rows; ++i)
        for (std::ptrdiff_t c = 0; c < lcols; ++c)
            msp[i + c * rows] = (static_cast<double>(lower) / (tt[c + lower] - tt[c])) * yrec[i + c * rows];

    // The lower design has one column fewer, so the first and last columns get a single term.
    // Order 2 on breakpoints 0, 1: the lower column is 1, scaled by 1 / (1 - 0), giving -1 and 1.
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
        bmat[i] = -msp[i];
        for (std::ptrdiff_t c = 0; c + 1 < lcols; ++c)
            bmat[i + (c + 1) * rows] = msp[i + c * rows] - msp[i + (c + 1) * rows];
        bmat[i + (cols - 1) * rows] = msp[i + (lcols - 1) * rows];
    }
}

}  // namespace warpmc
