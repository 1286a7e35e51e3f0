#include "engine/design_band.h"

#include <algorithm>

namespace warpmc {

void DesignBand::build(const SplineRows& rows, const int* row_of_point, int points)
{
    order = rows.order;
    n = points;
    band.resize(static_cast<std::size_t>(n) * order);
    runs.clear();
    for (int j = 0; j < n; ++j) {
        const int r = row_of_point[j];
        std::copy(rows.row(r), rows.row(r) + order, band.begin() + static_cast<std::ptrdiff_t>(j) * order);
        const int first = rows.first[r];
        if (first < 0) continue;
        if (!runs.empty() && runs.back().end == j && runs.back().first == first) ++runs.back().end;
        else runs.push_back({j, j + 1, first});
    }
}

}  // namespace warpmc
