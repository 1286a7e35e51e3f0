// Benchmark of the three cores on workloads simulated from the model.
//
//   bench_cores MODULE WORKLOAD THREADS[,THREADS...] [REPEATS]
//
// MODULE is full, base or percurve; WORKLOAD is W1, W2, W3 or D (the demo's
// shape; or S, a small one for trying the tool). MODULE_pairs gives every
// pair M draws of its own, MODULE_grids every pair a grid of its own (the
// same for all, as a matrix) with shared draws, MODULE_holes the same with a
// tenth of the points missing (NaN in the matrix), MODULE_times every pair
// times of its own with shared draws. For each thread count it times one warm-up call and
// then REPEATS calls (default 5) and the yardstick, the BLAS products
// (N x nSr)(nSr x M) and (N x nTr)(nTr x M) with the host's BLAS at the same
// thread count. It prints one CSV row per thread count:
//   module,workload,threads,median_s,min_s,max_s,pairs_per_s,useful_gflops,
//   yardstick_s,yardstick_gflops,ratio,peak_rss_mib
//
// MODULE full_agg or base_agg compares the aggregated summation mode with the
// exact mode in the same process: for each thread count the aggregated calls
// (their peak memory is taken before any exact call), then the exact ones,
// alternating call by call between the two modes, and one CSV row:
//   module,workload,threads,agg_median_s,agg_min_s,agg_max_s,exact_median_s,
//   speedup,worst_output,worst_normwise_difference,agg_peak_rss_mib
// where the normwise difference of an output is max|a - e| / max|e|.
// full_holes_agg and base_holes_agg do the same with a tenth of the points
// missing (the exact mode then runs pair by pair).
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cores/cores.h"
#include "cores/modules.h"
#include "simulate.h"


namespace {

using warpmc::bench::Problem;
using warpmc::bench::Workload;

const Workload kWorkloads[] = {
    {"S", 40, 60, 60, 200, 5, 5, 4, 4, 2, 2, 3, 3, 0.1},
    {"W1", 100, 150, 150, 2000, 10, 10, 4, 4, 2, 2, 3, 3, 0.1},
    {"W2", 1000, 400, 400, 5000, 20, 20, 4, 4, 3, 3, 5, 5, 0.1},
    {"W2small", 200, 400, 400, 1000, 20, 20, 4, 4, 3, 3, 5, 5, 0.1},
    // A late Monte Carlo EM iteration: few curves, many draws.
    {"W3", 50, 60, 60, 200000, 6, 6, 4, 4, 1, 1, 2, 2, 0.1},
    {"W3small", 50, 60, 60, 20000, 6, 6, 4, 4, 1, 1, 2, 2, 0.1},
    // The demo's shape: M is the draws per pair with draws of each pair's own.
    {"D", 400, 30, 30, 1000, 7, 7, 4, 4, 1, 1, 2, 2, 0.1},
};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The host's BLAS, loaded only when the yardstick runs: its thread pool would
// otherwise be spinning while the cores are timed.
using Dgemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                       const int*, const double*, const int*, const double*, double*, const int*);

Dgemm load_blas(int threads)
{
    static void* lib = dlopen("libblas.so.3", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load libblas.so.3: %s\n", dlerror());
        std::exit(1);
    }
    using Setter = void (*)(int);
    if (auto set = reinterpret_cast<Setter>(dlsym(lib, "openblas_set_num_threads"))) set(threads);
    return reinterpret_cast<Dgemm>(dlsym(lib, "dgemm_"));
}

// One call of a core. A module name with the suffix _pairs gives every pair
// M draws of its own (pe x M x N, standard normal; for percurve, effects near
// the simulated ones); _grids gives the shared draws a grid per curve (every
// row the workload's grid); _holes too, with NaN for a tenth of the points,
// the same ones on every run; _times a grid of each pair's own times (row i
// the workload's grid shifted by its own fraction of a step, the values as
// simulated).
struct Runner {
    const Problem& p;
    std::string module;
    bool pairs = false, grids = false, holes = false, times = false;
    std::vector<double> out[warpmc::kMcsumsFull.output_count];
    std::vector<double> e, v, S, T;  // the pairs' own draws; the grids as N-row matrices

    explicit Runner(const Problem& problem, std::string m) : p(problem), module(std::move(m))
    {
        const auto strip = [&](const char* suffix, bool& flag) {
            const std::string x = suffix;
            if (module.size() > x.size() && module.compare(module.size() - x.size(), x.size(), x) == 0) {
                module.resize(module.size() - x.size());
                flag = true;
            }
        };
        strip("_pairs", pairs);
        strip("_grids", grids);
        strip("_holes", holes);
        strip("_times", times);
        grids = grids || holes || times;
        const std::size_t N = p.w.N, M = p.w.M;
        if (pairs) {
            const bool effects = module == "percurve";
            const std::vector<double>& de = effects ? p.Zmc : p.Emc0;
            const std::vector<double>& dv = effects ? p.Wmc : p.Wmc0;
            std::mt19937_64 rng(11);
            std::normal_distribution<double> gauss;
            const double scale = effects ? 0.1 : 1.0;
            for (std::size_t i = 0; i < N; ++i) {
                for (double x : de) e.push_back((effects ? x : 0.0) + scale * gauss(rng));
                for (double x : dv) v.push_back((effects ? x : 0.0) + scale * gauss(rng));
            }
            (void)M;
        }
        if (grids) {
            for (std::size_t j = 0; j < p.S.size(); ++j) S.insert(S.end(), N, p.S[j]);
            for (std::size_t j = 0; j < p.T.size(); ++j) T.insert(T.end(), N, p.T[j]);
        }
        if (holes) {
            std::mt19937_64 rng(12);
            std::uniform_real_distribution<double> u(0.0, 1.0);
            for (double& s : S)
                if (u(rng) < 0.1) s = std::numeric_limits<double>::quiet_NaN();
            for (double& t : T)
                if (u(rng) < 0.1) t = std::numeric_limits<double>::quiet_NaN();
        }
        if (times) {
            std::mt19937_64 rng(13);
            std::uniform_real_distribution<double> shift(-0.5, 0.5);
            for (std::vector<double>* grid : {&S, &T}) {
                const std::size_t n = grid->size() / N;
                const double step = n > 1 ? ((*grid)[N] - (*grid)[0]) : 0.0;
                for (std::size_t i = 0; i < N; ++i) {
                    const double by = shift(rng) * step;
                    for (std::size_t j = 0; j < n; ++j) (*grid)[i + j * N] += by;
                }
            }
        }
    }

    warpmc::CurveModel model(bool components) const
    {
        warpmc::CurveModel m = p.model(components);
        if (grids) {
            m.x.grid = S.data();
            m.x.grid_rows = p.w.N;
            m.y.grid = T.data();
            m.y.grid_rows = p.w.N;
        }
        return m;
    }

    void call(int threads, warpmc::SumsMode sums = warpmc::SumsMode::Exact,
              warpmc::InverseMode inverse = warpmc::InverseMode::Table)
    {
        warpmc::NullSink none;
        warpmc::RunOptions options;
        options.threads = threads;
        options.out = &none;
        options.sums = sums;
        options.inverse = inverse;
        const Workload& w = p.w;
        const std::size_t N = w.N, pe = w.KX + w.JX, pw = w.KY + w.JY, QX = w.NKS + w.ORS, QT = w.NKT + w.ORT;
        if (module == "percurve") {
            out[0].assign(pe * pe * N, 0.0);
            out[1].assign(pw * pe * N, 0.0);
            if (warpmc::compv(model(true), pairs ? e.data() : p.Zmc.data(), pairs ? v.data() : p.Wmc.data(),
                              out[0].data(), out[1].data(), options, nullptr, pairs) != 0)
                std::abort();
            return;
        }
        const bool full = module == "full";
        const warpmc::ModuleTable& table = full ? warpmc::kMcsumsFull : warpmc::kMcsumsBase;
        const std::size_t KX = full ? static_cast<std::size_t>(w.KX) : 0, KY = full ? static_cast<std::size_t>(w.KY) : 0;
        const warpmc::ModuleSizes sizes{N, pe, pw, QX, QT, KX, KY};
        double* data[warpmc::kMcsumsFull.output_count];
        for (int k = 0; k < table.output_count; ++k) {
            out[k].assign(table.outputs[k].elements(sizes), 0.0);
            data[k] = out[k].data();
        }
        const warpmc::SumsOutputs o = warpmc::sums_outputs(table, data);
        warpmc::PriorDraws prior = p.prior();
        if (pairs) {
            prior.Emc0 = e.data();
            prior.Wmc0 = v.data();
            prior.per_curve = true;
        }
        const int flag = full ? warpmc::compsums(model(true), prior, o, options)
                              : warpmc::compsums0(model(false), prior, o, options);
        if (flag != 0) std::abort();
    }
};

double yardstick(const Problem& p, int threads)
{
    const Dgemm dgemm_ = load_blas(threads);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    const int N = p.w.N, M = p.w.M;
    double total = 0;
    for (int n : {p.nSr, p.nTr}) {
        std::vector<double> a(static_cast<std::size_t>(N) * n), b(static_cast<std::size_t>(n) * M),
            c(static_cast<std::size_t>(N) * M);
        for (double& x : a) x = u(rng);
        for (double& x : b) x = u(rng);
        const double one = 1, zero = 0;
        dgemm_("N", "N", &N, &M, &n, &one, a.data(), &N, b.data(), &n, &zero, c.data(), &N);  // warm-up
        std::vector<double> times;
        for (int r = 0; r < 5; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            dgemm_("N", "N", &N, &M, &n, &one, a.data(), &N, b.data(), &n, &zero, c.data(), &N);
            times.push_back(seconds_since(t0));
        }
        std::sort(times.begin(), times.end());
        total += times[2];
    }
    return total;
}

double median_of(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The aggregated mode against the exact mode, one row per thread count.
int compare_modes(const Problem& p, const std::string& module, const std::vector<int>& threads, int repeats)
{
    const std::string core = module.substr(0, module.size() - 4);
    Runner agg(p, core), exact(p, core);
    const auto A = warpmc::SumsMode::Aggregated, E = warpmc::SumsMode::Exact;
    struct Row {
        int threads;
        std::vector<double> ta, te;
        double rss;
    };
    std::vector<Row> rows;
    // Peak memory of the aggregated calls alone first.
    for (int t : threads) {
        agg.call(t, A);
        rows.push_back({t, {}, {}, 0});
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    for (Row& r : rows) r.rss = ru.ru_maxrss / 1024.0;
    for (Row& r : rows) {
        exact.call(r.threads, E);  // warm-up
        for (int k = 0; k < repeats; ++k) {
            auto t0 = std::chrono::steady_clock::now();
            agg.call(r.threads, A);
            r.ta.push_back(seconds_since(t0));
            t0 = std::chrono::steady_clock::now();
            exact.call(r.threads, E);
            r.te.push_back(seconds_since(t0));
        }
    }
    // Agreement of the last calls (every call gives the same bits).
    double worst = 0;
    const char* worst_name = "none";
    const warpmc::ModuleTable& table = core.compare(0, 4, "full") == 0 ? warpmc::kMcsumsFull : warpmc::kMcsumsBase;
    for (int k = 0; k < table.output_count; ++k) {
        const std::vector<double>& a = agg.out[k];
        const std::vector<double>& e = exact.out[k];
        double scale = 0, diff = 0;
        for (std::size_t j = 0; j < e.size(); ++j) {
            scale = std::max(scale, std::fabs(e[j]));
            if (!(a[j] == e[j])) diff = std::max(diff, std::fabs(a[j] - e[j]));
        }
        const double d = diff == 0 ? 0 : diff / scale;
        if (!(d <= worst)) {
            worst = d;
            worst_name = table.outputs[k].name;
        }
    }
    for (const Row& r : rows) {
        const double ma = median_of(r.ta), me = median_of(r.te);
        const auto [lo, hi] = std::minmax_element(r.ta.begin(), r.ta.end());
        std::printf("%s,%s,%d,%.6g,%.6g,%.6g,%.6g,%.3f,%s,%.3g,%.1f\n", module.c_str(), p.w.name, r.threads, ma, *lo,
                    *hi, me, me / ma, worst_name, worst, r.rss);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s full|base|percurve[_pairs|_grids|_holes|_times]|full[_holes]_agg|base[_holes]_agg "
                     "S|W1|W2|W3|D THREADS[,THREADS...] "
                     "[REPEATS]\n",
                     argv[0]);
        return 2;
    }
    const std::string module = argv[1], name = argv[2];
    const Workload* w = nullptr;
    for (const Workload& k : kWorkloads)
        if (name == k.name) w = &k;
    const bool modes = module == "full_agg" || module == "base_agg" || module == "full_holes_agg" ||
                       module == "base_holes_agg";
    const std::string core = module.substr(0, module.find('_'));
    if (!w || ((core != "full" && core != "base" && core != "percurve") ||
               (core != module && module != core + "_pairs" && module != core + "_grids" &&
                module != core + "_holes" && module != core + "_times" && !modes)))
        return 2;
    std::vector<int> threads;
    for (char* s = std::strtok(argv[3], ","); s; s = std::strtok(nullptr, ",")) threads.push_back(std::atoi(s));
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

    const Problem p = warpmc::bench::simulate(*w, 2026);
    if (modes) return compare_modes(p, module, threads, repeats);
    Runner run(p, module);
    const double QX = w->NKS + w->ORS, QT = w->NKT + w->ORT;
    const double KX = core == "base" ? 0 : w->KX, KY = core == "base" ? 0 : w->KY;
    const double pairs = static_cast<double>(w->N) * w->M;
    // Useful work per draw-curve pair: the residual sums, the design projections
    // and the symmetric per-curve sums; the per-curve moments need only the
    // residual sums and the two products of the effects.
    const double pe = w->KX + w->JX, pw = w->KY + w->JY;
    const double useful =
        core == "percurve"
            ? pairs * (2.0 * p.nSr + 2.0 * p.nTr + 2.0 * (pe * pe + pw * pe))
            : pairs * (2.0 * p.nSr + 2.0 * p.nTr + 2.0 * w->ORS * p.nSr + 2.0 * w->ORT * p.nTr +
                       QX * (QX + 1) * (1 + KX) + QT * (QT + 1) * (1 + KY));
    const double yard_flops = 2.0 * pairs * (p.nSr + p.nTr);

    // The cores first, for every thread count, then the yardsticks: the BLAS
    // threads keep spinning for a while after a product, which would slow the
    // cores down if they ran in between.
    struct Row {
        int threads;
        double median, lo, hi, yard, rss;
    };
    std::vector<Row> rows;
    // BENCH_SUMS=aggregated times the full and base modules in the aggregated mode.
    const char* sums_env = std::getenv("BENCH_SUMS");
    const auto sums = sums_env && std::string(sums_env) == "aggregated" ? warpmc::SumsMode::Aggregated
                                                                         : warpmc::SumsMode::Exact;
    // BENCH_INVERSE=exact times the modules with the exact warping inverse.
    const char* inverse_env = std::getenv("BENCH_INVERSE");
    const auto inverse = inverse_env && std::string(inverse_env) == "exact" ? warpmc::InverseMode::Exact
                                                                             : warpmc::InverseMode::Table;
    for (int t : threads) {
        run.call(t, sums, inverse);  // warm-up
        std::vector<double> times;
        for (int r = 0; r < repeats; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            run.call(t, sums, inverse);
            times.push_back(seconds_since(t0));
        }
        std::sort(times.begin(), times.end());
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        rows.push_back({t, times[times.size() / 2], times.front(), times.back(), 0, ru.ru_maxrss / 1024.0});
    }
    // BENCH_DUMP=FILE writes the last call's outputs there, raw doubles in
    // output order, so that two builds can be compared bit for bit (cmp).
    if (const char* dump = std::getenv("BENCH_DUMP")) {
        if (std::FILE* f = std::fopen(dump, "wb")) {
            for (const std::vector<double>& o : run.out) std::fwrite(o.data(), sizeof(double), o.size(), f);
            std::fclose(f);
        }
    }
    const bool skip_yardstick = std::getenv("BENCH_NO_YARDSTICK") != nullptr;
    for (Row& r : rows) r.yard = skip_yardstick ? 1.0 : yardstick(p, r.threads);
    for (const Row& r : rows)
        std::printf("%s,%s,%d,%.6g,%.6g,%.6g,%.6g,%.4g,%.6g,%.4g,%.4f,%.1f\n", module.c_str(), w->name, r.threads,
                    r.median, r.lo, r.hi, pairs / r.median, useful / r.median * 1e-9, r.yard,
                    yard_flops / r.yard * 1e-9, (useful / r.median) / (yard_flops / r.yard), r.rss);
    return 0;
}
