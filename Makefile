# warpmc: the two commands of the README, and the targets they build on.
#   make demo   runs the example (installs packages, configures, builds)
#   make gait   runs the real-data example
#   make test   runs every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds a test may take before ctest stops it and counts it failed (a hang
# must fail, not wait forever); tests that need longer set their own.
TEST_TIMEOUT ?= 900
OCTAVE = octave-cli --no-history --norc --quiet

.PHONY: all build test demo bench bench-fit packages clean

all: build

packages:
	@tools/ensure-packages.sh build

build: packages
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Installs what the tests need beyond the build, so that none is skipped.
test: build
	@tools/ensure-packages.sh test
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)

# The demo fits simulated data by Monte Carlo EM (examples/mcem_demo.m) and
# writes its figures into $(BUILD)/demo. It sets warpmc_options('quiet', true)
# first, so the modules do not write their two lines per Monte Carlo draw.
demo: build
	@tools/ensure-packages.sh demo
	@echo "Running examples/mcem_demo.m"
	@$(OCTAVE) --eval "addpath('$(abspath $(BUILD))/mex'); addpath('$(CURDIR)/examples'); figdir = '$(abspath $(BUILD))/demo'; mcem_demo"

# The real-data example: the gait cycles of 39 boys (examples/gait_demo.m),
# with its figures in $(BUILD)/gait.
.PHONY: gait
gait: build
	@tools/ensure-packages.sh demo
	@echo "Running examples/gait_demo.m"
	@$(OCTAVE) --eval "addpath('$(abspath $(BUILD))/mex'); addpath('$(CURDIR)/examples'); figdir = '$(abspath $(BUILD))/gait'; gait_demo"

# The benchmark (not part of the tests): seconds per call of the three cores on
# the workloads W1, W2 and W3 for 1, 2, 4, 8 and all threads, against the BLAS;
# and the aggregated summation mode against the exact mode on W1, W2 and W3.
bench: packages
	@tools/ensure-packages.sh demo
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DWARPMC_BUILD_BENCH=ON -DWARPMC_BUILD_MEX=OFF -DWARPMC_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_cores bench_warp_inverse
	bench/run_bench.sh build-bench

# The fit's benchmark (not part of the tests): warpmc_fit with adaptive draws
# against prior draws on the demo's data, four simulated scenarios and a
# handwriting-like case, in one run (bench/bench_fit.m); writes
# $(BUILD)/bench-fit/fit.csv. WARPMC_NUM_THREADS sets the modules' threads.
bench-fit: build
	@$(OCTAVE) --eval "addpath('$(abspath $(BUILD))/mex'); addpath('$(CURDIR)/bench'); bench_fit('$(abspath $(BUILD))/bench-fit')"

# The Octave package $(BUILD)/warpmc-VERSION.tar.gz: the sources with their
# Makefile for mkoctfile, compiled by pkg install (nothing is compiled here).
.PHONY: package
package:
	@package/make_package.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-bench
