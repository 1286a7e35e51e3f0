// The data of one call, as the three cores see it: plain column-major arrays
// and their sizes, owned by the caller and only read.
#pragma once

#include <new>

#include "io/line_sink.h"

namespace warpmc {

struct Setup;

// One curve family: the X curves on the grid S, or the Y curves on the grid T.
struct CurveAxis {
    const double* grid = nullptr;    // S, n points; only those inside rng are used
    int n = 0;                       // nS
    const double* curves = nullptr;  // X, N x n, one curve per row
    const double* rng = nullptr;     // [lo, hi] of the time axis
    int nknots = 0;                  // NKS, interior knots of the spline basis
    int order = 0;                   // ORS, spline order (degree + 1)
    const double* mean = nullptr;    // MX, Q spline coefficients of the mean curve
    const double* comps = nullptr;   // Cx, Q x K amplitude components
    int Q = 0;                       // QX = nknots + order
    int K = 0;                       // KX
    double s2 = 1.0;                 // S2X, noise variance
    const double* tau0 = nullptr;    // TAUX0, J reference warping knots
    int J = 0;                       // JX
    // 0: `grid` is one grid for every curve; N: it is N x n, row i (grid[i +
    // j N]) curve i's own grid (the cores then run curve by curve).
    int grid_rows = 0;
    // Null, or (with grid_rows 0) the points each curve has of the shared
    // `grid`: N x n, holes[i + j N] is grid[j] where curve i has point j and
    // NaN where it has not (its value there is never read). Curve i then has
    // what a call of its own on that row would give it. Only the aggregated
    // sums take it (cores.cpp: a grid per curve whose rows are one grid with
    // points left out).
    const double* holes = nullptr;
};

// The curve pairs of a call. The X random effect w has pe = x.K + x.J entries
// (amplitude scores, then warping coordinates), the Y random effect v has
// pw = y.K + y.J.
struct CurveModel {
    CurveAxis x, y;
    int N = 0;  // curve pairs
    int M = 0;  // Monte Carlo draws
    // Optional log importance ratios, added to every log weight: draw m of
    // pair i gets LogR[m + i M] (logr_columns = N) or LogR[m] (logr_columns =
    // 1, for every pair); on the linear scale its weight is multiplied by
    // exp(LogR). -inf removes the draw from the pair. Null: no ratios.
    const double* LogR = nullptr;
    int logr_columns = 0;
    int pe() const { return x.K + x.J; }
    // Some axis has a grid per curve.
    bool grids_per_curve() const { return x.grid_rows > 0 || y.grid_rows > 0; }
    int pw() const { return y.K + y.J; }
};

// What the caller of a core may ask while it runs. The core calls it only on
// the thread that called the core, between pieces of its work (at the latest
// after each block of draws), never from a worker thread.
class CallControl {
public:
    // True when the call must stop now; the core then returns kCoreInterrupted.
    virtual bool stop_requested() = 0;
    // `done` of the call's `total` draws are computed (a second pass over
    // some curves adds its draws to both).
    virtual void progress(long long done, long long total) = 0;

protected:
    CallControl() = default;
    CallControl(const CallControl&) = default;
    CallControl& operator=(const CallControl&) = default;
    ~CallControl() = default;
};

// How the sums over the curves are formed (the modules with summed outputs).
//   Exact:      each curve's sums over the draws, divided by its likelihood and
//               then added over the curves, in the defined order.
//   Aggregated: the curves' normalised weights added per draw first, so that
//               the projections run once per draw; the summed outputs equal
//               the exact ones to rounding, the per-curve outputs bit for bit.
enum class SumsMode { Exact, Aggregated };

// How a warped grid point is mapped back through a draw's warping function.
//   Table: the first of the 500 warping grid points where the function
//          reaches the point (or the range's upper end).
//   Exact: the first time where it reaches the point, solved on its Hermite
//          piece; each draw then has design rows of its own, and the sums are
//          formed in the exact mode whatever `sums` says.
enum class InverseMode { Table, Exact };

// How a call runs; apart from `sums` and `inverse`, nothing here changes a result.
struct RunOptions {
    int threads = 1;             // worker threads, the calling thread included
    LineSink* out = nullptr;     // receives the routines' lines; standard output if null
    double memory_limit = 0;     // bytes of work storage a call may take (0: no limit);
                                 // beyond it the core throws WorkMemoryShortfall
    SumsMode sums = SumsMode::Exact;
    InverseMode inverse = InverseMode::Table;
    CallControl* control = nullptr;  // asked between blocks of draws; none if null
    // The tables of a setup built by build_setup for a model that differs from
    // the call's only in its curves, its number of pairs and its ratios (as a
    // pair of a call with shared grids differs from the call): the call copies
    // them instead of building its own. Null: the call builds them.
    const Setup* tables = nullptr;
};

// A call whose work storage cannot fit under RunOptions::memory_limit,
// refused before any draw is computed: the bytes it needs at least and the
// bytes it was given. A std::bad_alloc, so that a caller that only knows
// that memory ran out still catches it.
class WorkMemoryShortfall : public std::bad_alloc {
public:
    WorkMemoryShortfall(double needed, double available) : needed_(needed), available_(available) {}
    const char* what() const noexcept override { return "the call's work storage does not fit its memory limit"; }
    double needed() const { return needed_; }
    double available() const { return available_; }

private:
    double needed_, available_;
};

// Result of a core: 0 on success, 1 when a numerical routine reported failure
// (its line has been written), 2 when the call's control asked it to stop (the
// lines of the blocks of draws done so far have been written). The outputs
// are incomplete unless the result is kCoreOk.
inline constexpr int kCoreOk = 0;
inline constexpr int kCoreFailed = 1;
inline constexpr int kCoreInterrupted = 2;

}  // namespace warpmc
