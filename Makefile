# The two entry points a new user needs: `make demo` and `make test`.
# Both install what is missing, then build into build/.

CMAKE_FLAGS ?=
# Warnings are errors in every tree we build ourselves.
QM_FLAGS = -DQM_WERROR=ON
JOBS ?= $(shell nproc)

.PHONY: all setup build package demo check test test-asan fuzz bench bench-convert format clean

all: build

setup:
	@bash scripts/setup.sh

build/build.ninja:
	cmake -S . -B build -G Ninja $(QM_FLAGS) $(CMAKE_FLAGS)

build: setup build/build.ninja
	cmake --build build -j $(JOBS)

# The Debian package of the built tree: build/quillmint_<version>_<arch>.deb.
package: build
	cd build && cpack -G DEB

demo: build
	@bash scripts/demo.sh

# The fast tiers for day-to-day work: everything but LibreOffice and the
# desktop windows (ctest labels "unit" and "book").
check: build
	ctest --test-dir build --output-on-failure -j $(JOBS) -LE 'office|desktop'

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: setup
	cmake -S . -B build-asan -G Ninja $(QM_FLAGS) -DQM_SANITIZE=ON -DQM_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
	  -DQM_TEST_CACHE_DIR=$(CURDIR)/build/tests/cache
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# A short libFuzzer run of every fuzz target, with ASan/UBSan.
FUZZ_RUNS ?= 200000
fuzz: setup
	FUZZ_RUNS=$(FUZZ_RUNS) JOBS=$(JOBS) bash scripts/fuzz.sh

bench: build
	build/bin/quillmint_bench

# Whole conversions timed against pandoc -t epub2 on the sample books, as a
# library, against size, memory and gzip -9 (tests/bench/bench_convert.py).
bench-convert: build
	QM_CLI=build/bin/quillmint-cli bash scripts/bench.sh

format:
	find core markup jobs wordimport app dialogs cli tests -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-fuzz out
