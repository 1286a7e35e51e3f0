// Jupp transform of interior knot sequences on a fixed range [lo, hi].
//
// Jupp, D. L. B. (1978), "Approximation to data by splines with free knots",
// SIAM J. Numer. Anal. 15: the log ratios of successive knot spacings are
// unconstrained coordinates for strictly increasing knot sequences.
#pragma once

#include <string_view>

#include "io/line_sink.h"

namespace warpmc {

// The stand-ins for the logarithm of +infinity and of 0 in the direct map.
inline constexpr double kJuppLogInf = 1.7976931348623157e308;

// Maps nrow sequences of ncol values each, one per row of the column-major
// nrow x ncol array `xin`, into `yout` (same shape, distinct from `xin`).
//
// F = "direct": knots to coordinates. Row i, extended by lo in front and hi at
//   the back, gives coordinate j = ln(spacing right of knot j / spacing left of
//   it); a zero spacing on the left gives +kJuppLogInf, a zero spacing on the
//   right -kJuppLogInf, and a negative spacing 0. A row that decreases anywhere
//   (lo and hi included) writes " Knot sequence is not nondecreasing in JUPP"
//   and fails, but is transformed all the same.
// F = "inverse": coordinates to knots. The spacings are rebuilt from the
//   exponentials of the coordinates and scaled to fill [lo, hi] exactly.
// F is compared as a fixed-length text: trailing blanks do not count, case and
// leading blanks do. Any other F writes " Wrong input F in Jupp function",
// leaves `yout` untouched and fails.
//
// Returns 0 on success and 1 on failure.
int jupp2(const double* xin, double lo, double hi, std::string_view F, double* yout,
          int nrow, int ncol, LineSink& out);

}  // namespace warpmc
