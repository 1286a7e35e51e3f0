// The exponential of the weights against std::exp: the same bits, around the
// point where the results round to +0 and elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/weights.h"
#include "same_bits.h"

namespace {

TEST(WeightExp, EqualsTheLibraryExp)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // exp(x) rounds to the smallest subnormal down to about -745.133 and to 0
    // below it; weight_exp answers 0 itself below -746.
    std::vector<double> x = {-746.0,
                             std::nextafter(-746.0, -inf),
                             std::nextafter(-746.0, 0.0),
                             -745.5,
                             -745.1332191019412,
                             -745.13321910194110,
                             -744.44007192138122,
                             -708.39641853226408,
                             -708.5,
                             -747.0,
                             -1000.0,
                             -1e300,
                             -std::numeric_limits<double>::max(),
                             -inf,
                             nan,
                             -nan,
                             -0.0,
                             0.0,
                             std::numeric_limits<double>::denorm_min(),
                             -1.0,
                             1.0,
                             -20.25,
                             709.78,
                             710.0,
                             inf};
    // A sweep across the threshold in steps that are not powers of two.
    for (double v = -760.0; v < -730.0; v += 0.0123) x.push_back(v);
    std::vector<double> got, want;
    for (const double v : x) {
        got.push_back(warpmc::weight_exp(v));
        want.push_back(std::exp(v));
    }
    EXPECT_TRUE(warpmc_test::same_bits("weight_exp", got, want));
}

}  // namespace
