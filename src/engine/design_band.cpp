#include "engine/design_band.h"

#include <algorithm>

#include "engine/aligned.h"
#include "engine/setup.h"

namespace warpmc {

void DesignBand::reserve(const AxisSetup& s)
{
    // A cache line more: the band is written by one thread and read by others.
    band.reserve(static_cast<std::size_t>(s.n_kept()) * s.rows.order + kDoublesPerLine);
    runs.reserve(static_cast<std::size_t>(s.n_kept()) + (kCacheLine + sizeof(Run) - 1) / sizeof(Run));
}

namespace {

// The band of each point into `band` and the runs of points that share their
// first column. ORD is the order, for a copy of fixed length, or 0 for any.
template <int ORD>
void build_band(const SplineRows& rows, const int* row_of_point, int points, double* band,
                std::vector<DesignBand::Run>& runs)
{
    const int order = ORD > 0 ? ORD : rows.order;
    // The run being extended is kept in registers, and stored when the next begins.
    DesignBand::Run run{0, -1, 0};  // none yet
    for (int j = 0; j < points; ++j) {
        const int r = row_of_point[j];
        const double* b = rows.row(r);
        double* to = band + static_cast<std::ptrdiff_t>(j) * order;
        for (int o = 0; o < order; ++o) to[o] = b[o];
        const int first = rows.first[r];
        if (first < 0) continue;
        if (run.end == j && run.first == first) {
            ++run.end;
            continue;
        }
        if (run.end >= 0) runs.push_back(run);
        run = {j, j + 1, first};
    }
    if (run.end >= 0) runs.push_back(run);
}

}  // namespace

void DesignBand::build(const SplineRows& rows, const int* row_of_point, int points)
{
    order = rows.order;
    n = points;
    band.resize(static_cast<std::size_t>(n) * order);
    runs.clear();
    switch (order) {
    case 3: build_band<3>(rows, row_of_point, n, band.data(), runs); break;
    case 4: build_band<4>(rows, row_of_point, n, band.data(), runs); break;
    case 5: build_band<5>(rows, row_of_point, n, band.data(), runs); break;
    default: build_band<0>(rows, row_of_point, n, band.data(), runs); break;
    }
}

}  // namespace warpmc
