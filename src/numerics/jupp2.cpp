#include "numerics/jupp2.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace warpmc {
namespace {

std::string_view without_trailing_blanks(std::string_view text)
{
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Coordinate of the knot b between its neighbours a and c. The cases are told
// apart on the knot values themselves, not on computed differences.
double jupp_coordinate(double a, double b, double c)
{
    if (c > b) {
        if (b > a) return std::log((c - b) / (b - a));
        if (b == a) return kJuppLogInf;
        return 0.0;  // negative (or undefined) left spacing
    }
    if (c == b && b > a) return -kJuppLogInf;
    return 0.0;
}

int direct(const double* xin, double lo, double hi, double* yout, int nrow, int ncol,
           LineSink& out)
{
    const std::ptrdiff_t rows = nrow;
    std::vector<double> vv(static_cast<std::size_t>(ncol) + 2);
    int ierr = 0;
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
        vv[0] = lo;
        for (int j = 0; j < ncol; ++j) vv[j + 1] = xin[i + j * rows];
        vv[static_cast<std::size_t>(ncol) + 1] = hi;

        bool decreases = false;
        for (int j = 0; j <= ncol; ++j) decreases = decreases || vv[j] > vv[j + 1];
        if (decreases) {
            ierr = 1;
            out.line(" Knot sequence is not nondecreasing in JUPP");
        }
        for (int j = 0; j < ncol; ++j) yout[i + j * rows] = jupp_coordinate(vv[j], vv[j + 1], vv[j + 2]);
    }
    return ierr;
}

void inverse(const double* xin, double lo, double hi, double* yout, int nrow, int ncol)
{
    // Row by row, in place in yout and without scratch memory: the draws call
    // this once per draw and axis.
    const std::ptrdiff_t rows = nrow;
    const double width = hi - lo;
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
        const double* x = xin + i;
        double* y = yout + i;
        // y holds the spacing ratios e = exp(x) until the knots overwrite it.
        for (int c = 0; c < ncol; ++c) y[c * rows] = std::exp(x[c * rows]);

        // Normaliser z = 1 + e1 + e1 e2 + ... + e1...e_ncol, in nested (Horner) order.
        double z = 1.0;
        for (int c = ncol - 1; c >= 0; --c) z = z * y[c * rows] + 1.0;

        // Spacings d1 = (hi - lo) / z, d(r+1) = e(r) d(r); knot r = lo + (d1 +
        // ... + dr), each prefix summed in ascending order.
        double d = width / z;
        double s = 0.0;
        for (int r = 0; r < ncol; ++r) {
            const double e = y[r * rows];
            s = (r == 0) ? d : s + d;
            y[r * rows] = lo + s;
            d = e * d;
        }
    }
}

}  // namespace

int jupp2(const double* xin, double lo, double hi, std::string_view F, double* yout,
          int nrow, int ncol, LineSink& out)
{
    if (nrow < 0 || ncol < 0) return 1;
    const std::string_view direction = without_trailing_blanks(F);
    if (direction == "direct") return direct(xin, lo, hi, yout, nrow, ncol, out);
    if (direction == "inverse") {
        inverse(xin, lo, hi, yout, nrow, ncol);
        return 0;
    }
    out.line(" Wrong input F in Jupp function");
    return 1;
}

}  // namespace warpmc
