# warpmc: the two commands of the README, and the targets they build on.
#   make demo   runs the example (installs packages, configures, builds)
#   make test   runs every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
OCTAVE = octave-cli --no-history --norc --quiet

.PHONY: all build test demo bench packages clean

all: build

packages:
	@tools/ensure-packages.sh build

build: packages
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@tools/ensure-packages.sh demo
	cd examples && $(OCTAVE) --eval "addpath('../$(BUILD)/mex'); demo"

# The benchmark (not part of the tests): seconds per call of the three cores on
# the workloads W1 and W2 for 1, 2, 4, 8 and all threads, against the BLAS.
bench: packages
	@tools/ensure-packages.sh demo
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DWARPMC_BUILD_BENCH=ON -DWARPMC_BUILD_MEX=OFF -DWARPMC_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench_cores
	bench/run_bench.sh build-bench

clean:
	rm -rf $(BUILD) build-bench
