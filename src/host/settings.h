// The settings of the modules. They live in environment variables, so that
// every module call and every worker process of a session sees the same ones
// (warpmc_options sets them); a call reads them when it starts. Unset or empty
// means the default.
//   WARPMC_NUM_THREADS  threads of a call: a whole number from 1 to kMaxThreads
//                       (default: every hardware thread)
//   WARPMC_QUIET        1: the spline routine's value lines are not written;
//                       0 (default): they are
//   WARPMC_PROGRESS     off (default), on, or a number of seconds (2, 0.5)
//                       after which a call reports its progress
//   WARPMC_SUMS         exact (default) or aggregated: how the sums are added
//   WARPMC_INVERSE      table (default) or exact: how a warped grid point is
//                       mapped back (the table's grid point, or solved on its
//                       Hermite piece)
#pragma once

namespace warpmc::host {

inline constexpr int kMaxThreads = 1024;

enum class SumsSetting { Exact, Aggregated };
enum class InverseSetting { Table, Exact };

struct Settings {
    int threads = 1;
    bool quiet = false;
    double progress_after = -1;  // seconds into a call when its progress starts showing; < 0: never
    SumsSetting sums = SumsSetting::Exact;
    InverseSetting inverse = InverseSetting::Table;
};

// The settings in the environment now. A malformed value throws CallError,
// with a message that names the variable, its value and what it may hold.
Settings read_settings();

}  // namespace warpmc::host
