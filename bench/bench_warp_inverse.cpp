// The warping inverse of one draw: tabulating the 500 grid points and looking
// the kept points up, against searching with a few evaluations per point, and
// the exact inverse (the table's lookup, then each point solved on its piece).
// Usage: bench_warp_inverse [REPEATS]; writes CSV rows to standard output:
//   method,knots,points,ns_per_draw,ns_per_point
// (the median over REPEATS runs of 2000 draws each).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "numerics/hwarpinv2.h"
#include "numerics/warp_exact.h"
#include "numerics/warp_search.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Workload {
    int knots, points;
    double lo = 0.0, hi = 1.0;
    std::vector<double> ref, x;
    std::vector<std::vector<double>> draws;  // individual knots per draw
};

// The random generator is reseeded on each call and the points use no random numbers, so workloads
// with equal knot and draw counts get identical draws whatever their number of points. Reference
// knots are evenly spaced inside (0, 1): two knots give 1/3 and 2/3. Points are cell midpoints in
// ascending order.
Workload make_workload(int knots, int points, int draws)
{
    Workload w;
    w.knots = knots;
    w.points = points;
    std::mt19937_64 gen(42u);
    std::normal_distribution<double> noise(0.0, 0.04);
    for (int j = 0; j < knots; ++j) w.ref.push_back((j + 1.0) / (knots + 1.0));
    for (int j = 0; j < points; ++j) w.x.push_back((j + 0.5) / points);
    for (int m = 0; m < draws; ++m) {
        std::vector<double> ind(w.ref);
        // Noise can push a knot past an end or past its neighbour (five knots lie only 1/6 apart),
        // so each is clamped to [0.01, 0.99] and the draw is then sorted back into ascending
        // order.
        for (double& t : ind) t = std::min(0.99, std::max(0.01, t + noise(gen)));
        std::sort(ind.begin(), ind.end());
        w.draws.push_back(ind);
    }
    return w;
}

// Sorts its own copy; an even count yields the upper of the two middle values. The vector must not
// be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long sink = 0;  // keeps the results alive

// The index buffer is allocated before the clock starts and reused by every draw. One index per
// draw goes into sink, a negligible cost shared by all methods.
template <class F>
double ns_per_draw(const Workload& w, int repeats, F&& run)
{
    std::vector<double> runs;
    std::vector<int> D(static_cast<std::size_t>(w.points));
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        for (const auto& ind : w.draws) {
            run(ind.data(), D.data());
            sink += D[static_cast<std::size_t>(w.points) / 2];
        }
        const auto t1 = Clock::now();
        runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / w.draws.size());
    }
    return median(runs);
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number parses as 0 and is raised to 1, so the median always has a run to
    // pick.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::printf("method,knots,points,ns_per_draw,ns_per_point\n");
    for (const int knots : {2, 5}) {
        for (const int points : {30, 150}) {
            const Workload w = make_workload(knots, points, 2000);
            // Built once per workload, outside the timing: only work that depends on a draw's own
            // knots is measured.
            const warpmc::WarpTable table(w.ref.data(), w.lo, w.hi, knots);
            const warpmc::WarpSearch search(table);
            const double table_ns = ns_per_draw(w, repeats, [&](const double* ind, int* D) {
                double hg[warpmc::kWarpGridSize];
                table.tabulate(ind, hg);
                const warpmc::WarpLookup lookup(hg);
                lookup.indices(w.x.data(), w.points, D);
            });
            const double search_ns = ns_per_draw(w, repeats, [&](const double* ind, int* D) {
                const warpmc::WarpNodes nodes(table, ind);
                search.indices(nodes, w.x.data(), w.points, D);
            });
            std::vector<double> y(static_cast<std::size_t>(w.points));
            // The lookup must come first, since its indices in D are handed to the exact solve.
            const double exact_ns = ns_per_draw(w, repeats, [&](const double* ind, int* D) {
                double hg[warpmc::kWarpGridSize];
                table.tabulate(ind, hg);
                const warpmc::WarpLookup lookup(hg);
                lookup.indices(w.x.data(), w.points, D);
                const warpmc::WarpNodes nodes(table, ind);
                warpmc::warp_inverse_exact(table, nodes, w.x.data(), D, w.points, y.data());
                // Makes D, and through it sink, depend on y; otherwise the solved values would go
                // unread.
                D[w.points / 2] += static_cast<int>(y[static_cast<std::size_t>(w.points) / 2] > 0.5);
            });
            std::printf("table,%d,%d,%.1f,%.2f\n", knots, points, table_ns, table_ns / points);
            std::printf("exact,%d,%d,%.1f,%.2f\n", knots, points, exact_ns, exact_ns / points);
            std::printf("search,%d,%d,%.1f,%.2f\n", knots, points, search_ns, search_ns / points);
        }
    }
    // Reading sink here makes the accumulated indices affect the exit status.
    return sink == 42 ? 1 : 0;
}
