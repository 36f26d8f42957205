# Entry points: `make demo` (the main job) and `make test` (every test of the
# three builds). Both install what they need first.
BUILD  ?= build
JOBS   ?= $(shell nproc)
# The builds below are make runs of their own: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory
CMAKE_NATIVE = cmake -S . -B $(BUILD)/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
CMAKE_X86    = cmake -S . -B $(BUILD)/x86 --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
CMAKE_X64    = cmake -S . -B $(BUILD)/x64 --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake

.PHONY: all setup native x86 x64 test test-native test-x86 test-x64 demo bench fuzz dist build-types clean

all: native x86 x64

setup:
	@sh scripts/setup.sh

# Two make runs in one tree wait for each other per build folder, so that
# builds and test runs (which own the folder's Wine server) never interleave.
LOCKED = mkdir -p $(BUILD) && flock -o $(BUILD)/.lock-$(1) sh -c

native: setup
	@$(call LOCKED,native) '$(CMAKE_NATIVE) >/dev/null && cmake --build $(BUILD)/native -j $(JOBS)'

x86: setup
	@$(call LOCKED,x86) '$(CMAKE_X86) >/dev/null && cmake --build $(BUILD)/x86 -j $(JOBS)'

x64: setup
	@$(call LOCKED,x64) '$(CMAKE_X64) >/dev/null && cmake --build $(BUILD)/x64 -j $(JOBS)'

test: all
	@sh scripts/run-tests.sh $(BUILD) $(JOBS)

test-native: native
	@sh scripts/run-tests.sh $(BUILD) $(JOBS) native
test-x86: x86
	@sh scripts/run-tests.sh $(BUILD) $(JOBS) x86
test-x64: x64
	@sh scripts/run-tests.sh $(BUILD) $(JOBS) x64

demo: native
	@sh scripts/setup.sh demo
	@sh scripts/demo.sh $(BUILD)

# Every benchmark and its ratios (never part of `make test`): the native
# engine benchmark in a Release build of its own, the Windows builds as they
# ship under Wine. BENCH_ARGS go to the native Google Benchmark.
bench: x86 x64
	@cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)/bench -j $(JOBS) --target pxv_bench pxv_engine_ratios pxv_palette_ratios
	@flock -o $(BUILD)/.lock-x86 flock -o $(BUILD)/.lock-x64 sh scripts/bench.sh $(BUILD) $(BENCH_ARGS)

# The long run of the hostile-input tests (label fuzz) in the three builds:
# FUZZ_SCALE times the cases of `make test`, and the native parsers for at
# least FUZZ_SECONDS each. PXV_FUZZ_SEED in the environment fixes the seed.
FUZZ_SCALE   ?= 8
FUZZ_SECONDS ?= 60
fuzz: all
	@status=0; for b in native x86 x64; do echo "=== fuzz: $$b ==="; \
	  PXV_FUZZ_SCALE=$(FUZZ_SCALE) PXV_FUZZ_SECONDS=$(FUZZ_SECONDS) flock -o $(BUILD)/.lock-$$b \
	    ctest --test-dir $(BUILD)/$$b --output-on-failure -j $(JOBS) -L fuzz || status=1; \
	done; exit $$status

# Every other build type (Debug, Release, MinSizeRel) of the three builds,
# tests included, with warnings as errors; and the native build without the
# benchmark's peers. Never part of `make test` (ten builds).
build-types: setup
	@sh scripts/check-builds.sh $(BUILD) $(JOBS)

# The release: both architectures optimised and stripped, the help, and the
# installer dist/PXVZizUzo-2.0.exe built from them.
DIST_FLAGS = -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS=-s -DCMAKE_SHARED_LINKER_FLAGS=-s
dist: setup
	@$(call LOCKED,dist-x86) 'cmake -S . -B $(BUILD)/dist-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake $(DIST_FLAGS) >/dev/null && cmake --build $(BUILD)/dist-x86 -j $(JOBS) --target pxv_ax pxvplay pxvenhance pxvpreview pxv_include pxv_help'
	@$(call LOCKED,dist-x64) 'cmake -S . -B $(BUILD)/dist-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake $(DIST_FLAGS) >/dev/null && cmake --build $(BUILD)/dist-x64 -j $(JOBS) --target pxv_ax pxvplay pxvenhance pxvpreview pxv_include'
	@mkdir -p dist
	@makensis -V2 -DVERSION=2.0 -DX86_DIR=$(abspath $(BUILD))/dist-x86/x86 -DX64_DIR=$(abspath $(BUILD))/dist-x64/x64 -DHELP_DIR=$(abspath $(BUILD))/dist-x86/help/staged -DOUTFILE=$(CURDIR)/dist/PXVZizUzo-2.0.exe installer/PXVZizUzo.nsi
	@ls -l dist/PXVZizUzo-2.0.exe

clean:
	rm -rf $(BUILD)
