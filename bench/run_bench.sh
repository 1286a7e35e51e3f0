#!/usr/bin/env bash
# Runs the benchmark of the three cores on the workloads W1, W2 and W3, and of
# the aggregated summation mode against the exact mode on W1, W2 and W3, and
# writes
#   build-bench/bench.csv      one row per module, workload and thread count
#   build-bench/aggregated.csv one row per module, workload and thread count
#                              (full_holes_agg: a tenth of the points missing)
#   build-bench/inverse.csv    the table and the exact warping inverse, W1 and W3
#   build-bench/warp_inverse.csv  one draw's inverse: table, search, exact
#   build-bench/pairs.csv      draws and grids of each pair's own (workload D)
#   build-bench/scaling.png    seconds per call against threads
# Usage: bench/run_bench.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
repeats=${2:-5}
all=$(nproc)
threads="1,2,4,8"
[[ $all -gt 8 ]] && threads="$threads,$all"
[[ $all -lt 8 ]] && threads="1,2,4,$all"

csv=$build/bench.csv
echo "module,workload,threads,median_s,min_s,max_s,pairs_per_s,useful_gflops,yardstick_s,yardstick_gflops,ratio,peak_rss_mib" > "$csv"
for workload in W1 W2 W3; do
  for module in full base percurve; do
    echo "running $module $workload on threads $threads ..." >&2
    "$build/bench/bench_cores" "$module" "$workload" "$threads" "$repeats" >> "$csv"
  done
done

echo
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $all hardware threads"
echo "Useful work per draw-curve pair: 2 nSr + 2 nTr + 2 ORS nSr + 2 ORT nTr + QX(QX+1)(1+KX) + QT(QT+1)(1+KY) flops;"
echo "yardstick: the BLAS products (N x nSr)(nSr x M) and (N x nTr)(nTr x M), 2 N M (nSr + nTr) flops."
awk -F, 'NR > 1 {
    key = $1 "," $2
    if ($3 == 1) t1[key] = $4
    rows[NR] = $0
  }
  END {
    printf "\n%-9s %-4s %7s %10s %10s %10s %12s %9s %9s %7s %6s %9s\n", "module", "work", "threads", "median s", "min s", "max s", "pairs/s", "useful GF", "yard GF", "ratio", "eff", "peak MiB"
    for (r = 2; r <= NR; ++r) {
      split(rows[r], f, ",")
      key = f[1] "," f[2]
      eff = t1[key] / (f[3] * f[4])
      printf "%-9s %-4s %7d %10.4f %10.4f %10.4f %12.4g %9.3f %9.3f %7.3f %6.2f %9.1f\n", f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[10], f[11], eff, f[12]
    }
  }' "$csv"

# The exact warping inverse against the table on W1 and W3, one thread and
# all, in the same format as bench.csv; and the inverse of one draw alone.
inv=$build/inverse.csv
echo "inverse,module,workload,threads,median_s,min_s,max_s,pairs_per_s,useful_gflops,yardstick_s,yardstick_gflops,ratio,peak_rss_mib" > "$inv"
for workload in W1 W3; do
  for module in full percurve; do
    for inverse in table exact; do
      echo "running $module $workload, $inverse inverse, on threads 1,$all ..." >&2
      BENCH_INVERSE=$inverse BENCH_NO_YARDSTICK=1 "$build/bench/bench_cores" "$module" "$workload" "1,$all" "$repeats" | sed "s/^/$inverse,/" >> "$inv"
    done
  done
done
"$build/bench/bench_warp_inverse" > "$build/warp_inverse.csv"
echo
echo "Warping inverse, table against exact (median seconds per call):"
awk -F, 'NR > 1 { printf "%-6s %-9s %-4s %4d threads %9.4f s\n", $1, $2, $3, $4, $5 }' "$inv"
echo "One draw's inverse (ns; $build/warp_inverse.csv):"
column -s, -t "$build/warp_inverse.csv" 2>/dev/null || cat "$build/warp_inverse.csv"

# The aggregated mode: both modes timed call by call in one process, on one
# thread and on all; the agreement is the worst output's normwise difference.
# full_holes_agg: the same with a tenth of the points missing.
agg=$build/aggregated.csv
echo "module,workload,threads,agg_median_s,agg_min_s,agg_max_s,exact_median_s,speedup,worst_output,worst_normwise_difference,agg_peak_rss_mib" > "$agg"
for workload in W1 W2 W3; do
  for module in full_agg base_agg; do
    echo "running $module $workload on threads 1,$all ..." >&2
    "$build/bench/bench_cores" "$module" "$workload" "1,$all" "$repeats" >> "$agg"
  done
done
# A tenth of the points missing on the shared grid (a grid matrix with NaN):
# the aggregated mode on the shared grid, the exact mode pair by pair.
for workload in W1 D; do
  echo "running full_holes_agg $workload on threads 1,$all ..." >&2
  "$build/bench/bench_cores" full_holes_agg "$workload" "1,$all" "$repeats" >> "$agg"
done
echo
echo "Aggregated against exact summation (the same run; speedup = exact median / aggregated median):"
awk -F, 'NR > 1 {
    printf "%-9s %-4s %7d  aggregated %9.4f s  exact %9.4f s  speedup %6.2f  worst %-8s %9.2e  peak %7.1f MiB\n", $1, $2, $3, $4, $7, $8, $9, $10, $11
  }' "$agg"

# Draws of each pair's own and grids per curve on the demo's shape (workload
# D: 400 pairs of 30 points, cubic splines on 7 interior knots, K = 1, J = 2,
# M = 1000 draws per pair; _grids: the grid as a matrix, _times: times of each
# pair's own), beside the shared draws on the shared grid of the same
# workload: microseconds per (draw, pair) on one thread and on all.
pairs_csv=$build/pairs.csv
echo "module,workload,threads,median_s,min_s,max_s,pairs_per_s,useful_gflops,yardstick_s,yardstick_gflops,ratio,peak_rss_mib" > "$pairs_csv"
for module in full full_pairs full_grids full_times base base_pairs base_grids percurve percurve_pairs percurve_grids; do
  echo "running $module D on threads 1,$all ..." >&2
  BENCH_NO_YARDSTICK=1 "$build/bench/bench_cores" "$module" D "1,$all" "$repeats" >> "$pairs_csv"
done
echo
echo "Shared draws and grids against draws (_pairs), grids (_grids) or times (_times) of each pair's own, workload D:"
awk -F, 'NR > 1 {
    printf "%-15s %7d threads  %9.4f s  %8.4f us per (draw, pair)\n", $1, $3, $4, 1e6 / $7
  }' "$pairs_csv"

if command -v gnuplot > /dev/null; then
  plot="$build/scaling.png"
  {
    echo "set terminal pngcairo size 1600,500 font ',10'"
    echo "set output '$plot'"
    echo "set datafile separator ','"
    echo "set multiplot layout 1,3"
    for workload in W1 W2 W3; do
      echo "set title 'Seconds per call, $workload'"
      echo "set xlabel 'threads'; set ylabel 'seconds'; set logscale xy; set key top right; set grid"
      echo "plot for [m in 'full base percurve'] '$csv' using (strcol(2) eq '$workload' && strcol(1) eq m ? \$3 : NaN):4 with linespoints title m"
    done
    echo "unset multiplot"
  } | gnuplot
  echo
  echo "Results: $csv, $agg, $inv, $pairs_csv, plot: $plot"
else
  echo
  echo "Results: $csv, $agg, $inv, $pairs_csv (gnuplot is not installed: no plot)"
fi
