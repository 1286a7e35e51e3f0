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

clean:
	rm -rf $(BUILD)
