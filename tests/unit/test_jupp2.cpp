// Jupp knot transform: direct map (knots to coordinates), inverse map
// (coordinates to knots), the direction text and the failure lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numerics/jupp2.h"
#include "io/line_sink.h"

namespace {

using warpmc::BufferSink;
using warpmc::jupp2;
using warpmc::kJuppLogInf;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kEps = std::numeric_limits<double>::epsilon();
const std::string kDecreasing = " Knot sequence is not nondecreasing in JUPP\n";
const std::string kWrongF = " Wrong input F in Jupp function\n";

struct Result {
    int ierr;
    std::vector<double> y;
    std::string text;
};

// One call on a single row, with the output poisoned beforehand.
Result run(const std::vector<double>& x, double lo, double hi, const char* F)
{
    BufferSink sink;
    Result r{0, std::vector<double>(x.size(), kNaN), {}};
    r.ierr = jupp2(x.data(), lo, hi, F, r.y.data(), 1, static_cast<int>(x.size()), sink);
    r.text = sink.text();
    return r;
}

TEST(Jupp2Direct, LogRatiosOfSpacings)
{
    // Spacings 1, 2, 3, 4 on [0, 10]; the second row has spacings 0.3, 1.3,
    // 0.25, 1.55, 0.35 on [-1.5, 2.25]. Expected: Octave 7.3,
    // log(d(2:end) ./ d(1:end-1)) with d = diff([lo knots hi]), printed %.17g.
    struct Case {
        double lo, hi;
        std::vector<double> knots, expected;
    };
    const Case cases[] = {
        {0.0, 10.0, {1.0, 3.0, 6.0}, {0.69314718055994529, 0.40546510810816438, 0.28768207245178085}},
        {-1.5, 2.25, {-1.2, 0.1, 0.35, 1.9},
         {1.466337068793427, -1.6486586255873819, 1.824549292051046, -1.4880770554298326}},
    };
    for (const Case& c : cases) {
        const Result r = run(c.knots, c.lo, c.hi, "direct");
        EXPECT_EQ(r.ierr, 0);
        EXPECT_EQ(r.text, "");
        for (std::size_t j = 0; j < c.knots.size(); ++j)  // the logarithm may differ in the last bits
            EXPECT_NEAR(r.y[j], c.expected[j], 4 * kEps * std::fabs(c.expected[j])) << "j = " << j;
    }
}

TEST(Jupp2Direct, EquallySpacedKnotsGiveZeros)
{
    const Result r = run({-0.5, 0.0, 0.5, 1.0}, -1.0, 1.5, "direct");
    EXPECT_EQ(r.ierr, 0);
    for (double y : r.y) EXPECT_EQ(y, 0.0);  // ln 1 is exactly 0
}

TEST(Jupp2Direct, TiedKnotsGiveTheLargestDoubleWithTheRightSign)
{
    // Nondecreasing sequences with zero spacings: no failure; a zero spacing on
    // the left gives +max, a zero spacing on the right -max, both zero gives 0.
    const double M = kJuppLogInf;
    ASSERT_EQ(M, std::numeric_limits<double>::max());
    struct Case {
        double lo, hi;
        std::vector<double> knots, expected;
    };
    const Case cases[] = {
        {0.0, 1.0, {0.25, 0.5, 0.5, 0.75}, {0.0, -M, M, 0.0}},
        {0.0, 1.0, {0.0, 0.5}, {M, 0.0}},        // first knot on lo
        {0.0, 1.0, {0.5, 1.0}, {0.0, -M}},       // last knot on hi
        {0.0, 1.0, {0.5, 0.5, 0.5}, {-M, 0.0, M}},  // triple knot: the middle one has both spacings 0
        {2.0, 2.0, {2.0}, {0.0}},                // degenerate range
    };
    for (const Case& c : cases) {
        const Result r = run(c.knots, c.lo, c.hi, "direct");
        EXPECT_EQ(r.ierr, 0);
        EXPECT_EQ(r.text, "");
        ASSERT_EQ(r.y.size(), c.expected.size());
        for (std::size_t j = 0; j < c.expected.size(); ++j) EXPECT_EQ(r.y[j], c.expected[j]) << "j = " << j;
    }
}

TEST(Jupp2Direct, DecreasingRowFailsOnceButIsTransformed)
{
    // Row 0 is increasing; row 1 decreases twice (3 -> 2 and 7 -> 4); row 2
    // starts below lo. Knots of one row are one row of the column-major array.
    // Row 1 extended: 0 1 3 2 7 4 9 -> ln(2/1), 0 (right spacing < 0),
    // 0 (left spacing < 0), 0 (right spacing < 0), 0 (left spacing < 0).
    const int nrow = 3, ncol = 5;
    const double rows[nrow][ncol] = {{1, 2, 4, 5, 7}, {1, 3, 2, 7, 4}, {-1, 2, 3, 4, 5}};
    std::vector<double> xin(nrow * ncol), yout(nrow * ncol, kNaN);
    for (int i = 0; i < nrow; ++i)
        for (int j = 0; j < ncol; ++j) xin[i + j * nrow] = rows[i][j];
    BufferSink sink;
    EXPECT_EQ(jupp2(xin.data(), 0.0, 9.0, "direct", yout.data(), nrow, ncol, sink), 1);
    EXPECT_EQ(sink.text(), kDecreasing + kDecreasing);

    const double expected[nrow][ncol] = {
        {std::log(1.0 / 1.0), std::log(2.0 / 1.0), std::log(1.0 / 2.0), std::log(2.0 / 1.0), std::log(2.0 / 2.0)},
        {std::log(2.0), 0.0, 0.0, 0.0, 0.0},
        // -1 is below lo = 0: the first left spacing is negative.
        {0.0, std::log(1.0 / 3.0), 0.0, 0.0, std::log(4.0 / 1.0)},
    };
    for (int i = 0; i < nrow; ++i)
        for (int j = 0; j < ncol; ++j)
            EXPECT_EQ(yout[i + j * nrow], expected[i][j]) << "row " << i << " col " << j;
}

TEST(Jupp2Direct, NoKnotsStillComparesTheRangeEnds)
{
    // ncol = 0: nothing is written to yout, but lo > hi is a decrease, once per row.
    struct Case {
        double lo, hi;
        int nrow, ierr;
        std::string text;
    };
    const Case cases[] = {
        {1.0, 0.0, 3, 1, kDecreasing + kDecreasing + kDecreasing},
        {0.0, 1.0, 3, 0, ""},
        {0.5, 0.5, 2, 0, ""},
        {1.0, 0.0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        double guard = 42.0;
        BufferSink sink;
        EXPECT_EQ(jupp2(&guard, c.lo, c.hi, "direct", &guard, c.nrow, 0, sink), c.ierr);
        EXPECT_EQ(sink.text(), c.text);
        EXPECT_EQ(guard, 42.0);
    }
    double guard = 42.0;
    BufferSink sink;
    EXPECT_EQ(jupp2(&guard, 1.0, 0.0, "inverse", &guard, 2, 0, sink), 0);
    EXPECT_EQ(sink.text(), "");
    EXPECT_EQ(guard, 42.0);
}

TEST(Jupp2Direction, TrailingBlanksOnlyAreIgnored)
{
    const std::vector<double> knots = {1.0, 3.0, 6.0};
    const Result direct = run(knots, 0.0, 10.0, "direct");
    ASSERT_EQ(direct.ierr, 0);
    const Result inverse = run(knots, 0.0, 10.0, "inverse");
    ASSERT_EQ(inverse.ierr, 0);

    struct Case {
        const char* F;
        const Result* same_as;  // nullptr: rejected
    };
    const Case cases[] = {
        {"direct  ", &direct}, {"direct ", &direct},   {"inverse   ", &inverse},
        {"Direct", nullptr},   {" direct", nullptr},   {"DIRECT", nullptr},
        {"direc", nullptr},    {"directx", nullptr},   {"direct x", nullptr},
        {"Inverse", nullptr},  {" inverse", nullptr},  {"", nullptr},
        {"   ", nullptr},
    };
    for (const Case& c : cases) {
        const Result r = run(knots, 0.0, 10.0, c.F);
        if (c.same_as != nullptr) {
            EXPECT_EQ(r.ierr, 0) << '"' << c.F << '"';
            EXPECT_EQ(r.text, "") << '"' << c.F << '"';
            EXPECT_EQ(r.y, c.same_as->y) << '"' << c.F << '"';
        } else {
            EXPECT_EQ(r.ierr, 1) << '"' << c.F << '"';
            EXPECT_EQ(r.text, kWrongF) << '"' << c.F << '"';
            for (double y : r.y) EXPECT_TRUE(std::isnan(y)) << '"' << c.F << "\": yout was written";
        }
    }
}

TEST(Jupp2Direction, WrongTextLeavesOutputUntouchedEvenForDecreasingKnots)
{
    // The direction is checked first: no decrease line, one wrong-F line.
    std::vector<double> yout = {7.0, 8.0};
    const std::vector<double> knots = {0.9, 0.1};
    BufferSink sink;
    EXPECT_EQ(jupp2(knots.data(), 0.0, 1.0, "Direct", yout.data(), 1, 2, sink), 1);
    EXPECT_EQ(sink.text(), kWrongF);
    EXPECT_EQ(yout, (std::vector<double>{7.0, 8.0}));
}

TEST(Jupp2Inverse, RowsAreIndependentAndMatchKnownKnots)
{
    // Expected: Octave 7.3, the same steps written out (e = exp(x), Horner
    // normaliser, d1 = (hi - lo)/z, d(r+1) = e(r) d(r), knots lo + prefix sums),
    // printed %.17g. Row 2 is the zero row: equally spaced knots lo + r (hi - lo)/4.
    const double lo = -1.5, hi = 2.25;
    const int nrow = 3, ncol = 3;
    const double x[nrow][ncol] = {{0.3, -0.7, 1.1}, {-2.0, 0.5, 0.0}, {0.0, 0.0, 0.0}};
    const double expected[nrow][ncol] = {
        {-0.75505542645997337, 0.25051456728898125, 0.74986584811833179},
        {0.87102328283036101, 1.1919063903728113, 1.7209531951864054},
        {-0.5625, 0.375, 1.3125},
    };
    std::vector<double> xin(nrow * ncol), yout(nrow * ncol, kNaN);
    for (int i = 0; i < nrow; ++i)
        for (int j = 0; j < ncol; ++j) xin[i + j * nrow] = x[i][j];
    BufferSink sink;
    ASSERT_EQ(jupp2(xin.data(), lo, hi, "inverse", yout.data(), nrow, ncol, sink), 0);
    EXPECT_EQ(sink.text(), "");

    for (int i = 0; i < nrow; ++i) {
        // The exponential may differ in its last bits from Octave's.
        for (int j = 0; j < ncol; ++j)
            EXPECT_NEAR(yout[i + j * nrow], expected[i][j], 8 * kEps * (hi - lo)) << "row " << i << " col " << j;

        // The same row alone gives bit for bit the same knots.
        std::vector<double> alone(ncol, kNaN);
        ASSERT_EQ(jupp2(x[i], lo, hi, "inverse", alone.data(), 1, ncol, sink), 0);
        for (int j = 0; j < ncol; ++j) EXPECT_EQ(alone[j], yout[i + j * nrow]) << "row " << i << " col " << j;

        // The implied last spacing is exp(last coordinate) times the one before it.
        const double last = hi - yout[i + (ncol - 1) * nrow];
        const double before = yout[i + (ncol - 1) * nrow] - yout[i + (ncol - 2) * nrow];
        EXPECT_NEAR(last, std::exp(x[i][ncol - 1]) * before, 16 * kEps * (hi - lo)) << "row " << i;
    }
    // The zero row is computed exactly: z = 4, d = 0.9375 each.
    EXPECT_EQ(yout[2], -0.5625);
    EXPECT_EQ(yout[2 + nrow], 0.375);
    EXPECT_EQ(yout[2 + 2 * nrow], 1.3125);
}

TEST(Jupp2Inverse, LargestDoubleStandsForTiedEnds)
{
    // One knot: +max gives exp = inf, so the knot sits on lo; -max gives
    // exp = 0, so the knot sits on hi. This inverts the direct map of a knot on
    // either end exactly.
    const Result at_lo = run({kJuppLogInf}, -2.0, 3.0, "inverse");
    EXPECT_EQ(at_lo.ierr, 0);
    EXPECT_EQ(at_lo.y[0], -2.0);
    const Result at_hi = run({-kJuppLogInf}, -2.0, 3.0, "inverse");
    EXPECT_EQ(at_hi.ierr, 0);
    EXPECT_EQ(at_hi.y[0], 3.0);

    EXPECT_EQ(run({-2.0}, -2.0, 3.0, "direct").y[0], kJuppLogInf);
    EXPECT_EQ(run({3.0}, -2.0, 3.0, "direct").y[0], -kJuppLogInf);
}

TEST(Jupp2Inverse, OverflowIsNotAFailure)
{
    // exp(1000) overflows; the knots that follow are not finite, and nothing reports it.
    const Result r = run({0.0, 1000.0, 0.0}, 0.0, 1.0, "inverse");
    EXPECT_EQ(r.ierr, 0);
    EXPECT_EQ(r.text, "");
    EXPECT_FALSE(std::isfinite(r.y[2]));
}

TEST(Jupp2, RoundTrips)
{
    struct Case {
        double lo, hi;
        std::vector<double> knots;
    };
    const Case cases[] = {
        {0.0, 1.0, {0.5}},
        {0.0, 1.0, {0.1, 0.2, 0.7}},
        {-3.0, -1.0, {-2.9, -2.5, -2.45, -1.2, -1.01}},
        {-1.0, 0.04, {-0.7, -0.3, -0.01}},
        {100.0, 101.0, {100.001, 100.5, 100.999}},
        {0.0, 1e-3, {1e-6, 5e-4}},
    };
    for (const Case& c : cases) {
        const Result coords = run(c.knots, c.lo, c.hi, "direct");
        ASSERT_EQ(coords.ierr, 0);
        const Result back = run(coords.y, c.lo, c.hi, "inverse");
        ASSERT_EQ(back.ierr, 0);
        // A few roundings of quantities of the size of the range ends.
        const double tol = 16 * kEps * std::fmax(std::fabs(c.lo), std::fabs(c.hi));
        for (std::size_t j = 0; j < c.knots.size(); ++j)
            EXPECT_NEAR(back.y[j], c.knots[j], tol) << "lo " << c.lo << " j " << j;

        // Coordinates to knots and back.
        const Result again = run(back.y, c.lo, c.hi, "direct");
        ASSERT_EQ(again.ierr, 0);
        for (std::size_t j = 0; j < c.knots.size(); ++j)
            EXPECT_NEAR(again.y[j], coords.y[j], 1e-9) << "lo " << c.lo << " j " << j;
    }
}

TEST(Jupp2, ArbitraryCoordinatesGiveIncreasingKnotsInsideTheRange)
{
    const double lo = -1.0, hi = 2.0;
    const std::vector<double> x = {-5.0, 3.0, 0.0, -0.25, 7.5, -7.5, 1.0};
    const Result r = run(x, lo, hi, "inverse");
    ASSERT_EQ(r.ierr, 0);
    EXPECT_GT(r.y.front(), lo);
    EXPECT_LT(r.y.back(), hi);
    for (std::size_t j = 1; j < r.y.size(); ++j) EXPECT_GT(r.y[j], r.y[j - 1]) << "j = " << j;
}

}  // namespace
