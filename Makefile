# The two entry points: `make run` and `make test`.
#
# Another compiler builds in a folder of its own, e.g.
#     make test CC=clang CXX=clang++ BUILD_DIR=build-clang
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Options for the game, e.g. `make run ARGS=-console`.
ARGS ?=

# A compiler named on the command line (or in the environment) is the one the
# build folder is configured with; clang is installed when it is asked for.
COMPILERS :=
ifneq ($(filter command line environment,$(origin CC)),)
COMPILERS += -DCMAKE_C_COMPILER=$(CC)
endif
ifneq ($(filter command line environment,$(origin CXX)),)
COMPILERS += -DCMAKE_CXX_COMPILER=$(CXX)
endif
EXTRA_PACKAGES := $(if $(findstring clang,$(CC) $(CXX)),clang)

.PHONY: run test build configure deps clean bench

deps:
	@bash scripts/install-deps.sh $(EXTRA_PACKAGES)

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVASK_SANITIZER_JOBS=$(JOBS) $(COMPILERS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-game.sh $(BUILD_DIR) $(ARGS)

# The tests give the game a scratch home, where the GL driver's own cache of
# compiled shaders would start empty in every test; the run keeps one cache
# in the build folder instead, as a player's machine keeps one from start to
# start. One test more runs than there are processors: the window runs,
# paced by the wall clock, play their game below the other tests' priority
# (Tests/Window/WindowRun.cpp) on what the others leave.
test: build
	@cd $(BUILD_DIR) && MESA_SHADER_CACHE_DIR=$(abspath $(BUILD_DIR))/shader-cache \
	    ctest --output-on-failure -j $$(( $(JOBS) + 1 )) --timeout 600

bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target VaskBenches
	@bash scripts/run-benchmarks.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
