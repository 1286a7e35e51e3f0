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
    const std::ptrdiff_t rows = nrow;
    const std::ptrdiff_t n = rows * ncol;
    // yout holds the spacing ratios e = exp(xin) until the knots overwrite it.
    for (std::ptrdiff_t k = 0; k < n; ++k) yout[k] = std::exp(xin[k]);

    // Normaliser z = 1 + e1 + e1 e2 + ... + e1...e_ncol, in nested (Horner) order.
    std::vector<double> z(static_cast<std::size_t>(nrow), 1.0);
    for (int c = ncol - 1; c >= 0; --c)
        for (std::ptrdiff_t i = 0; i < rows; ++i) z[i] = z[i] * yout[i + c * rows] + 1.0;

    // Spacings: d1 = (hi - lo) / z, d(r+1) = e(r) d(r).
    std::vector<double> d(static_cast<std::size_t>(n), 0.0);
    const double width = hi - lo;
    if (ncol > 0)
        for (std::ptrdiff_t i = 0; i < rows; ++i) d[i] = width / z[i];
    for (int r = 0; r + 1 < ncol; ++r)
        for (std::ptrdiff_t i = 0; i < rows; ++i) d[i + (r + 1) * rows] = yout[i + r * rows] * d[i + r * rows];

    // Knot r = lo + (d1 + ... + dr), each prefix summed in ascending order.
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
        double s = 0.0;
        for (int r = 0; r < ncol; ++r) {
            s = (r == 0) ? d[i] : s + d[i + r * rows];
            yout[i + r * rows] = lo + s;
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
