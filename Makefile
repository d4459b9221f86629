# The project's commands. Each one runs set-up first, so a fresh Debian machine needs nothing else.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
CLANG_BUILD ?= build-clang
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: setup build run test test-clang sanitize tsan bench fuzz package

setup:
	@scripts/setup

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/polycalc

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every test again, built with clang: the compilers differ in what they optimise.
test-clang: setup
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
	  -DPOLYCALC_BUILD_BENCH=OFF
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS)

sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLYCALC_SANITIZE=ON \
	  -DPOLYCALC_BUILD_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) -LE no_sanitize

# Every test again under ThreadSanitizer, built with clang against a oneTBB built the same way.
# Tests that cannot run under a sanitizer (valgrind) and the package's checks are left out.
tsan: setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPOLYCALC_TSAN=ON -DPOLYCALC_BUILD_BENCH=OFF -DTBB_DIR=$$(scripts/tsan-tbb $(TSAN_BUILD)/onetbb)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -LE 'no_sanitize|packaging'

package: build
	cmake --build $(BUILD) --target package

bench: build
	$(BUILD)/bin/polycalc-bench

fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz
