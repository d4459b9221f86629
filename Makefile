# The project's commands. Each one runs set-up first, so a fresh Debian machine needs nothing else.
# Every build is a preset of CMakePresets.json, which names its folder: build/ (GCC),
# build-clang/, build-sanitize/ (AddressSanitizer and UBSan), build-tsan/ and build-fuzz/.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: setup build run test test-clang sanitize tsan bench fuzz package check-format tidy

setup:
	@scripts/setup

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	build/bin/polycalc

test: build
	ctest --preset default -j $(JOBS)

# Every test again, built with clang: the compilers differ in what they optimise.
test-clang: setup
	cmake --preset clang
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang -j $(JOBS)

# Every test again under AddressSanitizer and UBSan, but those that run under valgrind.
sanitize: setup
	cmake --preset asan-ubsan
	cmake --build --preset asan-ubsan -j $(JOBS)
	ctest --preset asan-ubsan -j $(JOBS)

# Every test again under ThreadSanitizer, built with clang against a oneTBB built the same way.
# Tests that cannot run under a sanitizer (valgrind) and the package's checks are left out.
tsan: setup
	cmake --preset tsan -DTBB_DIR=$$(scripts/tsan-tbb build-tsan/onetbb)
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

package: build
	cmake --build --preset default --target package

bench: build
	build/bin/polycalc-bench

fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

# Every tracked C++ source as clang-format makes it.
check-format: setup
	scripts/check-format

# clang-tidy over every tracked source, as the default build compiles it.
tidy: build
	scripts/check-tidy build
